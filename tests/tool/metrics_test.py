"""`mirl score --format openmetrics|prometheus` read by the real Prometheus tools.

    /usr/bin/python3 metrics_test.py --mirl BINARY --source DIR --workdir DIR CASE

CASE is `check` (promtool check metrics accepts the exposition of the bundled sample, a
generated fleet and hostile device names), `rules` (promtool's unit tests of every alert rule,
each with a case where it fires and one where it must not, over the names the exposition
writes) or `server` (a real Prometheus server on 127.0.0.1 scrapes both formats from a local
HTTP server and answers a figure back over its HTTP API). Exits 77 (skipped) where Debian's
`prometheus` package is missing.
"""

import argparse
import csv
import http.server
import io
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

SKIP = 77
PROMTOOL = "/usr/bin/promtool"
PROMETHEUS = "/usr/bin/prometheus"

# Names a device may carry that the label escaping must survive, each as the label value a
# scraper reads back (a byte that is not UTF-8 becomes U+FFFD).
HOSTILE = {
    "device-1": ('tab "quoted" \\back\\', 'tab "quoted" \\back\\'),
    "device-2": ("two\nlines\r\nand a CR", "two\nlines\r\nand a CR"),
    "device-3": ("Ünïcödé 電池 🔋", "Ünïcödé 電池 🔋"),
    "device-4": ("bad\udcffbyte\udcc3", "bad\ufffdbyte\ufffd"),
    "device-5": ('} 1\nmirl_flag{device="x",flag="fast-drain"} 1', None),
}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)
    return condition


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def score(mirl, events, fmt):
    done = run([mirl, "score", "--format", fmt, events])
    if not check(done.returncode == 0, f"mirl score --format {fmt} {events}: {done.stderr!r}"):
        return b""
    return done.stdout


def hostile_fleet(mirl, path):
    sample = run([mirl, "sample", "--devices", "6", "--days", "3", "--seed", "11"],
                 check=True).stdout.decode()
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    rows = list(csv.reader(io.StringIO(sample)))
    writer.writerow(rows[0])
    for device, date, level in rows[1:]:
        writer.writerow([HOSTILE[device][0] if device in HOSTILE else device, date, level])
    # One event only: the scores and rates are missing, never NaN.
    writer.writerow(["lonely", "2026-03-01 12:00:00 +0000", "50"])
    with open(path, "wb") as f:
        f.write(out.getvalue().encode("utf-8", "surrogateescape"))


def fixtures(mirl, source, workdir):
    """(what, events file) for every input the exposition is checked on."""
    fleet = os.path.join(workdir, "fleet.csv")
    with open(fleet, "wb") as f:
        f.write(run([mirl, "sample", "--devices", "40", "--days", "10", "--seed", "3"],
                    check=True).stdout)
    hostile = os.path.join(workdir, "hostile.csv")
    hostile_fleet(mirl, hostile)
    return [("the bundled sample", os.path.join(source, "examples", "events.csv")),
            ("a generated fleet", fleet), ("hostile device names", hostile)]


def families(text):
    """{family: [(labels, value)]} of an exposition, read the simple way (no hostile names)."""
    out = {}
    for line in text.splitlines():
        if line.startswith("#") or not line:
            continue
        match = re.match(r"^([a-z_]+)\{(.*)\} (\S+)$", line)
        if check(match is not None, f"sample line {line!r}"):
            out.setdefault(match.group(1), []).append((match.group(2), match.group(3)))
    return out


def case_check(mirl, source, workdir):
    for what, events in fixtures(mirl, source, workdir):
        for fmt in ("prometheus", "openmetrics"):
            text = score(mirl, events, fmt)
            checked = run([PROMTOOL, "check", "metrics"], input=text)
            check(checked.returncode == 0,
                  f"promtool check metrics on {what} ({fmt}): {checked.stdout!r} {checked.stderr!r}")
            decoded = text.decode("utf-8")  # strictly: invalid bytes must have been replaced
            check(not re.search(r"\b(NaN|nan|inf|Inf)\b", decoded), f"no NaN or Inf in {what}")
            check(decoded.endswith("\n# EOF\n") == (fmt == "openmetrics"),
                  f"# EOF ends only OpenMetrics ({what}, {fmt})")
    case_atomic(mirl, os.path.join(workdir, "fleet.csv"), workdir)
    # The names a fleet owner's rules and dashboards read, and the flags of every device.
    text = score(mirl, os.path.join(source, "examples", "events.csv"), "prometheus").decode()
    found = families(text)
    for name in ("mirl_discharge_rate_per_hour", "mirl_time_to_empty_seconds", "mirl_drain_bon",
                 "mirl_fleet_percentile", "mirl_last_event_timestamp_seconds", "mirl_flag"):
        check(name in found, f"the family {name} is written")
    # Every family is in the monitoring guide's table.
    with open(os.path.join(source, "docs", "monitoring.md")) as f:
        guide = f.read()
    for name in re.findall(r"^# TYPE (\S+) ", text, re.M):
        check(f"`{name}" in guide, f"docs/monitoring.md names the family {name}")
    devices = {labels for labels, _ in found.get("mirl_last_event_timestamp_seconds", [])}
    flags = found.get("mirl_flag", [])
    check(len(flags) == 5 * len(devices) and all(v in ("0", "1") for _, v in flags),
          "mirl_flag has a 0 or 1 for each of the five flag words of every device")


