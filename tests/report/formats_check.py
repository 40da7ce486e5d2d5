#!/usr/bin/env python3
"""Checks every figure of farereport's text, CSV, kinds CSV and HTML against
its JSON report of the same files, as a person or a spreadsheet reads each:
the text by its tables' rows and columns, the CSV by its header, the HTML by
its tables' cells. Fails (status 1, the reasons on stderr) on the first ones
that differ.

usage: formats_check.py REPORT.json TEXT CSV KINDS.csv PAGE.html
"""

import csv
import html.parser
import io
import json
import pathlib
import re
import sys

MAX_TOLD = 20

# The CSV headers, as farereport(1) promises them.
HOURS = [f"tags_{h:02d}" for h in range(24)]
CSV_HEADER = (["terminal", "station", "present", "records", "stopped_at_line", "lines_after",
               "get_ons", "get_offs", "transfers", "penalty_600", "penalty_700", "penalty_200",
               "paid", "credited_subway", "credited_bus", "credited", "credited_minus_paid",
               "first_tag", "last_tag"] + HOURS)
KINDS_HEADER = ["kind", "name", "count", "amount"]

# The text's tables: the title line, then the JSON key of each column.
TEXT_TABLES = {
    "Records by station": ["records", "get_ons", "get_offs", "transfers"],
    "Penalties by station": ["penalty_600", "penalty_700", "penalty_200"],
    "Paid and credited, won": ["paid", "credited", "credited_minus_paid"],
    "Credited by company, won": ["credited_subway", "credited_bus"],
}
TEXT_NETWORK = {
    "paid by the riders": "paid",
    "credited to the subway": "credited_subway",
    "credited to the bus": "credited_bus",
    "overall (fareclear's Overall Fee)": "overall",
    "credited minus paid": "difference",
}
TEXT_WIDTH = 80


def number(text):
    return int(text.replace(",", ""))


def figures_of(report):
    """The integer keys of a terminal, in the JSON's order."""
    return [k for k, v in report["terminals"][0].items()
            if isinstance(v, int) and not isinstance(v, bool) and k != "terminal"]


def network_figure(report, key):
    return sum(t[key] for t in report["terminals"])


def label_of(t):
    return f"{t['terminal']} {t['station']}"


def text_time(iso):
    """"2026-01-09T14:00:04+09:00" as the text shows it, less the zone's name."""
    m = re.fullmatch(r"(\d{4}-\d\d-\d\d)T(\d\d:\d\d:\d\d)([+-]\d\d:\d\d)", iso)
    return (m.group(1) + " " + m.group(2), "(UTC" + m.group(3) + ")")


def check_text(text, report, faults):
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if len(line) > TEXT_WIDTH:
            faults.append(f"text line {i + 1} is {len(line)} columns wide")
    if "in won" not in lines[0]:
        faults.append(f"text: the first line does not name the unit: {lines[0]!r}")
    net = report["network"]
    if net["records"]:
        for which, key in (("first tag", "first_tag"), ("last tag", "last_tag")):
            when, offset = text_time(net[key])
            if not any(which in l and when in l and l.endswith(offset) for l in lines):
                faults.append(f"text: no line says the {which} was {when} {offset}")
    labels = {label_of(t): t for t in report["terminals"]}
    for title, keys in TEXT_TABLES.items():
        at = [i for i, l in enumerate(lines) if l.startswith(title + " ")]
        if len(at) != 1:
            faults.append(f"text: table {title!r} found {len(at)} times")
            continue
        rows = {}
        for line in lines[at[0] + 1:]:
            if not line:
                break
            for label in list(labels) + ["all stations"]:
                if line.startswith(label + " "):
                    rows[label] = line[len(label):].split()
        for label, t in list(labels.items()) + [("all stations", None)]:
            row = rows.get(label)
            if row is None or len(row) != len(keys):
                faults.append(f"text: {title!r} row {label!r}: {row}")
                continue
            for key, shown in zip(keys, row):
                want = t[key] if t else network_figure(report, key)
                if number(shown) != want:
                    faults.append(f"text: {title!r} {label} {key}: {shown}, the JSON {want}")
    for label, key in TEXT_NETWORK.items():
        found = [l for l in lines if l.startswith("  " + label + " ")]
        shown = found[0].split()[-1] if len(found) == 1 else None
        if shown is None or number(shown) != net[key]:
            faults.append(f"text: network {label!r}: {found}, the JSON {net[key]}")
    kind_lines = {}
    for line in lines:
        m = re.fullmatch(r"  (\S.*?)\s+(-?[\d,]+)\s+(-?[\d,]+)", line)
        if m:
            kind_lines[m.group(1)] = (number(m.group(2)), number(m.group(3)))
    for k in report["kinds"]:
        shown = [v for name, v in kind_lines.items() if k["name"].startswith(name)]
        if shown != [(k["count"], k["amount"])]:
            faults.append(f"text: kind {k['kind']}: {shown}, the JSON {k['count']} {k['amount']}")
    if not any(l.startswith("Negative credit: ") for l in lines):
        faults.append("text: no line says why a credit can be negative")
    total = [l for l in lines if l.startswith("  total ")]
    if len(total) != 1 or number(total[0].split()[-1]) != net["difference"]:
        faults.append(f"text: kinds total {total}, the JSON {net['difference']}")


