#!/usr/bin/env python3
"""Each program's exit statuses are the same in the README's table, in its
manual page's EXIT STATUS and in its --help.

    exit_statuses.py README MAN_DIR PROGRAM=BINARY...
"""
import re
import subprocess
import sys


def readme_statuses(readme):
    """program -> statuses with a cell of their own in the Exit status table."""
    text = open(readme, encoding="utf-8").read()
    section = re.search(r"^## Exit status\n(.*?)^## ", text, re.S | re.M)
    if not section:
        sys.exit(f"{readme}: no '## Exit status' section")
    rows = [l for l in section.group(1).splitlines() if l.startswith("| ")]
    head = [c.strip() for c in rows[0].strip("|").split("|")]
    found = {}
    for row in rows[1:]:
        cells = [c.strip() for c in row.strip("|").split("|")]
        statuses = {int(h) for h, c in zip(head[1:], cells[1:]) if c}
        for name in re.findall(r"`([a-z]+)`", cells[0]):
            found[name] = statuses
    return found


def man_statuses(page):
    """The statuses a page's EXIT STATUS section gives a paragraph."""
    statuses, inside = set(), False
    for line in open(page, encoding="utf-8"):
        if line.startswith(".SH"):
            inside = line.strip() == ".SH EXIT STATUS"
        elif inside and re.fullmatch(r"\.B [0-9]+\n", line):
            statuses.add(int(line.split()[1]))
    return statuses


def help_statuses(binary):
    """The statuses the --help's 'Exit status:' paragraph names."""
    out = subprocess.run([binary, "--help"], capture_output=True, text=True, check=True).stdout
    paragraph = re.search(r"^Exit status:(.*?)(?:\n\n|\Z)", out, re.S | re.M)
    if not paragraph:
        sys.exit(f"{binary} --help: no 'Exit status:' paragraph")
    text = ", " + " ".join(paragraph.group(1).split())
    return {int(n) for n in re.findall(r"[,;] ([0-9]) ", text)}


def main():
    readme, man_dir, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
    table = readme_statuses(readme)
    failed = False
    for pair in programs:
        name, binary = pair.split("=", 1)
        seen = {
            "README": table.get(name, set()),
            f"{name}(1)": man_statuses(f"{man_dir}/{name}.1"),
            f"{name} --help": help_statuses(binary),
        }
        if not seen["README"] or len({frozenset(s) for s in seen.values()}) != 1:
            failed = True
            print(f"{name}: exit statuses differ: " +
                  "; ".join(f"{k} {sorted(v)}" for k, v in seen.items()))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
