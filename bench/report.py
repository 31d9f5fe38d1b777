#!/usr/bin/env python3
"""Runs every benchmark of scriva_bench in its own process (so each run's peak
resident size is its own), reads the same DXF file with ezdxf as the outside
anchor, plays the end-to-end sessions through `scriva run`, and prints the
tables: each operation against its floor measured in this run, the ratio, the
goal, met or missed, the peak resident size. Times are CPU time per item, so
other load on the machine moves them little. Usage: report.py SCRIVA_BENCH
[--markdown FILE] [--filter REGEX] [--no-end-to-end]."""

import datetime
import json
import os
import platform
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time

# (operation, benchmark, floor benchmark, goal ratio at most, per-run limit in
# seconds or None).
ROWS = [
    ("TEXPLODE 10,000 texts x 20 chars (per glyph)", "BM_Texplode/iterations:3", "BM_TexplodeFloor", 2.0, None),
    ("TEXPLSYM full font (per symbol)", "BM_Texplsym", "BM_TexplsymFloor", 2.0, None),
    ("TEXPLODE outlines cached, font once (per glyph)", "BM_TexplodeOutlinesCached", "BM_TexplodeOutlinesCopied",
     3.0, None),
    ("TFIND 1,000,000 texts", "BM_TfindModule/iterations:3", "BM_MatchLoop/iterations:3", 3.0, None),
    ("TREPLACEM 1,000,000 texts", "BM_TreplacemModule/iterations:3", "BM_ReplaceFloor/iterations:3", 2.0, None),
    ("TEXPORTM 100,000 texts, sort 1", "BM_TexportmTexts/1/iterations:5", "BM_TexportmFloor/1/iterations:5", 3.0, 0.2),
    ("TEXPORTM 100,000 texts, sort 113", "BM_TexportmTexts/113/iterations:5", "BM_TexportmFloor/113/iterations:5",
     3.0, 0.2),
    ("TINC +1,000,000 over 100,000 texts", "BM_TincWhole1000000", "BM_TincFloor", 2.0, None),
    ("CHDECP over 100,000 texts", "BM_Chdecp", "BM_ChdecpFloor", 2.0, None),
    ("FONTPURGE 1,000 fonts, 1,000,000 entities (per run)", "BM_FontPurge/iterations:3",
     "BM_FontPurgeWalk/iterations:3", 2.0, None),
    ("DXF read 100,000 TEXT", "BM_DxfRead", "BM_DxfReadFloor", 10.0, None),
    ("DXF write 100,000 TEXT", "BM_DxfWrite", "BM_DxfWriteFloor", 3.0, None),
    ("JSON load 100,000 texts", "BM_JsonLoad/0", "BM_JsonLoadFloor/0", 1.5, None),
    ("JSON save 100,000 texts", "BM_JsonSave/0", "BM_JsonSaveFloor/0", 1.5, None),
    ("JSON load of exploded texts (per entity)", "BM_JsonLoad/1", "BM_JsonLoadFloor/1", 1.5, None),
    ("JSON save of exploded texts (per entity)", "BM_JsonSave/1", "BM_JsonSaveFloor/1", 1.5, None),
    ("JSON load vs DXF read, 100,000 texts", "BM_JsonLoad/0", "BM_DxfRead", 1.0, None),
    ("JSON save vs DXF write, 100,000 texts", "BM_JsonSave/0", "BM_DxfWrite", 1.0, None),
    ("UNDO of a 100,000-entity step", "BM_UndoStep/1/iterations:5", "BM_UndoFloor", 3.0, None),
    ("PNG of a 1,000,000-char text, stroke font (per glyph)", "BM_LongTextPicture/0/0/iterations:1",
     "BM_LongTextPicture/1/0/iterations:1", 1.5, None),
    ("PNG of a 1,000,000-char text, Arial (per glyph)", "BM_LongTextPicture/0/1/iterations:1",
     "BM_LongTextPicture/1/1/iterations:1", 1.5, None),
    ("TEXPLODE of a 1,000,000-char text (per glyph)", "BM_LongTextExplode/0/iterations:1",
     "BM_LongTextExplode/1/iterations:1", 1.5, None),
]
# Peak resident size of a picture of the long text: what it draws is never held whole.
LONG_TEXT_PICTURE_MB = 100.0
PER_RUN = {"BM_FontPurge/iterations:3", "BM_FontPurgeWalk/iterations:3"}
ANCHOR_FACTOR = 30.0  # DXF read and write at least this much faster than ezdxf
DB_LIMIT_MB = 200.0
MEMORY_ROW = "BM_MillionTextsResident/iterations:1"
MIN_TIME = "1"  # seconds each benchmark runs at least, so that a loaded machine moves it less