def read_csv(text, header, where, faults):
    """The rows after the header, or None when the header is not `header`."""
    rows = list(csv.reader(io.StringIO(text)))
    if not rows or rows[0] != header:
        faults.append(f"{where}: header {rows[:1]}")
        return None
    return rows


def check_csv(text, report, faults):
    rows = read_csv(text, CSV_HEADER, "csv", faults)
    if rows is None:
        return
    by_terminal = {r[0]: dict(zip(CSV_HEADER, r)) for r in rows[1:]}
    if len(rows) != 8 or len(by_terminal) != 7:
        faults.append(f"csv: {len(rows) - 1} rows, not 6 terminals and the network")
    net = report["network"]
    for t in report["terminals"] + [None]:
        row = by_terminal.get(str(t["terminal"]) if t else "all")
        where = f"csv: terminal {t['terminal'] if t else 'all'}"
        if row is None or len(row) != len(CSV_HEADER):
            faults.append(f"{where}: {row}")
            continue
        want = dict(t) if t else {
            "station": "all stations", "present": "", "stopped_at_line": "",
            "first_tag": net["first_tag"], "last_tag": net["last_tag"],
            "tags_by_hour": [sum(x["tags_by_hour"][h] for x in report["terminals"])
                             for h in range(24)]}
        if not t:
            for key in figures_of(report):
                if key != "stopped_at_line":
                    want[key] = network_figure(report, key)
            for key, net_key in (("paid", "paid"), ("credited_subway", "credited_subway"),
                                 ("credited_bus", "credited_bus"), ("credited", "overall"),
                                 ("credited_minus_paid", "difference"), ("records", "records")):
                if want[key] != net[net_key]:
                    faults.append(f"json: network {net_key} {net[net_key]} is not the sum "
                                  f"of the terminals' {key}, {want[key]}")
        for h, column in enumerate(HOURS):
            want[column] = want["tags_by_hour"][h]
        for column in CSV_HEADER[1:]:
            w = want[column]
            if isinstance(w, bool):
                w = int(w)
            w = "" if w is None else str(w)
            if row[column] != w:
                faults.append(f"{where} {column}: {row[column]!r}, the JSON {w!r}")


def check_kinds(text, report, faults):
    rows = read_csv(text, KINDS_HEADER, "csv-kinds", faults)
    if rows is None:
        return
    want = [[k["kind"], k["name"], str(k["count"]), str(k["amount"])] for k in report["kinds"]]
    if rows[1:] != want:
        faults.append(f"csv-kinds: {rows[1:]}, the JSON {want}")
    if sum(int(r[3]) for r in rows[1:]) != report["network"]["difference"]:
        faults.append("csv-kinds: the amounts do not add up to the network's difference")


