"""JSON lines on one thread: the generated fleet (2,500 devices x 2,000 events, 5,000,000 events;
--quick: 250 devices) written as one flat object a line, {"device": .., "creationDate": ..,
"batteryLevel": ..} with ISO 8601 dates, read by the library's reader (mirl::io::readFile, the
parse and the join into the grouped fleet) on one thread, beside the same events as the ISO-dated
CSV through the same reader on one thread. Both files are checked to score the same.

The figure that counts is events a second on one thread, the best of at least five runs (one
thread on this shared machine varies from run to run far more than the medians of a few runs
hide); the goal is at least 10 million."""

import json
import os
import subprocess

from .common import Row
from .tool import _scratch, _write_iso

GOAL = 10e6
RUNS = 5


def _write_ndjson(iso_csv, ndjson):
    """One object a line from the CSV's rows: the device and the date as strings, the level a
    number (null where the cell is empty)."""
    with open(iso_csv, "rb") as source, open(ndjson, "wb") as out:
        source.readline()
        lines = []
        for row in source:
            device, date, level = row.rstrip(b"\r\n").split(b",")
            lines.append(b'{"device": "' + device + b'", "creationDate": "' + date +
                         b'", "batteryLevel": ' + (level or b"null") + b"}\n")
            if len(lines) >= 100_000:
                out.write(b"".join(lines))
                lines.clear()
        out.write(b"".join(lines))


def _best_read(reader, path, runs):
    """The best seconds of `runs` reads of `path` on one thread, and the events read."""
    report = json.loads(subprocess.run([str(reader), str(path), "1", str(runs)], check=True,
                                       capture_output=True, text=True).stdout.strip()
                        .splitlines()[-1])
    return report["min_s"], report["events"]


def _score(tool, path, jobs):
    return subprocess.run(
        [str(tool), "score", str(path), "--device-column", "device", "--jobs", str(jobs),
         "--progress", "never"], check=True, capture_output=True, text=True).stdout


def rows(ctx):
    tool = ctx.build_dir / "tools" / "mirl" / "mirl"
    reader = ctx.build_dir / "bench" / "mirl_fleet_read"
    for program in (tool, reader):
        if not program.exists():
            raise SystemExit(f"compare: {program} is missing; build the release preset first")
    devices = 250 if ctx.quick else 2_500
    per_device = 2_000
    size = devices * per_device
    runs = max(RUNS, ctx.repeats)
    scratch = _scratch()
    try:
        fleet = scratch / "fleet.csv"
        iso = scratch / "fleet-iso.csv"
        ndjson = scratch / "fleet.ndjson"
        subprocess.run([str(tool), "sample", "--devices", str(devices), "--events", str(per_device),
                        "--seed", "20261222", "-o", str(fleet)], check=True)
        _write_iso(fleet, iso)
        fleet.unlink()
        _write_ndjson(iso, ndjson)
        for path in (iso, ndjson):
            path.read_bytes()  # in the page cache for both alike
        cores = os.cpu_count() or 1
        if _score(tool, ndjson, cores) != _score(tool, iso, cores):
            raise SystemExit("compare: the JSON lines score otherwise than the same events as CSV")

        json_seconds, json_events = _best_read(reader, ndjson, runs)
        csv_seconds, csv_events = _best_read(reader, iso, runs)
        for events in (json_events, csv_events):
            if events != size:
                raise SystemExit(f"compare: the reader found {events} events, not {size}")
        rate = size / json_seconds
        return [Row(
            work=f"mirl::io read, JSON lines ({ndjson.stat().st_size / 1e6:.0f} MB), 1 thr",
            size=size, mirl=json_seconds / size,
            peers={"the same events as CSV, 1 thr": csv_seconds / size},
            note=f"{rate / 1e6:.1f}M events a second on one thread, best of {runs} runs "
                 f"(goal: at least {GOAL / 1e6:.0f}M, {'met' if rate >= GOAL else 'not met'}); "
                 f"parse and join into the grouped fleet; CSV {size / csv_seconds / 1e6:.1f}M "
                 f"a second")]
    finally:
        for path in scratch.iterdir():
            path.unlink()
        scratch.rmdir()