def case_atomic(mirl, fleet, workdir):
    """A collector reading the file while runs replace it sees whole expositions only, and no
    file but the one named (the temporary is no `*.prom`)."""
    collector = tempfile.mkdtemp(prefix="collector-", dir=workdir)
    target = os.path.join(collector, "mirl.prom")
    run([mirl, "score", "--format", "openmetrics", "-o", target, fleet], check=True)
    stop = threading.Event()
    reads = []

    def collect():
        while not stop.is_set():
            for name in os.listdir(collector):
                if name.endswith(".prom"):
                    with open(os.path.join(collector, name), "rb") as f:
                        reads.append((name, f.read()))

    reader = threading.Thread(target=collect)
    reader.start()
    try:
        for _ in range(10):
            run([mirl, "score", "--format", "openmetrics", "-o", target, fleet], check=True)
    finally:
        stop.set()
        reader.join()
    check(len(reads) > 0, "the collector read the file")
    check(all(name == "mirl.prom" for name, _ in reads), "the collector sees only mirl.prom")
    whole = [text.startswith(b"# HELP ") and text.endswith(b"\n# EOF\n") for _, text in reads]
    check(all(whole), f"every read is a whole exposition ({whole.count(False)} of {len(reads)} "
                      "were not)")
    check(os.listdir(collector) == ["mirl.prom"], "no temporary is left beside it")


def case_rules(mirl, source, workdir):
    rules_dir = os.path.join(os.path.abspath(source), "docs", "monitoring")
    rules = os.path.join(rules_dir, "mirl-alerts.yml")
    tests = os.path.join(rules_dir, "mirl-alerts.test.yml")
    done = run([PROMTOOL, "check", "rules", rules])
    check(done.returncode == 0, f"promtool check rules: {done.stdout!r} {done.stderr!r}")
    done = run([PROMTOOL, "test", "rules", tests], cwd=rules_dir)
    check(done.returncode == 0, f"promtool test rules: {done.stdout!r} {done.stderr!r}")
    # The rules read only families the exposition writes, so a renamed column breaks this test
    # rather than silently the alerts.
    exposition = score(mirl, os.path.join(source, "examples", "events.csv"), "openmetrics")
    written = set(re.findall(r"^# TYPE (\S+) ", exposition.decode(), re.M))
    with open(rules) as f:
        rule_text = f.read()
    for name in set(re.findall(r"\b(mirl_[a-z0-9_]+)", rule_text)):
        check(name in written, f"the rules' {name} is a family of the exposition")
    # Every alert is tested both firing and staying quiet.
    with open(tests) as f:
        test_text = f.read()
    for alert in re.findall(r"^\s*- alert: (\S+)", rule_text, re.M):
        cases = re.findall(r"alertname: " + alert + r"\n\s*exp_alerts:(.*)", test_text)
        check(any(c.strip() == "[]" for c in cases), f"{alert} has a case where it stays quiet")
        check(any(c.strip() == "" for c in cases), f"{alert} has a case where it fires")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Served(http.server.SimpleHTTPRequestHandler):
    """The exposition files, each with its format's content type, as a textfile collector's
    node_exporter or a batch job's web server would hand them out."""

    def guess_type(self, path):
        if path.endswith(".om"):
            return "application/openmetrics-text; version=1.0.0; charset=utf-8"
        return "text/plain; version=0.0.4; charset=utf-8"

    def log_message(self, *args):
        pass


def query(port, promql):
    url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": promql})
    try:
        with urllib.request.urlopen(url, timeout=5) as reply:
            answer = json.load(reply)
    except urllib.error.HTTPError as refused:
        check(False, f"the query {promql!r} is answered: {refused.read()!r}")
        return None
    return answer["data"]["result"] if answer.get("status") == "success" else None


