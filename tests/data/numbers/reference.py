#!/usr/bin/env python3
"""The reference for the number grammar's arithmetic: reads cases, one per
line, and prints each result, or "-" for a text left alone.

    add HEXTEXT INCREMENT      TINC's addition to the first number
    step HEXTEXT OPTIONS       an arrow key (1 down, 2 the last field)
    decimals HEXTEXT N         CHDECP

Texts are single-byte strings, hex-encoded behind an "x"; INCREMENT is a plain decimal such
as -12.50. Values are Python Decimals with room for every digit, so every
sum and rounding is exact."""

import re
import sys
from decimal import Decimal, ROUND_HALF_UP, localcontext


def is_letter(c):
    return ("A" <= c <= "Z") or ("a" <= c <= "z") or ord(c) >= 0x80


def first_number(t):
    """(start, end, sign, whole, fraction, point) of the first number, or None."""
    m = re.search(r"[0-9]+", t)
    if not m:
        return None
    i, run = m.start(), m.group()
    before = t[:i]
    if before.endswith(".") and not re.search(r"[A-Za-z\x80-\xff][-+]*\.$", before):
        start, whole, fraction, point, end = i - 1, "", run, True, m.end()
    else:
        f = re.match(r"\.([0-9]*)", t[m.end():])
        start, whole = i, run
        point = f is not None
        fraction = f.group(1) if f else ""
        end = m.end() + (f.end() if f else 0)
    sign = ""
    if start > 0 and t[start - 1] in "-+":
        sign = t[start - 1]
        start -= 1
    return start, end, sign, whole, fraction, point


def last_field(t):
    runs = list(re.finditer(r"[0-9]+", t))
    if not runs:
        return None
    m = runs[-1]
    run = m.group()
    zeros = len(run) - len(run.lstrip("0"))
    zeros = min(zeros, len(run) - 1)
    start = m.start() + zeros
    sign = ""
    if start > 0 and t[start - 1] in "-+":
        sign = t[start - 1]
        start -= 1
    return start, m.end(), sign, run[zeros:], "", False


def value_of(sign, whole, fraction):
    return Decimal(("-" if sign == "-" else "") + (whole or "0") + "." + (fraction or "0"))


def written(value, decimals, sign, whole, point):
    text = format(abs(value), "." + str(decimals) + "f")
    w, _, f = text.partition(".")
    if w == "0" and not whole:
        w = ""
    out = "-" if value < 0 else ("+" if sign == "+" else "")
    return out + w + ("." + f if point or decimals > 0 else "")


def add(t, number, increment, decimals):
    start, end, sign, whole, fraction, point = number
    value = value_of(sign, whole, fraction) + increment
    return t[:start] + written(value, decimals, sign, whole, point) + t[end:]


def tinc(t, increment):
    t0 = t
    n = first_number(t)
    if n is None:
        return None
    inc = Decimal(increment)
    places = -inc.as_tuple().exponent if inc.as_tuple().exponent < 0 else 0
    if inc == inc.to_integral_value():
        # Unit steps, in jumps: upwards from below zero a jump ends at the
        # first value written without a sign when a sign or point stands
        # before the number, which the next step reads as part of it.
        rest = inc.to_integral_value()
        if rest == 0:
            return t  # no step at all
        turns = 0
        while rest != 0:
            turns += 1
            if turns > 2 * len(t0) + 17:
                return None
            start, end, sign, whole, fraction, point = n
            value = value_of(sign, whole, fraction)
            jump = rest
            if start > 0 and t[start - 1] in "-+.":
                # Each unit step reads the number anew: near a sign or point
                # a step that changes how the number begins ends the jump.
                if not whole:
                    jump = 1 if rest > 0 else -1
                elif rest > 0 and sign == "-":
                    jump = min(rest, max(1, (-value).to_integral_value(rounding="ROUND_CEILING")))
                elif rest < 0 and sign != "-":
                    jump = max(rest, -(value.to_integral_value(rounding="ROUND_FLOOR") + 1))
            t = add(t, n, jump, len(fraction))
            rest -= jump
            n = first_number(t)
        return t
    return add(t, n, inc, max(len(n[4]), places))


def step(t, options):
    n = last_field(t) if options & 2 else first_number(t)
    if n is None:
        return None
    return add(t, n, Decimal(-1 if options & 1 else 1), len(n[4]))


def decimals(t, places):
    m = re.match(r"([-+]?)([0-9]+)(\.([0-9]*))?|([-+]?)\.([0-9]+)", t)
    if not m:
        return None
    if m.group(2) is not None:
        sign, whole, fraction = m.group(1), m.group(2), m.group(4) or ""
    else:
        sign, whole, fraction = m.group(5), "", m.group(6)
    if len(fraction) == places:
        return None
    value = abs(value_of("", whole, fraction))
    rounded = value.quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP)
    text = format(rounded, "." + str(places) + "f")
    w, _, f = text.partition(".")
    w = w.rjust(max(len(whole), 1), "0")
    if sign == "-" and rounded == 0 and places < len(fraction):
        sign = ""
    return sign + w + ("." + f if places > 0 else "") + t[m.end():]


def main():
    with localcontext() as ctx:
        ctx.prec = 4000
        for line in sys.stdin:
            op, hextext, arg = line.split()
            t = bytes.fromhex(hextext[1:]).decode("latin-1")
            if op == "add":
                r = tinc(t, arg)
            elif op == "step":
                r = step(t, int(arg))
            else:
                r = decimals(t, int(arg))
            print("-" if r is None else "x" + r.encode("latin-1").hex())


main()
