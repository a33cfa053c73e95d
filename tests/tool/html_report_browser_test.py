"""`mirl report --html` in a real browser: the page a person opens, checked in headless Chromium.

Exits 77 (skipped) when the machine has no chromium. Run by ctest as
    /usr/bin/python3 html_report_browser_test.py --mirl BINARY --workdir DIR
"""

import argparse
import csv
import io
import json
import math
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402

SKIP = 77

# Names that would run or break markup if they were ever put in as HTML, and some that only
# text handling shows right.
HOSTILE = {
    "device-01": "<script>window.pwned = 1</script>",
    "device-02": "\"quoted\", 'single' & <b>bold</b> &amp;",
    "device-03": "Ünïcödé 電池 🔋",
    "device-04": "</script><img src=x onerror=\"window.pwned = 2\">",
    "device-05": "bad\udcffbyte",  # one byte that is not UTF-8: shown as U+FFFD
}
SHOWN = {k: v.replace("\udcff", "\ufffd") for k, v in HOSTILE.items()}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)
    return condition


def make_fleet(mirl, path):
    sample = subprocess.run([mirl, "sample", "--devices", "10", "--days", "3", "--seed", "5"],
                            check=True, capture_output=True).stdout.decode()
    rows = list(csv.reader(io.StringIO(sample)))
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(rows[0])
    for device, date, level in rows[1:]:
        writer.writerow([HOSTILE.get(device, device), date, level])
    # A month of history, which the chart opens on its last week.
    month = subprocess.run([mirl, "sample", "--devices", "1", "--days", "30", "--seed", "7"],
                           check=True, capture_output=True).stdout.decode()
    for _, date, level in list(csv.reader(io.StringIO(month)))[1:]:
        writer.writerow(["month-long", date, level])
    # One event only (insufficient data), and a level that never moves (flat).
    writer.writerow(["lonely", "2026-03-01 12:00:00 +0000", "50"])
    for hour in range(12):
        writer.writerow(["stuck", "2026-03-01 %02d:07:00 +0000" % hour, "64"])
    with open(path, "wb") as f:
        f.write(out.getvalue().encode("utf-8", "surrogateescape"))


def score_rows(mirl, path):
    text = subprocess.run([mirl, "score", path], check=True, capture_output=True).stdout
    rows = list(csv.reader(io.StringIO(text.decode("utf-8", "replace"))))
    return rows[0], rows[1:]


def same_cell(page, score):
    if page == "NA" or score == "NA":
        return page == score
    try:
        return float(page) == float(score)
    except ValueError:
        return page == score


def decimals_for(value):
    size = 0 if value == 0 else math.floor(math.log10(abs(value)))
    return max(0, min(2, 2 - size))


def readable_of(text, value):
    """Whether `text` is `value` rounded for reading, as the summary rounds rates and hours:
    three significant digits, never more than two decimals."""
    if text == "NA" or not math.isfinite(value):
        return text == "NA" and not math.isfinite(value)
    shown = float(text)
    decimals = len(text.split(".")[1]) if "." in text else 0
    return (decimals == decimals_for(shown)
            and abs(shown - value) <= 0.5 * 10 ** -decimals * (1 + 1e-9))


def median(values):
    values = sorted(values)
    mid = len(values) // 2
    return values[mid] if len(values) % 2 else (values[mid - 1] + values[mid]) / 2


TABLE = "Array.from(document.querySelectorAll('#devices tbody tr')).map(" \
        "r => Array.from(r.cells).map(c => c.textContent))"
HEADERS = "Array.from(document.querySelectorAll('#devices thead th')).map(c => c.textContent)"


def check_sessions_against_tool(mirl, fleet, device, sessions):
    """The page's sessions of `device` are what `mirl sessions` writes for it, where the tool
    has that subcommand."""
    run = subprocess.run([mirl, "sessions", fleet], capture_output=True)
    if run.returncode != 0:
        print("note: no `mirl sessions` in this build; its sessions are held to the model only")
        return
    rows = list(csv.DictReader(io.StringIO(run.stdout.decode("utf-8", "replace"))))
    theirs = [r for r in rows if r.get("device") == device]
    check(len(theirs) == len(sessions), "as many sessions as mirl sessions (%d, %d)"
          % (len(sessions), len(theirs)))
    for mine, tool in zip(sessions, theirs):
        check(tool["kind"] == mine["kind"]
              and float(tool["startLevel"]) == mine["startLevel"]
              and float(tool["endLevel"]) == mine["endLevel"]
              and int(tool["events"]) == mine["events"]
              and abs(float(tool["hours"]) - mine["hours"]) < 0.006,
              "session %r is mirl sessions' %r" % (mine, tool))