class Cells(html.parser.HTMLParser):
    """The figures of a page's tables, as the DOM extraction in
    browser_check.py reads them."""

    def __init__(self):
        super().__init__()
        self.page = {"stations": {}, "kinds": {}, "hours": {}, "network": {}, "total": {},
                     "firstTag": None, "lastTag": None}
        self.tables = []
        self.row = None
        self.cell = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "table":
            self.tables.append(a.get("id") or a.get("class"))
        elif tag == "tr":
            table = self.tables[-1]
            if table == "stations" and "data-terminal" in a:
                self.row = self.page["stations"].setdefault(a["data-terminal"], {})
            elif table == "hours":
                self.row = self.page["hours"]
            elif table == "kinds" and "data-kind" in a:
                self.row = self.page["kinds"].setdefault(a["data-kind"], {})
            elif table == "kinds" and a.get("class") == "all":
                self.row = self.page["total"]
            elif table == "network":
                self.row = self.page["network"]
            else:
                self.row = None
        elif tag == "td" and "data-key" in a and self.row is not None:
            self.cell = [a["data-value"], ""]
            row = self.row
            if self.tables[-1] == "hours":  # a station's column
                row = row.setdefault(a["data-terminal"], {})
            row[a["data-key"]] = self.cell
        elif tag == "time" and a.get("id") in ("first-tag", "last-tag"):
            self.page["firstTag" if a["id"] == "first-tag" else "lastTag"] = a["datetime"]

    def handle_endtag(self, tag):
        if tag == "td":
            self.cell = None
        elif tag == "table":
            self.tables.pop()

    def handle_data(self, data):
        if self.cell is not None:
            self.cell[1] += data


def check_page(page, report, faults, where="html"):
    """The figures of a page (see Cells) against the JSON."""
    def same(what, shown, want):
        if shown is None:
            faults.append(f"{where}: {what}: not on the page")
            return
        value, text = shown
        if str(want) != value or number(text) != want:
            faults.append(f"{where}: {what}: the page shows {text!r} (data-value {value}), "
                          f"the JSON {want}")

    stations = page["stations"]
    all_row = stations.get("all", {})
    for t in report["terminals"]:
        row = stations.get(str(t["terminal"]), {})
        for key in figures_of(report):
            same(f"station {t['terminal']} {key}", row.get(key), t[key])
        hours = page["hours"].get(str(t["terminal"]), {})
        for h, want in enumerate(t["tags_by_hour"]):
            same(f"station {t['terminal']} hour {h}", hours.get(f"h{h}"), want)
    for key in figures_of(report):
        if key != "stopped_at_line":
            same(f"all stations {key}", all_row.get(key), network_figure(report, key))
    for key, want in report["network"].items():
        if isinstance(want, int) and not isinstance(want, bool) and key != "records":
            same(f"network {key}", page["network"].get(key), want)
    for k in report["kinds"]:
        row = page["kinds"].get(k["kind"], {})
        same(f"kind {k['kind']} count", row.get("count"), k["count"])
        same(f"kind {k['kind']} amount", row.get("amount"), k["amount"])
    same("kinds total", page["total"].get("difference"), report["network"]["difference"])
    for key, json_key in (("firstTag", "first_tag"), ("lastTag", "last_tag")):
        if page[key] != report["network"][json_key]:
            faults.append(f"{where}: {json_key} {page[key]}, the JSON {report['network'][json_key]}")


def tell(program, faults):
    """The first faults on stderr; the exit status."""
    for f in faults[:MAX_TOLD]:
        print(f"{program}: {f}", file=sys.stderr)
    if len(faults) > MAX_TOLD:
        print(f"{program}: and {len(faults) - MAX_TOLD} more", file=sys.stderr)
    return 1 if faults else 0


def main():
    if len(sys.argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    report_file, text, csv_file, kinds, html_file = (pathlib.Path(a) for a in sys.argv[1:])
    report = json.loads(report_file.read_text())
    faults = []
    check_text(text.read_text(), report, faults)
    check_csv(csv_file.read_text(), report, faults)
    check_kinds(kinds.read_text(), report, faults)
    cells = Cells()
    cells.feed(html_file.read_text())
    check_page(cells.page, report, faults)
    return tell("formats_check", faults)


if __name__ == "__main__":
    sys.exit(main())
