#!/usr/bin/env python3
"""Loads farereport's HTML page in headless Chromium, as a person's browser
would, and checks it against the JSON report of the same files.

Drives the browser over the DevTools protocol on a pipe (no port, no network):
every request the page makes, every console message and every exception is
seen. Fails (status 1, the reasons on stderr) when the page asks for anything
but itself, logs an error or a warning, throws, has a chart without a title
and a description for screen readers, or shows a figure other than the JSON's.
Writes a PNG screenshot of the whole page. With --rider, the page and the
JSON are a rider's statement: every record, journey, kind and total of the
JSON is on the page under its key, and the one chart is labelled likewise.

usage: browser_check.py [--rider] CHROMIUM PAGE.html REPORT.json SCREENSHOT.png
"""

import base64
import json
import os
import pathlib
import select
import shutil
import subprocess
import sys
import tempfile
import time

# The source tree is left as it was: no __pycache__ beside the checks.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import formats_check  # noqa: E402

DEADLINE_SECONDS = 30
WIDTH = 1000

# Every chart's role, the labels it points to and how much it draws.
CHARTS = r"""[...document.querySelectorAll('svg')].map((svg) => {
    const ids = (svg.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean);
    return {
      role: svg.getAttribute('role'),
      labels: ids.map((id) => {
        const el = document.getElementById(id);
        return el && svg.contains(el) ? [el.tagName, el.textContent.trim()] : null;
      }),
      shapes: svg.querySelectorAll('rect').length,
    };
  })"""

# What the page shows, read from its DOM once it has loaded.
EXTRACT = r"""
(() => {
  const cells = (row) => {
    const out = {};
    for (const td of row.querySelectorAll('td[data-key]'))
      out[td.dataset.key] = [td.dataset.value, td.textContent];
    return out;
  };
  const byAttr = (sel, attr) => {
    const out = {};
    for (const tr of document.querySelectorAll(sel))
      Object.assign(out[tr.getAttribute(attr)] ??= {}, cells(tr));
    return out;
  };
  const charts = CHARTS;
  return {
    stations: byAttr('table.stations tr[data-terminal]', 'data-terminal'),
    kinds: byAttr('#kinds tr[data-kind]', 'data-kind'),
    hours: (() => {
      const out = {};
      for (const td of document.querySelectorAll('#hours td[data-key]'))
        (out[td.dataset.terminal] ??= {})[td.dataset.key] = [td.dataset.value, td.textContent];
      return out;
    })(),
    network: cells(document.querySelector('#network')),
    total: cells(document.querySelector('#kinds tr.all')),
    firstTag: document.querySelector('#first-tag')?.getAttribute('datetime') ?? null,
    lastTag: document.querySelector('#last-tag')?.getAttribute('datetime') ?? null,
    charts,
    scripts: document.querySelectorAll('script').length,
    width: document.documentElement.scrollWidth,
    height: document.documentElement.scrollHeight,
  };
})()
"""


# A rider's page: each row's cells by their JSON key, [data-value, text].
EXTRACT_RIDER = r"""
(() => {
  const rows = (sel, attr) => {
    const out = {};
    for (const tr of document.querySelectorAll(sel)) {
      const cells = {};
      for (const td of tr.querySelectorAll('td[data-key]'))
        cells[td.dataset.key] = [td.dataset.value, td.textContent];
      Object.assign(out[tr.getAttribute(attr)] ??= {}, cells);
    }
    return out;
  };
  const end = document.querySelector('#end-of-day');
  return {
    rider: document.querySelector('#rider')?.textContent ?? null,
    records: rows('#records tr[data-record]', 'data-record'),
    journeys: rows('#journeys tr[data-journey]', 'data-journey'),
    kinds: rows('#kinds tr[data-kind]', 'data-kind'),
    totals: Object.assign({}, ...Object.values(rows('#totals tr', 'id'))),
    endOfDay: end ? [end.dataset.kind, end.dataset.value] : null,
    charts: CHARTS,
    scripts: document.querySelectorAll('script').length,
    width: document.documentElement.scrollWidth,
    height: document.documentElement.scrollHeight,
  };
})()
"""