def check_counted_against_tool(browser, mirl, workdir):
    """A session the tool leaves out of the figures is not counted on the page either: here a
    charge made offline (across a silence of three hours), which the tool does not count."""
    events = os.path.join(workdir, "offline-charge.csv")
    page = os.path.join(workdir, "offline-charge.html")
    with open(events, "w") as f:
        f.write("creationDate,batteryLevel\n2026-03-01 00:00:00,90\n2026-03-01 02:00:00,60\n"
                "2026-03-01 05:00:00,80\n2026-03-01 07:00:00,50\n")
    subprocess.run([mirl, "report", events, "--html", page, "-o", os.devnull], check=True,
                   stderr=subprocess.DEVNULL)
    tool = list(csv.DictReader(io.StringIO(subprocess.run(
        [mirl, "sessions", events], check=True, capture_output=True).stdout.decode())))
    browser.open(page)
    browser.evaluate("mirlReport.showDevice(0)")
    header = browser.evaluate("Array.from(document.querySelectorAll('#sessions thead th'))"
                              ".map(c => c.textContent)")
    rows = browser.evaluate("Array.from(document.querySelectorAll('#sessions tbody tr')).map("
                            "r => Array.from(r.cells).map(c => c.textContent))")
    check(header == [name for name in tool[0].keys() if name != "device"],
          "the sessions table has every column of mirl sessions: %r" % header)
    counted = header.index("counted") if "counted" in header else -1
    check(any(s["kind"] == "charge" and s["counted"] == "0" for s in tool),
          "the fixture has a charge the tool does not count: %r" % tool)
    check([r[counted].startswith("yes") for r in rows] == [s["counted"] == "1" for s in tool],
          "the page counts the sessions the tool counts: %r, %r" % (rows, tool))


def column(browser, index):
    return [row[index] for row in browser.evaluate(TABLE)]


