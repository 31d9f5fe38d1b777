"""Compares two DXF files group by group with an independent reader (ezdxf,
recover mode): every header variable, and every table record, block,
entity and object by its handle (by its place where a file has no handles).
Prints JSON: the second file's audit (error and fix counts, messages), how
many records were compared, and the differences found.

  ezdxf_compare.py BEFORE AFTER [--texts]
  ezdxf_compare.py --many BEFORE AFTER TEXTS ...   (TEXTS 0 or 1; a JSON list)

A record that differs counts as kept when the reader, having repaired the
first file as its audit does (an owner a writer left out, ...), holds it as
it holds the record of the second file.

With --texts the strings of texts (group 1 of TEXT, ATTRIB and ATTDEF, 1 and
3 of MTEXT) and the drawing extents may differ: what a command that changes
only texts' strings leaves.
"""
import json
import sys

from ezdxf import recover
from ezdxf.audit import Auditor
from ezdxf.document import Drawing
from ezdxf.lldxf.tagwriter import TagCollector

TEXT_GROUPS = {"TEXT": {1}, "ATTRIB": {1}, "ATTDEF": {1}, "MTEXT": {1, 3}}


def load(path):
    with open(path, "rb") as f:
        tool = recover.Recover.run(f)
    return tool


def norm(value):
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, (tuple, list)) or hasattr(value, "__iter__") and not isinstance(value, (str, bytes)):
        return tuple(norm(v) for v in value)
    return value


def records(tool):
    """(key, type, tags) of every table record, block part, entity and object."""
    out = []
    header = {}
    for name, section in tool.section_dict.items():
        if name == "HEADER":
            tags = list(section[0])[2:] if section else []
            var = None
            for tag in tags:
                if tag.code == 9:
                    var = tag.value
                    header[var] = []
                elif var is not None:
                    header[var].append((tag.code, norm(tag.value)))
            continue
        if name not in ("TABLES", "BLOCKS", "ENTITIES", "OBJECTS"):
            continue
        seen = {}
        for entity in section:
            tags = [(t.code, norm(t.value)) for t in entity]
            if not tags:
                continue
            kind = tags[0][1]
            handle = next((v for c, v in tags if c in (5, 105) and v), None)
            if kind == "TABLE":  # a table head by its table: readers make a missing one anew
                key = (name, kind, next((v for c, v in tags if c == 2), None))
                tags = [t for t in tags if t[0] in (0, 2)]
            elif handle is not None:
                key = (name, handle)
            else:  # a record without a handle by its kind and its place among those
                seen[kind] = seen.get(kind, 0) + 1
                key = (name, kind, seen[kind])
            out.append((key, kind, tags))
    return header, out


def exported(doc, handle):
    """A record as the reader holds it, as tags; None when it holds none."""
    entity = doc.entitydb.get(handle) if handle else None
    if entity is None:
        return None
    collector = TagCollector(dxfversion=doc.dxfversion)
    try:
        entity.export_dxf(collector)
    except Exception:
        return None
    return [(t.code, norm(t.value)) for t in collector.tags]


def compare(before, after, texts):
    repaired, _ = recover.readfile(before)
    rewritten, _ = recover.readfile(after)
    a, b = load(before), load(after)
    doc = Drawing()
    doc._load_section_dict(b.section_dict)
    auditor = Auditor(doc)
    for code, msg in b.errors:
        auditor.add_error(code, msg)
    for code, msg in b.fixes:
        auditor.fixed_error(code, msg)
    auditor.run()
    b = load(after)  # the audit above may have changed what it loaded
    ha, ra = records(a)
    hb, rb = records(b)
    diffs = []
    for var, value in ha.items():
        if texts and var in ("$EXTMIN", "$EXTMAX"):
            continue
        if hb.get(var) != value:
            diffs.append({"header": var, "before": str(value), "after": str(hb.get(var))})
    for var in hb:
        if var not in ha:
            diffs.append({"header": var, "before": None, "after": str(hb[var])})
    rb_by_key = {k: (kind, tags) for k, kind, tags in rb}
    compared = 0
    for key, kind, tags in ra:
        compared += 1
        got = rb_by_key.get(key)
        if got is None:
            diffs.append({"record": str(key), "type": kind, "missing": True})
            continue
        tb = got[1]
        if texts and kind in TEXT_GROUPS:
            allowed = TEXT_GROUPS[kind]
            tags = [t for t in tags if t[0] not in allowed]
            tb = [t for t in tb if t[0] not in allowed]
        if tags != tb and key[1] != "TABLE" and len(key) == 2:
            ea = exported(repaired, key[1])
            if ea is not None and ea == exported(rewritten, key[1]):
                continue
        if tags != tb:
            first = next((i for i, (x, y) in enumerate(zip(tags, tb)) if x != y), min(len(tags), len(tb)))
            diffs.append({"record": str(key), "type": kind, "at": first,
                          "before": str(tags[first:first + 3]), "after": str(tb[first:first + 3])})
    keys_a = {k for k, _, _ in ra}
    added = []
    for key, kind, _ in rb:
        if key not in keys_a:
            # A table record the file lacked (a text style its texts name, a
            # table head) is a repair; anything else is a difference.
            (added if key[0] == "TABLES" else diffs).append({"record": str(key), "type": kind, "new": True})
    if added:
        diffs = [d for d in diffs if d.get("header") != "$HANDSEED"]
    return {"errors": len(auditor.errors), "fixes": len(auditor.fixes),
            "messages": [str(e.message) for e in list(auditor.errors) + list(auditor.fixes)][:20],
            "input_errors": sorted({str(e.message) for e in recover.readfile(before)[1].errors}),
            "compared": compared, "added": len(added), "differences": len(diffs), "first": diffs[:20]}


def main():
    if sys.argv[1] == "--many":
        args = sys.argv[2:]
        json.dump([compare(args[i], args[i + 1], args[i + 2] == "1") for i in range(0, len(args) - 2, 3)],
                  sys.stdout)
        return
    json.dump(compare(sys.argv[1], sys.argv[2], "--texts" in sys.argv), sys.stdout)


if __name__ == "__main__":
    main()