EZDXF = r"""
import json, sys, time, ezdxf
t = time.process_time(); doc = ezdxf.readfile(sys.argv[1]); r = time.process_time() - t
t = time.process_time(); doc.saveas(sys.argv[2]); w = time.process_time() - t
print(json.dumps({"read": r, "write": w, "entities": len(doc.modelspace())}))
"""

DESCRIPTION = """# Benchmarks

This file is written by `bench/run` (`bench/report.py`) at the end of every run; edit the script,
not this file. `bench/run` builds the benchmarks in Release into `build-bench/` and runs every
benchmark of `scriva_bench` in its own process, so that each run's peak resident size
(`ru_maxrss` of that process) is its own. Each operation is compared with its floor measured in
the same run: the least the same work costs, written as a plain loop. Times are CPU time per
item (per glyph, text, symbol, entity or record; FONTPURGE per run), each benchmark running at
least a second, which keeps other load on the machine from moving them much. The DXF rows are also
compared with Debian's python3-ezdxf reading and writing the same file. Then sessions are played
end to end through `scriva run`, each run paired with the same run without the command.
`bench/run --filter REGEX` runs only the benchmarks whose names match; `--no-end-to-end` leaves
out the `scriva run` rows. The script exits non-zero when a goal is missed; it is not part of the
test suite.

| Operation | Benchmark | Floor |
|---|---|---|
| TEXPLODE | 10,000 texts of 20 characters, Arial, through the module and the engine | FreeType load and decompose of the same 200,000 glyphs |
| TEXPLSYM | a whole font (224 codes) | the same, for those codes |
| TEXPLODE, cached outlines | the explode's outline requests (size and data per glyph), font opened once | the same outline bytes copied from a table |
| TFIND | 1,000,000 texts | a loop applying the same match test |
| TREPLACEM | 1,000,000 texts, "door" to "entrance" in every text | every matching record copied with its text rewritten, by a plain loop |
| TEXPORTM sorted | 100,000 texts, sort 1 and sort 113 | the same two keys taken, sorted stably and the lines written |
| TINC, CHDECP | 100,000 texts | every record copied and its text rewritten by the same number routines |
| FONTPURGE | 1,000 fonts over 1,000,000 entities | one walk of the lists marking the fonts used |
| DXF read / write | 100,000 TEXT entities through `LoadDrawingFile` / `SaveDrawingFile` | a tokenizer over the mapped file / the same records formatted into one buffer written at once |
| JSON load / save | 100,000 texts, and the ~126,000 entities TEXPLODE makes of 700 texts, through `LoadDrawingFile` (with the drawing's end) / `SaveDrawingFile` | the file read at once and cut into its keys and values / the same keys and values formatted into one buffer written at once; also against the DXF rows |
| UNDO | UNDO of a TREPLACEM step over 100,000 texts | the step's bytes copied back |
| Database size | the resident size a drawing of 1,000,000 texts adds | 200 MB |
| End to end | `scriva run` on drawings of 1,000,000 texts (TINC, TREPLACEM, CHDECP, load, save), 100,000 texts (TEXPORTM sorted) and 10,000 texts (TEXPLODE saved as JSON and as DXF) | the same run without the command (or without the drawing); the command's share is shown beside the benchmark of the same work above; the goals are the peak resident sizes |
"""