EXTRACT = EXTRACT.replace("CHARTS", CHARTS)
EXTRACT_RIDER = EXTRACT_RIDER.replace("CHARTS", CHARTS)

# The record's and the journey's keys the page shows, as the JSON has them.
RIDER_RECORD_KEYS = ["local_time", "terminal", "tag", "basic_fee", "non_ad_fee", "add_fee",
                     "accumulated_fare", "paid", "credited_subway", "credited_bus", "journey",
                     "kind", "file"]
RIDER_JOURNEY_KEYS = ["first_record", "last_record", "from", "to", "ending", "paid",
                      "credited_subway", "credited_bus"]
# Terminals shown as "ID station".
RIDER_STATIONS = {"terminal", "from", "to"}


class Browser:
    def __init__(self, chromium):
        self.profile = tempfile.mkdtemp(prefix="farereport-chromium-")
        to_browser = os.pipe()
        from_browser = os.pipe()
        flags = [
            "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-extensions", "--disable-default-apps", "--mute-audio",
            "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
        ]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # root has no sandbox to drop into

        def pipes():
            # Through numbers above both, so that neither end is overwritten.
            commands = os.dup(to_browser[0]) + 100
            os.dup2(to_browser[0], commands)
            answers = commands + 1
            os.dup2(from_browser[1], answers)
            os.dup2(commands, 3)
            os.dup2(answers, 4)

        # The browser reads commands on fd 3 and answers on fd 4.
        self.proc = subprocess.Popen([chromium] + flags + ["about:blank"], pass_fds=(3, 4),
                                     preexec_fn=pipes, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(to_browser[0])
        os.close(from_browser[1])
        self.out = to_browser[1]
        self.inp = from_browser[0]
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.deadline = time.monotonic() + DEADLINE_SECONDS

    def _read_message(self):
        while b"\0" not in self.buffer:
            left = self.deadline - time.monotonic()
            if left <= 0 or not select.select([self.inp], [], [], left)[0]:
                raise TimeoutError("the browser did not answer in time")
            chunk = os.read(self.inp, 1 << 20)
            if not chunk:
                raise EOFError("the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        while True:
            m = self._read_message()
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError(f"{method}: {m['error']}")
                return m.get("result", {})
            self.events.append(m)

    def wait_for(self, method):
        for m in self.events:
            if m.get("method") == method:
                return
        while True:
            m = self._read_message()
            self.events.append(m)
            if m.get("method") == method:
                return

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def check_charts(page, charts, faults):
    if len(page["charts"]) != charts:
        faults.append(f"{len(page['charts'])} charts, not {charts}")
    for i, chart in enumerate(page["charts"]):
        tags = [label[0].lower() if label else None for label in chart["labels"]]
        if chart["role"] != "img" or tags != ["title", "desc"] or \
                not all(label and label[1] for label in chart["labels"]):
            faults.append(f"chart {i + 1}: role {chart['role']!r}, labelled by {chart['labels']}")
        if chart["shapes"] == 0:
            faults.append(f"chart {i + 1}: nothing drawn")
    if page["scripts"] != 0:
        faults.append(f"{page['scripts']} scripts: the page must read without them")


def check(page, report, faults):
    formats_check.check_page(page, report, faults, "browser")
    check_charts(page, 3, faults)


def check_rider(page, report, faults):
    """Every figure of a rider's JSON on the page: numbers exact in data-value
    and grouped in the text, the other values in data-value."""
    def same(what, shown, want):
        if shown is None:
            faults.append(f"browser: {what}: not on the page")
            return
        value, text = shown
        if what.split()[-1] in RIDER_STATIONS:
            if value != str(want) or not text.startswith(f"{want} "):
                faults.append(f"browser: {what}: the page shows {text!r} (data-value {value}), "
                              f"the JSON {want}")
        elif isinstance(want, int):
            if value != str(want) or formats_check.number(text) != want:
                faults.append(f"browser: {what}: the page shows {text!r} (data-value {value}), "
                              f"the JSON {want}")
        elif value != ("" if want is None else str(want)):
            faults.append(f"browser: {what}: data-value {value!r}, the JSON {want!r}")

    if page["rider"] != str(report["rider"]):
        faults.append(f"browser: rider {page['rider']}, the JSON {report['rider']}")
    for what, rows, keys in (("record", "records", RIDER_RECORD_KEYS),
                             ("journey", "journeys", RIDER_JOURNEY_KEYS)):
        if len(page[rows]) != len(report[rows]):
            faults.append(f"browser: {len(page[rows])} {rows}, the JSON {len(report[rows])}")
        for i, want in enumerate(report[rows]):
            row = page[rows].get(str(i + 1), {})
            for key in keys:
                same(f"{what} {i + 1} {key}", row.get(key), want[key])
    for k in report["kinds"]:
        for key in ("count", "amount"):
            same(f"kind {k['kind']} {key}", page["kinds"].get(k["kind"], {}).get(key), k[key])
    for key, want in report["totals"].items():
        same(f"total {key}", page["totals"].get(key), want)
    end = report["end_of_day"]
    want_end = [end["kind"], str(end["kind_amount"])] if end else None
    if page["endOfDay"] != want_end:
        faults.append(f"browser: end of the day {page['endOfDay']}, the JSON {want_end}")
    check_charts(page, 1 if report["journeys"] else 0, faults)


def main():
    args = sys.argv[1:]
    rider = args[:1] == ["--rider"]
    if rider:
        args = args[1:]
    if len(args) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    chromium, html, report_file, screenshot = args
    url = pathlib.Path(html).resolve().as_uri()
    report = json.loads(pathlib.Path(report_file).read_text())
    faults = []
    browser = Browser(chromium)
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget",
                               {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Runtime", "Log", "Network", "Page"):
            browser.call(domain + ".enable", session=session)
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": WIDTH, "height": 800, "deviceScaleFactor": 1, "mobile": False},
                     session=session)
        browser.call("Page.navigate", {"url": url}, session=session)
        browser.wait_for("Page.loadEventFired")
        page = browser.call("Runtime.evaluate",
                            {"expression": EXTRACT_RIDER if rider else EXTRACT,
                             "returnByValue": True},
                            session=session)["result"]["value"]
        if page["width"] > WIDTH:
            faults.append(f"the page is {page['width']} px wide in a {WIDTH} px window")
        shot = browser.call("Page.captureScreenshot",
                            {"format": "png", "captureBeyondViewport": True,
                             "clip": {"x": 0, "y": 0, "width": WIDTH,
                                      "height": page["height"], "scale": 1}},
                            session=session)
        pathlib.Path(screenshot).write_bytes(base64.b64decode(shot["data"]))
        for m in browser.events:
            method, params = m.get("method"), m.get("params", {})
            if method == "Network.requestWillBeSent":
                asked = params["request"]["url"]
                if asked != url and not asked.startswith("data:"):
                    faults.append(f"the page asks for {asked}")
            elif method == "Runtime.exceptionThrown":
                faults.append(f"exception: {params['exceptionDetails'].get('text')}")
            elif method == "Runtime.consoleAPICalled" and params["type"] in ("error", "warning",
                                                                               "assert"):
                faults.append(f"console {params['type']}: {params.get('args')}")
            elif method == "Log.entryAdded" and params["entry"]["level"] in ("error", "warning"):
                faults.append(f"console {params['entry']['level']}: {params['entry']['text']}")
        (check_rider if rider else check)(page, report, faults)
    except (TimeoutError, EOFError, RuntimeError, KeyError, TypeError) as e:
        faults.append(f"the browser: {e!r}")
    finally:
        browser.close()
    return formats_check.tell("browser_check", faults)


if __name__ == "__main__":
    sys.exit(main())
