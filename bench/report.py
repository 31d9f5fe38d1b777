#!/usr/bin/env python3
"""Runs every benchmark of scriva_bench in its own process (so each run's peak
resident size is its own), reads the same DXF file with ezdxf as the outside
anchor, and prints one table: each operation against its floor measured in
this run, the ratio, the goal, met or missed. Times are CPU time per item, so
other load on the machine moves them little. Usage: report.py SCRIVA_BENCH
[--markdown FILE] [--filter REGEX]."""

import json
import os
import re
import subprocess
import sys
import tempfile
import time

# (operation, benchmark, floor benchmark, goal ratio at most, per-run limit in
# seconds or None). A floor of None: the row compares with the anchor below.
ROWS = [
    ("TEXPLODE 10,000 texts x 20 chars (per glyph)", "BM_Texplode/iterations:3", "BM_TexplodeFloor", 2.0, None),
    ("TEXPLSYM full font (per symbol)", "BM_Texplsym", "BM_TexplsymFloor", 2.0, None),
    ("TEXPLODE outlines cached, font once (per glyph)", "BM_TexplodeOutlinesCached", "BM_TexplodeFloor", 0.3, None),
    ("TFIND 1,000,000 texts", "BM_TfindModule/iterations:3", "BM_MatchLoop/iterations:3", 3.0, None),
    ("TREPLACEM 1,000,000 texts", "BM_TreplacemModule/iterations:3", "BM_ReplaceLoop/iterations:3", 3.0, None),
    ("TEXPORTM 100,000 texts, sort 1", "BM_TexportmTexts/1/iterations:5", "BM_TexportmTexts/0/iterations:5", 3.0, 0.2),
    ("TEXPORTM 100,000 texts, sort 113", "BM_TexportmTexts/113/iterations:5", "BM_TexportmTexts/0/iterations:5", 3.0, 0.2),
    ("TINC +1,000,000 over 100,000 texts", "BM_TincWhole1000000", "BM_FloorCloneAndRewrite", 2.0, None),
    ("CHDECP over 100,000 texts", "BM_Chdecp", "BM_FloorCloneAndRewrite", 2.0, None),
    ("FONTPURGE 1,000 fonts, 1,000,000 entities (per run)", "BM_FontPurge/iterations:3",
     "BM_FontPurgeOneScanPerFont/iterations:3", 2.0, None),
    ("DXF read 100,000 TEXT", "BM_DxfRead", "BM_DxfReadFloor", 10.0, None),
    ("DXF write 100,000 TEXT", "BM_DxfWrite", "BM_DxfWriteFloor", 3.0, None),
    ("UNDO of a 100,000-entity step", "BM_UndoStep/1/iterations:5", "BM_UndoStep/0/iterations:5", 1.0, None),
    ("PNG of a 1,000,000-char text, stroke font (per glyph)", "BM_LongTextPicture/0/0/iterations:1",
     "BM_LongTextPicture/1/0/iterations:1", 1.5, None),
    ("PNG of a 1,000,000-char text, Arial (per glyph)", "BM_LongTextPicture/0/1/iterations:1",
     "BM_LongTextPicture/1/1/iterations:1", 1.5, None),
    ("TEXPLODE of a 1,000,000-char text (per glyph)", "BM_LongTextExplode/0/iterations:1",
     "BM_LongTextExplode/1/iterations:1", 1.5, None),
]
# Peak resident size of a picture of the long text: what it draws is never held whole.
LONG_TEXT_PICTURE_MB = 100.0
PER_RUN = {"BM_FontPurge/iterations:3", "BM_FontPurgeOneScanPerFont/iterations:3"}
ANCHOR_FACTOR = 30.0  # DXF read and write at least this much faster than ezdxf
DB_LIMIT_MB = 200.0

EZDXF = r"""
import json, sys, time, ezdxf
t = time.process_time(); doc = ezdxf.readfile(sys.argv[1]); r = time.process_time() - t
t = time.process_time(); doc.saveas(sys.argv[2]); w = time.process_time() - t
print(json.dumps({"read": r, "write": w, "entities": len(doc.modelspace())}))
"""


def run_one(bench, name, env):
    """One benchmark in its own process: its JSON entry and its peak RSS in MB."""
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as f:
        out = f.name
    args = [bench, "--benchmark_filter=^" + re.escape(name) + "$", "--benchmark_out=" + out,
            "--benchmark_out_format=json"]
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    try:
        with open(out) as f:
            data = json.load(f)
    except (OSError, ValueError):
        data = {"benchmarks": []}
    os.unlink(out)
    entries = [b for b in data.get("benchmarks", []) if b.get("run_type", "iteration") == "iteration"]
    entry = entries[0] if entries else None
    if proc.returncode != 0 or entry is None or entry.get("error_occurred"):
        why = (entry or {}).get("error_message") or err.strip().splitlines()[-1:] or ["no result"]
        return None, usage.ru_maxrss / 1024.0, why if isinstance(why, str) else why[0]
    return entry, usage.ru_maxrss / 1024.0, None


def seconds(entry, unit_key="time_unit"):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry.get(unit_key, "ns")]
    return entry["cpu_time"] * scale


def per_item(entry, name):
    """CPU seconds per item (per run for the per-run rows)."""
    if name in PER_RUN or not entry.get("items_per_second"):
        return seconds(entry)
    return 1.0 / entry["items_per_second"]


