"""The metrics exposition: `mirl score --format openmetrics` of a generated fleet of 10,000
devices (--quick: 1,000), a day of events each, against the same rows written as CSV by the same
run. Both are the tool's `write` stage (`--timings`: the rows built and written to a file in
/dev/shm), so the modelling before it is left out; medians of the same repeats. The exposition
writes a sample line per figure and five flag lines per device, each with its escaped device
label, where the CSV writes one line per device. Checked: the exposition's mirl_events of every
device equal the CSV's events; the exposition of the full fleet is written in under a second."""

import csv
import os
import pathlib
import re
import subprocess
import tempfile

import numpy as np

from .common import Row, check_equal

LIMIT_SECONDS = 1.0


def _write_seconds(tool, fleet, out, *fmt):
    done = subprocess.run([str(tool), "score", "--timings", *fmt, "-o", str(out), str(fleet)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"compare: mirl score {' '.join(fmt)} failed: {done.stderr[-2000:]}")
    match = re.search(r"timing: write\s+([0-9.]+) s", done.stderr)
    if match is None:
        raise SystemExit("compare: mirl score --timings told no write stage")
    return float(match.group(1))


def rows(ctx):
    tool = ctx.build_dir / "tools" / "mirl" / "mirl"
    if not tool.exists():
        raise SystemExit(f"compare: {tool} is missing; build the release preset first")
    devices = 1_000 if ctx.quick else 10_000
    folder = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()
    with tempfile.TemporaryDirectory(prefix="mirl-compare-metrics-", dir=folder) as scratch:
        scratch = pathlib.Path(scratch)
        fleet = scratch / "fleet.csv"
        with open(fleet, "wb") as f:
            subprocess.run([str(tool), "sample", "--devices", str(devices), "--days", "1",
                            "--seed", "20261222"], check=True, stdout=f)
        exposition = scratch / "mirl.prom"
        table = scratch / "mirl.csv"
        ours = [_write_seconds(tool, fleet, exposition, "--format", "openmetrics")
                for _ in range(ctx.repeats)]
        theirs = [_write_seconds(tool, fleet, table) for _ in range(ctx.repeats)]
        text = exposition.read_text()
        events = {}
        for device, value in re.findall(r'^mirl_events\{device="([^"\\]*)"\} (\S+)$', text,
                                        re.M):
            events[device] = float(value)
        with open(table, newline="") as f:
            expected = {r["device"]: float(r["events"]) for r in csv.DictReader(f)}
        check_equal(np.array([events.get(d, np.nan) for d in expected]),
                    np.array(list(expected.values())), "exposition events")
        seconds = float(np.median(ours))
        if not ctx.quick and seconds >= LIMIT_SECONDS:
            raise SystemExit(f"compare: the exposition of {devices} devices took {seconds:.3f} s,"
                             f" not under {LIMIT_SECONDS} s")
        return [Row("score exposition (openmetrics write)", devices, seconds / devices,
                    peers={"the same rows as CSV": float(np.median(theirs)) / devices},
                    note=f"{seconds:.3f} s for {devices:,} devices, "
                         f"{len(text.encode()) / 1e6:.1f} MB; the CSV writes one line a device")]