def numbers(cells):
    return [float(c) for c in cells if c != "NA"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mirl", required=True)
    parser.add_argument("--workdir", required=True)
    args = parser.parse_args()
    binary = chromium.find_chromium()
    if binary is None:
        print("skipped: no chromium on this machine (scripts/setup installs it)")
        return SKIP
    os.makedirs(args.workdir, exist_ok=True)
    fleet = os.path.join(args.workdir, "hostile.csv")
    page = os.path.join(args.workdir, "hostile.html")
    make_fleet(args.mirl, fleet)
    subprocess.run([args.mirl, "report", fleet, "--html", page, "-o", os.devnull], check=True,
                   stderr=subprocess.DEVNULL)
    header, expected = score_rows(args.mirl, fleet)

    with chromium.Chromium(binary) as browser:
        browser.open(page)
        check(browser.evaluate("document.body.dataset.ready") == "1", "the page finished drawing")

        # One row per device, with the values `mirl score` writes for the same file.
        check(browser.evaluate(HEADERS) == header, "the table's columns are score's columns")
        rows = browser.evaluate(TABLE)
        check(len(rows) == len(expected), "one row per device (%d, %d)" % (len(rows), len(expected)))
        by_name = {row[0]: row for row in rows}
        # Rates and hours are rounded for reading; the cell's title keeps score's full value.
        cells = browser.evaluate("mirlReport.data.columns.map(c => c.cell || '')")
        rounded = [cell in ("rate", "hours") for cell in cells]
        check(rounded[header.index("dischargeRatePerHour")] and rounded[header.index("hoursToEmpty")],
              "rates and hours are the rounded columns: %r" % cells)
        titles = {row[0]: title for row, title in zip(rows, browser.evaluate(
            "Array.from(document.querySelectorAll('#devices tbody tr')).map("
            "r => Array.from(r.cells).map(c => c.title))"))}
        for want in expected:
            got = by_name.get(want[0])
            if check(got is not None, "a row for %r" % want[0]):
                check(all(readable_of(g, float(w) if w != "NA" else math.nan) if r
                          else same_cell(g, w) for g, w, r in zip(got, want, rounded)),
                      "row %r is score's %r" % (got, want))
                check(all(same_cell(t or "NA", w) for t, w, r in
                          zip(titles[want[0]], want, rounded) if r),
                      "the titles of row %r hold score's %r" % (titles[want[0]], want))

        # The cards: each median over the devices it applies to, saying how many: a time to
        # empty only of the discharging devices; the devices counted by what they do now.
        cards = browser.evaluate("Array.from(document.querySelectorAll('#cards .card')).map("
                                 "c => Array.from(c.children).map(e => e.textContent))")
        card = {c[1]: c for c in cards}
        state = header.index("state")
        hours = header.index("hoursToEmpty")
        discharging = [r for r in expected if r[state] == "discharging"]
        with_hours = [float(r[hours]) for r in expected if r[hours] != "NA"]
        check(all(r[hours] == "NA" for r in expected if r[state] != "discharging"),
              "the fixture has a time to empty only while discharging")
        check(0 < len(discharging) < len(expected), "the fixture has discharging devices and others")
        empty = card.get("median time to empty")
        if check(empty is not None, "a card for the median time to empty: %r" % cards):
            check(empty[2] == "%d of %d discharging" % (len(with_hours), len(discharging)),
                  "the median time to empty counts the discharging devices: %r" % empty)
            check(readable_of(empty[0].split()[0], median(with_hours)),
                  "the median time to empty is theirs: %r of %r" % (empty, with_hours))
        now = card.get("devices now")
        words = [w for w in ("discharging", "charging", "full", "unknown")
                 if w != "unknown" or any(r[state] == "unknown" for r in expected)]
        if check(now is not None, "a card for what the devices do now: %r" % cards):
            check(now[2].split(" \u00b7 ") == words and [int(n) for n in now[0].split(" \u00b7 ")]
                  == [sum(1 for r in expected if r[state] == w) for w in words],
                  "the devices are counted by state: %r" % now)
        for name in SHOWN.values():
            check(name in by_name, "%r shows as written" % name)

        # Worst first: the fastest discharge leads, devices with nothing to say last. The order
        # follows the first of the page's keys that score writes.
        keys = browser.evaluate("mirlReport.data.worstFirst")
        check(keys[0] == {"column": "dischargeRatePerHour", "ascending": False},
              "worst first is the fastest discharge: %r" % keys)
        present = [k for k in keys if k["column"] in header]
        if check(present, "a worst-first column is in the table"):
            key = header.index(present[0]["column"])
            cells = column(browser, key)
            check(numbers(cells) == sorted(numbers(cells), reverse=not present[0]["ascending"]),
                  "worst first by %s" % present[0]["column"])
            check(cells[-1] == "NA", "no value goes last")

        # A click on a header sorts by it, a second click the other way.
        events = header.index("events")
        browser.click("#devices thead th:nth-child(%d)" % (events + 1))
        ascending = [float(c) for c in column(browser, events)]
        check(ascending == sorted(ascending), "a header click sorts ascending")
        browser.click("#devices thead th:nth-child(%d)" % (events + 1))
        descending = [float(c) for c in column(browser, events)]
        check(descending == sorted(descending, reverse=True), "a second click sorts descending")
        browser.click("#devices thead th:nth-child(1)")
        names = column(browser, 0)
        check(names == sorted(names), "text columns sort too")

        # Filters: a name search, a flag.
        browser.click("#search")
        browser.call("Input.insertText", {"text": "電池"})
        check(column(browser, 0) == [SHOWN["device-03"]], "the name search keeps the match")
        browser.evaluate("document.getElementById('search').value = '';"
                         "document.getElementById('search').dispatchEvent(new Event('input'))")
        flags = header.index("flags")
        for flag in ("insufficient-data", "flat"):
            want = sorted(r[0] for r in expected if flag in r[flags].split())
            check(len(want) > 0, "the fixture has a %s device" % flag)
            browser.click("#flag-counts button[data-flag='%s']" % flag)
            check(sorted(column(browser, 0)) == want, "the %s filter keeps %r" % (flag, want))
        browser.click("#flag-counts button[data-flag='']")
        check(len(browser.evaluate(TABLE)) == len(expected), "'any' shows every device again")

        # A device's chart, on click; its name as text.
        chart_js = ("(function(){var s=document.querySelector('#device-chart svg'); if(!s) return null;"
                    "return {dots:(s.querySelector('path.event').getAttribute('d').match(/M/g)||[]).length,"
                    "level:s.querySelector('path.level').getAttribute('d').length,"
                    "forecast:s.querySelectorAll('circle.forecast-point').length,"
                    "carried:s.querySelectorAll('rect.carried').length,"
                    "discharge:s.querySelectorAll('rect.session-discharge').length,"
                    "charge:s.querySelectorAll('rect.session-charge').length};})()")

        def open_device(name):
            index = browser.evaluate(
                "Array.from(document.querySelectorAll('#devices tbody tr')).findIndex("
                "r => r.cells[0].textContent === %s)" % json.dumps(name))
            browser.click("#devices tbody tr:nth-child(%d) td" % (index + 1))
            return browser.evaluate(chart_js)

        for device, name in SHOWN.items():
            chart = open_device(name)
            check(browser.evaluate("document.getElementById('device-name').textContent") == name,
                  "the chart of %s is titled %r" % (device, name))
            want_events = int(next(r for r in expected if r[0] == name)[events])
            if check(chart is not None, "clicking %s draws its chart" % device):
                check(chart["dots"] == want_events, "one dot per event of %s" % device)
                check(chart["level"] > 100, "the bucketed level of %s is drawn" % device)
                check(chart["forecast"] == 1, "the forecast of %s is drawn" % device)

        # A month opens on its last week, and shows all of it on a click; its sessions are drawn
        # and tabled, one row each, and a click on one zooms the chart to it.
        month_events = int(next(r for r in expected if r[0] == "month-long")[events])
        week = open_device("month-long")
        check(week is not None and 0 < week["dots"] < month_events / 3,
              "a month opens on its last week (%r of %d events)" % (week, month_events))
        browser.click("#chart-views button[data-view='all']")
        whole = browser.evaluate(chart_js)
        check(whole["dots"] == month_events, "'all' shows every event (%r)" % whole)
        # Silences of an hour or more are shaded, not every bucket between two readings.
        measured, period = browser.evaluate(
            "(function(){var d=mirlReport.data.details.find(d => mirlReport.data.devices[d.device]"
            " === 'month-long'); return [d.measured, d.period];})()")
        runs = [len(r) for r in measured.split("1") if r]
        long_runs = sum(1 for r in runs if r * period >= 3600)
        check(long_runs > 0 and whole["carried"] == long_runs,
              "the silences of an hour or more are shaded (%d of %d runs; %r)"
              % (long_runs, len(runs), whole))
        sessions = browser.evaluate("mirlReport.data.details.find(d => mirlReport.data.devices["
                                    "d.device] === 'month-long').sessions")
        kinds = [s["kind"] for s in sessions]
        check(kinds.count("discharge") >= 10 and kinds.count("charge") >= 10,
              "a month has its discharge and charge sessions: %r" % kinds)
        check(whole["discharge"] == kinds.count("discharge")
              and whole["charge"] == kinds.count("charge"), "every session is drawn (%r)" % whole)
        rows = browser.evaluate("Array.from(document.querySelectorAll('#sessions tbody tr')).map("
                                "r => Array.from(r.cells).map(c => c.textContent))")
        session_header = browser.evaluate("Array.from(document.querySelectorAll('#sessions thead "
                                          "th')).map(c => c.textContent)")
        check(session_header[:9] == ["kind", "start", "end", "startLevel", "endLevel", "hours",
                                     "ratePerHour", "events", "bon"],
              "the sessions table has the columns of mirl sessions: %r" % session_header)
        check(len(rows) == len(sessions), "one row per session")
        check(all(r[0].split()[0] == s["kind"] and readable_of(r[5], s["hours"])
                  and readable_of(r[6], s["ratePerHour"]) and int(r[7]) == s["events"]
                  for r, s in zip(rows, sessions)),
              "the rows are the sessions in order, hours and rates rounded for reading")
        discharges = [float(r[6]) for r in rows if r[0] == "discharge"]
        check(all(rate < 0 for rate in discharges), "a discharge's rate is negative")
        check_sessions_against_tool(args.mirl, fleet, "month-long", sessions)
        browser.click("#sessions tbody tr:nth-child(3) td")
        zoomed = browser.evaluate(chart_js)
        check(zoomed["dots"] < month_events / 10, "a session click zooms the chart (%r)" % zoomed)
        check(browser.evaluate("document.querySelector('#sessions tbody tr.selected')"
                               ".dataset.session") == "2", "the picked session is marked")

        # No name ran as script or became markup.
        check(browser.evaluate("typeof window.pwned") == "undefined", "no script of a name ran")
        check(browser.evaluate("document.querySelectorAll('img, b').length") == 0,
              "no name became an element")
        check(browser.evaluate("document.scripts.length") == 2, "only the page's own scripts")

        # Nothing fetched, nothing complained.
        time.sleep(0.2)
        check(browser.problems() == [], "no console error: %r" % browser.problems())
        others = [u for u in browser.requests() if u != "file://" + os.path.abspath(page)]
        check(others == [], "no request beyond the page itself: %r" % others)

        # A screenshot that is not blank.
        png = browser.screenshot()
        shot = os.path.join(args.workdir, "hostile.png")
        with open(shot, "wb") as f:
            f.write(png)
        width, height, pixels = chromium.png_pixels(png)
        sampled = [p for row in pixels[::7] for p in row[::7]]
        colours = len(set(sampled))
        inked = sum(1 for p in sampled if sum(p) < 600) / len(sampled)
        check(width >= 800 and height >= 600, "the screenshot has the page's size")
        check(colours > 20 and inked > 0.02,
              "the screenshot is not blank (%d colours, %.1f%% inked)" % (colours, 100 * inked))
        print("screenshot: %s (%dx%d, %d colours)" % (shot, width, height, colours))

        check_counted_against_tool(browser, args.mirl, args.workdir)

    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