def fmt_time(s):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if s >= scale:
            return "%.3g %s" % (s / scale, unit)
    return "%.3g ns" % (s / 1e-9)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: report.py SCRIVA_BENCH [--markdown FILE] [--filter REGEX]")
    bench = sys.argv[1]
    markdown = None
    only = None
    if "--markdown" in sys.argv:
        markdown = sys.argv[sys.argv.index("--markdown") + 1]
    if "--filter" in sys.argv:
        only = re.compile(sys.argv[sys.argv.index("--filter") + 1])
    listed = subprocess.run([bench, "--benchmark_list_tests"], capture_output=True, text=True, check=True)
    names = [n for n in listed.stdout.split() if n and (not only or only.search(n))]

    env = dict(os.environ)
    workdir = tempfile.mkdtemp(prefix="scriva-bench-")
    dxf = os.path.join(workdir, "texts.dxf")
    env["SCRIVA_BENCH_DXF"] = dxf

    results, rss, errors = {}, {}, {}
    for name in names:
        started = time.time()
        entry, peak, error = run_one(bench, name, env)
        rss[name] = peak
        if entry:
            results[name] = entry
        else:
            errors[name] = error
        print("  ran %-45s %6.1f s  peak %7.1f MB%s" % (name, time.time() - started, peak,
                                                        "  FAILED: " + error if error else ""), file=sys.stderr)

    anchor = None
    if os.path.exists(dxf):
        p = subprocess.run(["/usr/bin/python3", "-c", EZDXF, dxf, os.path.join(workdir, "ezdxf.dxf")],
                           capture_output=True, text=True)
        if p.returncode == 0:
            anchor = json.loads(p.stdout)
        else:
            errors["ezdxf"] = (p.stderr.strip().splitlines() or ["failed"])[-1]

    lines = []
    head = ("Operation", "Ours", "Floor", "Ratio", "Goal", "Result", "Peak RSS")
    table = []
    for label, op, floor, goal, limit in ROWS:
        if op not in results or floor not in results:
            if only and op not in names:
                continue
            missing = [n for n in (op, floor) if n not in results]
            table.append((label, "-", "-", "-", "<= %gx" % goal, "not run: " + ", ".join(
                "%s (%s)" % (n, errors.get(n, "not listed")) for n in missing), "-"))
            continue
        ours, base = per_item(results[op], op), per_item(results[floor], floor)
        ratio = ours / base if base > 0 else float("inf")
        ok = ratio <= goal
        goal_text = "<= %gx" % goal
        if limit is not None:
            run = seconds(results[op])
            ok = ok and run < limit
            goal_text += ", run < %g s (%.3g s)" % (limit, run)
        table.append((label, fmt_time(ours), fmt_time(base), "%.2fx" % ratio, goal_text,
                      "met" if ok else "MISSED", "%.0f MB" % rss[op]))

    if anchor:
        for kind, op in (("read", "BM_DxfRead"), ("write", "BM_DxfWrite")):
            if op not in results:
                continue
            ours = per_item(results[op], op)
            theirs = anchor[kind] / max(anchor["entities"], 1)
            faster = theirs / ours if ours > 0 else float("inf")
            table.append(("DXF %s vs ezdxf %s (anchor)" % (kind, kind), fmt_time(ours), fmt_time(theirs),
                          "%.0fx faster" % faster, ">= %gx faster" % ANCHOR_FACTOR,
                          "met" if faster >= ANCHOR_FACTOR else "MISSED", "-"))
    elif "BM_DxfRead" in results:
        table.append(("DXF vs ezdxf (anchor)", "-", "-", "-", ">= %gx faster" % ANCHOR_FACTOR,
                      "not run: " + errors.get("ezdxf", "no DXF file"), "-"))

    mem = results.get("BM_MillionTextsResident/iterations:1")
    if mem:
        mb = mem.get("db_mb", 0)
        table.append(("Database: 1,000,000 texts of 20 chars", "%.0f MB" % mb, "-", "-", "< %g MB" % DB_LIMIT_MB,
                      "met" if mb < DB_LIMIT_MB else "MISSED",
                      "%.0f MB" % rss["BM_MillionTextsResident/iterations:1"]))

    for font in (0, 1):
        name = "BM_LongTextPicture/0/%d/iterations:1" % font
        if name in results:
            mb = rss[name]
            table.append(("Peak RSS, PNG of a 1,000,000-char text, %s" % ("stroke font", "Arial")[font],
                          "%.0f MB" % mb, "-", "-", "< %g MB" % LONG_TEXT_PICTURE_MB,
                          "met" if mb < LONG_TEXT_PICTURE_MB else "MISSED", "%.0f MB" % mb))

    widths = [max(len(str(r[i])) for r in table + [head]) for i in range(len(head))]
    def row(r):
        return "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip()
    lines.append(row(head))
    lines.append("  ".join("-" * w for w in widths))
    lines += [row(r) for r in table]
    print("\n".join(lines))

    others = [n for n in names if n not in {x for r in ROWS for x in (r[1], r[2])}
              and n != "BM_MillionTextsResident/iterations:1"]
    if others:
        print("\nOther runs (CPU time per item, peak RSS):")
        for n in others:
            if n in results:
                print("  %-45s %10s  %6.0f MB" % (n, fmt_time(per_item(results[n], n)), rss[n]))
            else:
                print("  %-45s not run: %s" % (n, errors.get(n)))

    if markdown:
        with open(markdown, "w") as f:
            f.write("| " + " | ".join(head) + " |\n|" + "---|" * len(head) + "\n")
            for r in table:
                f.write("| " + " | ".join(str(c) for c in r) + " |\n")

    for name in os.listdir(workdir):
        os.unlink(os.path.join(workdir, name))
    os.rmdir(workdir)
    missed = any(r[5] != "met" for r in table)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
