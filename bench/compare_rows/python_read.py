"""mirl.read_csv on the generated fleet CSV (10,000 devices x 2,000 events, 20,000,000 events;
--quick: 250 devices): the library's reader into a DataFrame (device categorical, creationDate
datetime64[ns, UTC], batteryLevel float64), against the parse and join stages of `mirl score`
on the same file (its --timings) and against pd.read_csv followed by pd.to_datetime in its
fastest form, an explicit ISO format (the one with a blank before %z falls to a per-row parser
60x slower). Both frames are checked equal, row for row in mirl's order (devices in order of
first appearance, file order within each)."""

import os
import subprocess
import time

import numpy as np
import pandas as pd

from .common import Row, check_equal
from .python import _import_mirl
from .tool import _median, _scratch

FORMAT = "%Y-%m-%d %H:%M:%S%z"


def _pandas_frame(path):
    frame = pd.read_csv(path, usecols=["device", "creationDate", "batteryLevel"])
    frame["creationDate"] = pd.to_datetime(frame["creationDate"], format=FORMAT, utc=True)
    return frame


def _tool_parse_join(tool, path, jobs):
    """Seconds of the parse and join stages of one `mirl score` run, from its --timings."""
    stderr = subprocess.run(
        [str(tool), "score", str(path), "--device-column", "device", "--jobs", str(jobs),
         "--progress", "never", "--timings", "-o", os.devnull],
        check=True, capture_output=True, text=True).stderr
    seconds = 0.0
    for line in stderr.splitlines():
        if "timing:" not in line:
            continue
        stage, figure = line.split("timing:")[1].split()[:2]
        if stage in ("parse", "join"):
            seconds += float(figure)
    return seconds


def rows(ctx):
    mirl = _import_mirl(ctx)
    tool = ctx.build_dir / "tools" / "mirl" / "mirl"
    if not tool.exists():
        raise SystemExit(f"compare: {tool} is missing; build the release preset first")
    devices = 250 if ctx.quick else 10_000
    per_device = 2_000
    size = devices * per_device
    cores = os.cpu_count() or 1
    scratch = _scratch()
    try:
        fleet = scratch / "fleet.csv"
        subprocess.run([str(tool), "sample", "--devices", str(devices), "--events", str(per_device),
                        "--seed", "20261222", "-o", str(fleet)], check=True)
        fleet.read_bytes()  # in the page cache for every side alike
        megabytes = fleet.stat().st_size / 1e6

        ours = mirl.read_csv(fleet, device_column="device", jobs=cores)
        theirs = _pandas_frame(fleet)
        # pandas keeps file order; mirl groups by device in order of first appearance.
        names = list(ours["device"].unique())  # the categories are the names sorted
        if names != list(pd.unique(theirs["device"])):
            raise SystemExit("compare: pandas found the devices in another order")
        codes = pd.Categorical(theirs["device"], categories=names).codes
        grouped = theirs.iloc[np.argsort(codes, kind="stable")]
        check_equal(ours["creationDate"].astype("int64").to_numpy(),
                    grouped["creationDate"].astype("int64").to_numpy(), "read_csv dates")
        check_equal(ours["batteryLevel"].to_numpy(), grouped["batteryLevel"].to_numpy(),
                    "read_csv levels")
        del ours, theirs, grouped

        seconds = []
        for _ in range(ctx.repeats):
            start = time.perf_counter()
            frame = mirl.read_csv(fleet, device_column="device", jobs=cores)
            seconds.append(time.perf_counter() - start)
            del frame
        tool_seconds = _median([_tool_parse_join(tool, fleet, cores) for _ in range(ctx.repeats)])
        pandas_seconds = []
        for _ in range(ctx.repeats if ctx.quick else 1):
            start = time.perf_counter()
            _pandas_frame(fleet)
            pandas_seconds.append(time.perf_counter() - start)
        return [Row(
            work=f"python mirl.read_csv, fleet CSV ({megabytes:.0f} MB), {cores} thr", size=size,
            mirl=_median(seconds) / size,
            peers={
                f"mirl score parse+join, {cores} thr": tool_seconds / size,
                "pd.read_csv + pd.to_datetime(format), 1 thr": _median(pandas_seconds) / size,
            },
            note="goals: within 1.5x of the tool's parse+join (a ratio of at least 0.67 on "
                 "that line), at least 20x pandas")]
    finally:
        for path in scratch.iterdir():
            path.unlink()
        scratch.rmdir()
