#!/usr/bin/env python3
"""The program's own documentation against its sources:
- `quorvane setters` lists exactly the setters of the X-macros in quorvane/overlay.h
  (QV_OVERLAY_SETTERS, then QV_OVERLAY_SETTERS2), in order, with the header's argument names and types and the limits the header declares
  (QV_OVERLAY_RANGES2); the updates and queries (QV_OVERLAY_UPDATES2, QV_OVERLAY_QUERIES2) are not among them;
- the manual page names every command, option and exit status that `--help` names.

    manual_test.py QUORVANE MANUAL OVERLAY_H
"""
import re
import subprocess
import sys

quorvane, manual_path, header_path = sys.argv[1:4]
failures = []


def run(*args, expect=0):
    p = subprocess.run([quorvane, *args], capture_output=True, text=True)
    if p.returncode != expect:
        failures.append("quorvane %s: exit status %d, expected %d\n%s" % (" ".join(args), p.returncode, expect,
                                                                          p.stderr))
    return p.stdout


# ---- setters ----
header = open(header_path).read()
macros = {m.group(1): int(m.group(2)) for m in re.finditer(r"#define (QV_\w+) (\d+)\n", header)}


def value(expression):
    expression = expression.strip()
    sign = -1 if expression.startswith("-") else 1
    expression = expression.lstrip("-")
    return sign * (int(expression) if expression.isdigit() else macros[expression])


ranges_block = header[header.index("#define QV_OVERLAY_RANGES2(X)"):]
ranges_block = ranges_block[:ranges_block.index("\n\n")]
ranges = {(setter, param): (value(lo), value(hi))
          for setter, param, lo, hi in re.findall(r"X\((\w+), (\w+), ([-\w]+), ([-\w]+)\)", ranges_block)}

def declared(macro):
    block = header[header.index("#define %s(X)" % macro):]
    block = block[:block.index("\n\n")]
    setters = []
    for slot, name, params in re.findall(r"X\((\d+), (\w+), \(([^)]*)\), \([^)]*\)\)", block):
        args = []
        for part in filter(str.strip, params.split(",")):
            m = re.fullmatch(r"\s*(.*?)\s*(\w+)\s*", part)
            args.append((m.group(2), m.group(1).replace(" *", "*")))
        setters.append((int(slot), name, args))
    return setters


expected = declared("QV_OVERLAY_SETTERS")
if len(expected) != 32:
    failures.append("overlay.h: expected 32 setters in QV_OVERLAY_SETTERS, found %d" % len(expected))
second = declared("QV_OVERLAY_SETTERS2")
# The methods that are no script lines: the updates and the queries.
others = declared("QV_OVERLAY_UPDATES2") + declared("QV_OVERLAY_QUERIES2")
slots2 = sorted(s for s, _, _ in second + others)
if slots2 != list(range(1, len(slots2) + 1)) or not second:
    failures.append("overlay.h: QV_OVERLAY_SETTERS2, QV_OVERLAY_UPDATES2 and QV_OVERLAY_QUERIES2 slots %s" % slots2)
for (setter, param) in ranges:
    if not any(n == setter and param in [a for a, _ in args] for _, n, args in second):
        failures.append("overlay.h: QV_OVERLAY_RANGES2 names %s %s, which QV_OVERLAY_SETTERS2 lacks" % (setter, param))
expected += second


def string_limit(setter, arg):
    if arg == "text":
        return macros["QV_MAX_TEXT_LENGTH"]
    if arg == "fontName":
        return macros["QV_MAX_DATE_FONT_NAME_LENGTH" if setter.startswith("SetDate") else "QV_MAX_TEXT_FONT_NAME_LENGTH"]
    if setter == "SetDateLayoutText":
        return macros["QV_MAX_DATE_LAYOUT_LENGTH"]
    return macros["QV_MAX_PATH_LENGTH"]


def parse_listing(text):
    setters = []
    for line in text.splitlines():
        head = re.fullmatch(r"\s*(\d+) (Set\w+)((?: \w+)*)", line)
        arg = re.fullmatch(r"\s+(\w+)\s+(int|BYTE|const char\*)\s+(.+)", line)
        if head:
            setters.append((int(head.group(1)), head.group(2), head.group(3).split(), []))
        elif arg and setters:
            setters[-1][3].append(arg.groups())
    return setters


listing = parse_listing(run("setters"))
if [(s, n) for s, n, _ in expected] != [(s, n) for s, n, _, _ in listing]:
    failures.append("quorvane setters lists %s,\nthe header declares %s" %
                    ([n for _, n, _, _ in listing], [n for _, n, _ in expected]))
for (slot, name, args), (_, _, usage, shown) in zip(expected, listing):
    names = [a for a, _ in args]
    if usage != names or [(a, t) for a, t, _ in shown] != args:
        failures.append("%s: listed as %s %s, declared as %s" % (name, usage, [(a, t) for a, t, _ in shown], args))
        continue
    for (arg, kind), (_, _, values) in zip(args, shown):
        if kind == "BYTE":
            want = "0..255"
        elif kind == "int":
            if arg == "index":
                want = "0..%d" % (macros["QV_MAX_OVERLAY_ITEMS"] - 1)
            elif (name, arg) in ranges:
                want = "%d..%d" % ranges[(name, arg)]
            elif name == "SetTimecodeRate":
                want = "at most %d frames a second" % macros["QV_MAX_TIMECODE_RATE"]
            else:
                want = "-2147483648..2147483647"
        else:
            want = "at most %d bytes" % string_limit(name, arg)
        if want not in values:
            failures.append("%s %s: range '%s' lacks '%s'" % (name, arg, values, want))

one = parse_listing(run("setters", "SetDateFont"))
if [n for _, n, _, _ in one] != ["SetDateFont"]:
    failures.append("quorvane setters SetDateFont listed %s" % [n for _, n, _, _ in one])
run("setters", "SetDateFnt", expect=2)

# ---- the manual against --help ----
roff = open(manual_path).read()
manual = re.sub(r"\\f[BIRP]", "", roff).replace("\\-", "-").replace("\\e", "\\")
option = re.compile(r"(?<![\w\-/.%])(--?[a-zA-Z][a-zA-Z0-9-]*)")
helps = {"--help": run("--help"), "render --help": run("render", "--help"), "setters --help": run("setters", "--help")}
for where, text in helps.items():
    for opt in sorted(set(option.findall(text))):
        if not re.search(r"(?<![\w\-])%s(?![\w\-])" % re.escape(opt), manual):
            failures.append("the manual does not name %s (in 'quorvane %s')" % (opt, where))
commands = re.findall(r"^  ([a-z]+) ", helps["--help"].split("commands:")[1], re.M)
if len(commands) < 6:
    failures.append("'quorvane --help' lists only the commands %s" % commands)
section = manual.split(".SH COMMANDS")[1].split(".SH")[0]
for c in commands:
    if not re.search(r"^\.BI? %s\b" % c, section, re.M):
        failures.append("the manual's COMMANDS do not describe '%s'" % c)
statuses = re.findall(r"^  (\d+) ", helps["render --help"].split("exit status")[1], re.M)
section = manual.split(".SH EXIT STATUS")[1].split(".SH")[0]
for s in statuses:
    if not re.search(r"^\.B %s$" % s, section, re.M):
        failures.append("the manual's EXIT STATUS lacks %s" % s)
if not statuses:
    failures.append("'quorvane render --help' lists no exit statuses")

for f in failures:
    print("FAIL:", f)
print("%d setters, %d options checked" % (len(listing), sum(len(set(option.findall(t))) for t in helps.values())))
sys.exit(1 if failures else 0)
