#!/usr/bin/python3
"""Checks every line of a file of addresses with an independent validator.

Usage: validate_addresses.py FILE utf8|ascii

Each line must pass email_validator's syntax checks (no DNS look-ups): with "utf8" internationalised
local parts are allowed (SMTPUTF8), with "ascii" they are not and every line must be ASCII. No two
lines may be equal after lower-casing. Prints one summary line, and the first problems; exits 1 when
there are any.
"""
import sys

from email_validator import EmailNotValidError, validate_email


def main():
    path, mode = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    text = data.decode("utf-8")
    lines = text.split("\n")
    if lines[-1] != "":
        print("the last line has no line feed")
        return 1
    lines.pop()
    problems = []
    seen = set()
    for line in lines:
        if mode == "ascii" and not line.isascii():
            problems.append("not ASCII: %r" % line)
        try:
            validate_email(line, check_deliverability=False, allow_smtputf8=(mode == "utf8"))
        except EmailNotValidError as e:
            problems.append("invalid: %r: %s" % (line, e))
        key = line.lower()
        if key in seen:
            problems.append("repeated ignoring case: %r" % line)
        seen.add(key)
    print("%d lines, %d problems" % (len(lines), len(problems)))
    for p in problems[:10]:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