def run_one(bench, name, env):
    """One benchmark in its own process: its JSON entry and its peak RSS in MB."""
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as f:
        out = f.name
    args = [bench, "--benchmark_filter=^" + re.escape(name) + "$", "--benchmark_out=" + out,
            "--benchmark_out_format=json", "--benchmark_min_time=" + MIN_TIME]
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


# ---------------------------------------------------------------- end to end

def write_texts(path, count, text):
    """A drawing of `count` texts in the drawing format, text(i) each."""
    with open(path, "w") as out:
        out.write('{"format": "scriva-drawing", "version": 1,\n "header": {"font": 1, "height": 2.5},\n'
                  ' "entities": [')
        for i in range(count):
            out.write((",\n" if i else "\n") + '{"kind": "text", "font": %d, "x": %d.5, "y": %d.25, "height": %s, '
                      '"layer": %d, "colour": %d, "text": "%s"}' % (
                          1, (i * 7919) % 1000, (i * 104729) % 997, "2.5", i % 5, i % 9, text(i)))
        out.write("\n]}\n")


def run_scriva(scriva, args):
    """CPU seconds and peak MB of one `scriva run`; None when it failed."""
    proc = subprocess.Popen([scriva, "run"] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        return None, (err.strip().splitlines() or ["failed"])[-1]
    return (usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0), None


# (label, drawing, statements, baseline drawing or None for the same, items,
# in-process benchmark of the same work or None, peak MB at most or a
# callable of the database's size, out file or None)
def end_to_end_rows(work):
    million = os.path.join(work, "texts-1m.json")
    lengths = os.path.join(work, "lengths-1m.json")
    export = os.path.join(work, "export-100k.json")
    explode = os.path.join(work, "explode-10k.json")
    return [
        ("TINC +1,000,000 over 1,000,000 texts", million, "TINC; select all; text \"1000000\"", million, 1000000,
         "BM_TincWhole1000000", 400.0, None),
        ("TREPLACEM over 1,000,000 texts", million, "TREPLACEM; select all; text \"door\"; text \"entrance\"",
         million, 1000000, "BM_TreplacemModule/iterations:3", None, None),
        ("CHDECP over 1,000,000 texts", lengths, "CHDECP; select all; int 2", lengths, 1000000, "BM_Chdecp", None,
         None),
        ("TEXPORTM sorted (sort 1), 100,000 texts", export,
         "TEXPORTM; select all; int 1; text \"%s\"" % os.path.join(work, "export.txt"), export, 100000,
         "BM_TexportmTexts/1/iterations:5", None, None),
        ("TEXPLODE 10,000 texts, -o x.json", explode, "TEXPLODE; select all", explode, 200000, None, "unsaved",
         os.path.join(work, "x.json")),
        ("TEXPLODE 10,000 texts, -o x.dxf", explode, "TEXPLODE; select all", explode, 200000, None, "unsaved",
         os.path.join(work, "x.dxf")),
        ("Load 1,000,000 texts (JSON)", million, "", None, 1000000, "BM_JsonLoad/0", "db", None),
        ("Save 1,000,000 texts (JSON)", million, "", million, 1000000, "BM_JsonSave/0", "db",
         os.path.join(work, "saved.json")),
        ("Load 1,000,000 texts (DXF)", os.path.join(work, "texts-1m.dxf"), "", None, 1000000, "BM_DxfRead", "db",
         None),
    ]


def end_to_end(scriva, results, db_mb, pairs=3):
    work = tempfile.mkdtemp(prefix="scriva-e2e-")
    write_texts(os.path.join(work, "texts-1m.json"), 1000000, lambda i: "door %07d east win" % i)
    write_texts(os.path.join(work, "lengths-1m.json"), 1000000, lambda i: "%d.%d%s" % (i % 500, i % 7, [" m", " mm", "", " cm"][i % 4]))
    write_texts(os.path.join(work, "export-100k.json"), 100000, lambda i: "Room %d / level %d" % (i, i % 7))
    with open(os.path.join(work, "explode-10k.json"), "w") as out:
        out.write('{"format": "scriva-drawing", "version": 1, "entities": [')
        out.write(",\n".join('{"kind": "text", "font": 1, "x": 0, "y": %d, "height": 2.5, "justification": 1, '
                             '"text": "Scriva outline bench"}' % i for i in range(10000)))
        out.write("]}\n")
    made, why = run_scriva(scriva, ["-d", os.path.join(work, "texts-1m.json"), "-o",
                                    os.path.join(work, "texts-1m.dxf"), "-c", ""])
    registry = os.path.join(work, "registry")
    table = []
    for label, drawing, statements, baseline, items, inproc, limit, out in end_to_end_rows(work):
        args = ["--registry", registry, "-d", drawing, "-c", statements] + (["-o", out] if out else [])
        base_args = ["--registry", registry, "-c", ""] + (["-d", baseline] if baseline else [])
        ours, base, peaks, error = [], [], [], None
        for _ in range(pairs):
            b, why = run_scriva(scriva, base_args)
            r, why2 = run_scriva(scriva, args)
            if not b or not r:
                error = why or why2
                break
            base.append(b[0])
            ours.append(r[0])
            peaks.append(r[1])
        if error:
            table.append((label, "-", "-", "-", "-", "not run: " + error, "-"))
            continue
        cost = max(statistics.median(ours) - statistics.median(base), 0.0)
        peak = max(peaks)
        goals, ok = [], True
        if inproc in results:
            # For the reader: what the command line adds to the same work.
            inproc_item = per_item(results[inproc], inproc)
            ratio = (cost / items) / inproc_item if inproc_item > 0 else float("inf")
            ratio_text = "%.2fx" % ratio
            floor_text = fmt_time(inproc_item * items)
        else:
            ratio_text, floor_text = "-", "-"
        mb_limit = 1.5 * db_mb if limit == "db" and db_mb else (limit if isinstance(limit, float) else None)
        if limit == "unsaved":
            # The writer streams: saving adds little to the peak of the run.
            unsaved, why = run_scriva(scriva, args[:-2])
            if unsaved:
                mb_limit = 1.25 * unsaved[1]
                floor_text = "unsaved peak %.0f MB" % unsaved[1]
        if mb_limit:
            goals.append("peak < %.0f MB" % mb_limit)
            ok = ok and peak < mb_limit
        table.append((label, fmt_time(cost), floor_text, ratio_text, ", ".join(goals) or "-",
                      ("met" if ok else "MISSED") if goals else "-", "%.0f MB" % peak))
        print("  ran %-45s %s" % (label, table[-1][1:]), file=sys.stderr)
    for name in os.listdir(work):
        os.unlink(os.path.join(work, name))
    os.rmdir(work)
    return table


def render(head, table):
    widths = [max(len(str(r[i])) for r in table + [head]) for i in range(len(head))]

    def row(r):
        return "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip()
    return [row(head), "  ".join("-" * w for w in widths)] + [row(r) for r in table]


def markdown(head, table):
    out = "| " + " | ".join(head) + " |\n|" + "---|" * len(head) + "\n"
    return out + "".join("| " + " | ".join(str(c) for c in r) + " |\n" for r in table)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: report.py SCRIVA_BENCH [--markdown FILE] [--filter REGEX] [--no-end-to-end]")
    bench = sys.argv[1]
    md_path = sys.argv[sys.argv.index("--markdown") + 1] if "--markdown" in sys.argv else None
    only = re.compile(sys.argv[sys.argv.index("--filter") + 1]) if "--filter" in sys.argv else None
    listed = subprocess.run([bench, "--benchmark_list_tests"], capture_output=True, text=True, check=True)
    names = [n for n in listed.stdout.split() if n and (not only or only.search(n))]
    started_at = datetime.datetime.now()

    env = dict(os.environ)
    workdir = tempfile.mkdtemp(prefix="scriva-bench-")
    dxf = os.path.join(workdir, "texts.dxf")
    env["SCRIVA_BENCH_DXF"] = dxf
    env["SCRIVA_BENCH_JSON"] = os.path.join(workdir, "drawing")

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

    db_mb = None
    mem = results.get(MEMORY_ROW)
    if mem:
        db_mb = mem.get("db_mb", 0)
        table.append(("Database: 1,000,000 texts of 21 chars", "%.0f MB" % db_mb, "-", "-", "< %g MB" % DB_LIMIT_MB,
                      "met" if db_mb < DB_LIMIT_MB else "MISSED", "%.0f MB" % rss[MEMORY_ROW]))

    for font in (0, 1):
        name = "BM_LongTextPicture/0/%d/iterations:1" % font
        if name in results:
            mb = rss[name]
            table.append(("Peak RSS, PNG of a 1,000,000-char text, %s" % ("stroke font", "Arial")[font],
                          "%.0f MB" % mb, "-", "-", "< %g MB" % LONG_TEXT_PICTURE_MB,
                          "met" if mb < LONG_TEXT_PICTURE_MB else "MISSED", "%.0f MB" % mb))

    lines = render(head, table)
    e2e = []
    scriva = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(bench))), "scriva")
    if "--no-end-to-end" not in sys.argv and not only and os.path.exists(scriva):
        e2e = end_to_end(scriva, results, db_mb)
        e2e_head = ("Through scriva run", "Command", "In process", "Ratio", "Goal", "Result", "Peak RSS")
        lines += ["", "End to end, each run paired with the same run without the command (median of three):", ""]
        lines += render(e2e_head, e2e)
    print("\n".join(lines))

    others = [n for n in names if n not in {x for r in ROWS for x in (r[1], r[2])} and n != MEMORY_ROW]
    other_lines = []
    for n in others:
        if n in results:
            other_lines.append("  %-45s %10s  %6.0f MB" % (n, fmt_time(per_item(results[n], n)), rss[n]))
        else:
            other_lines.append("  %-45s not run: %s" % (n, errors.get(n)))
    if other_lines:
        print("\nOther runs (CPU time per item, peak RSS):")
        print("\n".join(other_lines))

    if md_path:
        load = os.getloadavg()
        with open(md_path, "w") as f:
            f.write(DESCRIPTION)
            f.write("\n## Last run\n\n%s, %s, %d cores (load average %.1f when the run ended), Python %s.\n\n" % (
                started_at.strftime("%Y-%m-%d %H:%M"), platform.platform(terse=True), os.cpu_count() or 0, load[0],
                platform.python_version()))
            f.write(markdown(head, table))
            if e2e:
                f.write("\nEnd to end through `scriva run`: the command's CPU time (the run less the same run "
                        "without the command, median of three pairs), the in-process benchmark's time for the same "
                        "work, their ratio, and the run's peak resident size.\n\n")
                f.write(markdown(("Through scriva run", "Command", "In process", "Ratio", "Goal", "Result",
                                  "Peak RSS"), e2e))
            if other_lines:
                f.write("\nOther runs (CPU time per item, peak RSS):\n\n```\n" + "\n".join(other_lines) + "\n```\n")

    for name in os.listdir(workdir):
        os.unlink(os.path.join(workdir, name))
    os.rmdir(workdir)
    missed = any(r[5] != "met" for r in table) or any(r[5] not in ("met", "-") for r in e2e)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
