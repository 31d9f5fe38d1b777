"""Opens a DXF file with an independent reader (ezdxf, recover mode), audits it
and prints what it holds as JSON: audit error and fix counts, every TEXT,
every attribute of every INSERT, every ATTDEF, and the blocks.

Strings are normalised the way the workbench stores them: caret notation and
\\U+XXXX escapes decoded, so the two sides compare as equal texts.
"""
import json
import re
import sys

from ezdxf import recover


def caret_decode(s):
    def repl(m):
        c = m.group(1)
        if c == " ":
            return "^"
        if "A" <= c <= "_":
            return chr(ord(c) - 0x40)
        return m.group(0)

    return re.sub(r"\^(.)", repl, s)


def unicode_decode(s):
    return re.sub(r"\\U\+([0-9A-Fa-f]{4})", lambda m: chr(int(m.group(1), 16)), s)


def norm(s):
    return unicode_decode(caret_decode(s or ""))


def main(path):
    doc, auditor = recover.readfile(path)
    out = {
        "version": doc.dxfversion,
        "errors": len(auditor.errors),
        "fixes": len(auditor.fixes),
        "messages": [str(e.message) for e in list(auditor.errors) + list(auditor.fixes)][:20],
        "texts": [],
        "mtexts": [],
        "attribs": [],
        "attdefs": [],
        "blocks": [],
        "model_types": {},
    }

    def walk(entities):
        for e in entities:
            t = e.dxftype()
            if t == "TEXT":
                out["texts"].append(norm(e.dxf.text))
            elif t == "MTEXT":
                out["mtexts"].append(norm(e.text))
            elif t == "INSERT":
                for a in e.attribs:
                    out["attribs"].append([norm(a.dxf.tag), norm(a.dxf.text)])
            elif t == "ATTDEF":
                out["attdefs"].append([norm(e.dxf.tag), norm(e.dxf.text), norm(e.dxf.prompt)])

    msp = doc.modelspace()
    walk(msp)
    for e in msp:
        out["model_types"][e.dxftype()] = out["model_types"].get(e.dxftype(), 0) + 1
    for b in doc.blocks:
        low = b.name.lower()
        if low == "*model_space" or low.startswith("*paper_space"):
            continue
        out["blocks"].append(norm(b.name))
        walk(b)
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