def case_server(mirl, source, workdir):
    served = tempfile.mkdtemp(prefix="served-", dir=workdir)
    storage = tempfile.mkdtemp(prefix="storage-", dir=workdir)
    events = os.path.join(workdir, "hostile.csv")
    hostile_fleet(mirl, events)
    for fmt, name in (("openmetrics", "mirl.om"), ("prometheus", "mirl.prom")):
        done = run([mirl, "score", "--format", fmt, "-o", os.path.join(served, name), events])
        check(done.returncode == 0, f"mirl score -o ({fmt}): {done.stderr!r}")
    # The figure to read back: the hours to empty of the device with quotes and backslashes.
    csv_text = run([mirl, "score", events], check=True).stdout.decode("utf-8", "replace")
    rows = {r["device"]: r for r in csv.DictReader(io.StringIO(csv_text))}
    device = HOSTILE["device-1"][1]
    # The CSV rounds to a hundredth of an hour, the exposition to the second.
    expected = float(rows[device]["hoursToEmpty"]) * 3600

    handler = lambda *a, **kw: Served(*a, directory=served, **kw)  # noqa: E731
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    file_port = httpd.server_address[1]
    port = free_port()
    config = os.path.join(workdir, "prometheus.yml")
    with open(config, "w") as f:
        f.write(f"""global:
  scrape_interval: 1s
scrape_configs:
  - job_name: openmetrics
    metrics_path: /mirl.om
    static_configs: [{{targets: ['127.0.0.1:{file_port}']}}]
  - job_name: prometheus
    metrics_path: /mirl.prom
    static_configs: [{{targets: ['127.0.0.1:{file_port}']}}]
""")
    log = open(os.path.join(workdir, "prometheus.log"), "wb")
    server = subprocess.Popen([PROMETHEUS, f"--config.file={config}",
                               f"--storage.tsdb.path={storage}",
                               f"--web.listen-address=127.0.0.1:{port}"],
                              stdout=log, stderr=subprocess.STDOUT)
    try:
        escaped = device.replace("\\", "\\\\").replace('"', '\\"')
        answers = {}
        deadline = time.time() + 60
        while time.time() < deadline and len(answers) < 2:
            time.sleep(1)
            for job in ("openmetrics", "prometheus"):
                try:
                    result = query(port, f'mirl_time_to_empty_seconds{{job="{job}",device="{escaped}"}}')
                except OSError:
                    continue
                if result:
                    answers[job] = result
        for job in ("openmetrics", "prometheus"):
            result = answers.get(job)
            if not check(result is not None, f"Prometheus scraped the {job} exposition"):
                continue
            check(len(result) == 1 and result[0]["metric"]["device"] == device,
                  f"{job}: the device's name comes back whole: {result!r}")
            check(abs(float(result[0]["value"][1]) - expected) <= 18,
                  f"{job}: mirl_time_to_empty_seconds {result[0]['value'][1]} is the CSV's "
                  f"{expected}")
        # Every scrape was clean: no sample refused by either parser.
        for job in ("openmetrics", "prometheus"):
            up = query(port, f'up{{job="{job}"}}') or []
            check(up and up[0]["value"][1] == "1", f"{job}: the target is up: {up!r}")
        # Every name comes back as the device's, and the one written as a sample line of its
        # own made no sample.
        for job in ("openmetrics", "prometheus"):
            series = query(port, f'mirl_last_event_timestamp_seconds{{job="{job}"}}') or []
            names = {s["metric"].get("device") for s in series}
            for raw, shown in HOSTILE.values():
                check((shown or raw) in names, f"{job}: the device {shown or raw!r} comes back")
            check("x" not in names and len(series) == len(rows),
                  f"{job}: one series per device with events, none injected: {sorted(names)!r}")
        # PromQL refuses U+FFFD in a query's text (it reads it as a decoding error): matched
        # by a pattern, the name is still the one the exposition wrote.
        target = query(port, 'count(mirl_flag{job="openmetrics",device=~"bad.byte."})') or []
        check(target and target[0]["value"][1] == "5",
              f"the device with invalid UTF-8 has its five flags: {target!r}")
    finally:
        server.terminate()
        try:
            server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        httpd.shutdown()
        log.close()
        if failures:
            with open(os.path.join(workdir, "prometheus.log"), "rb") as f:
                sys.stderr.write(f.read().decode("utf-8", "replace")[-4000:])
        shutil.rmtree(storage, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mirl", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("case", choices=["check", "rules", "server"])
    args = parser.parse_args()
    needed = PROMETHEUS if args.case == "server" else PROMTOOL
    if not os.access(needed, os.X_OK):
        print(f"SKIP: {needed} is missing (Debian's prometheus package; scripts/setup installs it)")
        return SKIP
    os.makedirs(args.workdir, exist_ok=True)
    {"check": case_check, "rules": case_rules, "server": case_server}[args.case](
        args.mirl, args.source, args.workdir)
    if failures:
        print(f"{len(failures)} failure(s)", file=sys.stderr)
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
