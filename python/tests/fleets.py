"""Fleets of events for the score tests, and the text `mirl score` writes for a score frame."""

import math
import os
import pathlib
import subprocess
from typing import Any, Tuple, Union

import numpy as np
import pandas as pd

import mirl.pandas

DATE_FORMAT = "%Y-%m-%d %H:%M:%S %z"

# A generated fleet's events and the CSV file they were written to.
Fleet = Tuple[pd.DataFrame, pathlib.Path]


def generated_fleet(devices: int = 40, seed: int = 7) -> pd.DataFrame:
    """Irregular events for `devices` devices with what real exports hold: events out of order,
    repeated dates, missing levels, levels outside 0..100, a flat device, single-event devices,
    a charging device and one that drains fast. Dates are whole seconds (the tool's text)."""
    rng = np.random.default_rng(seed)
    start = pd.Timestamp("2026-03-01", tz="UTC").value // 1_000_000_000
    frames = []
    for d in range(devices):
        n = int(rng.integers(1, 400)) if d % 10 else 1
        gaps = rng.integers(30, 1800, size=n)
        dates = start + int(rng.integers(0, 7200)) + np.cumsum(gaps)
        slope = rng.uniform(-30.0, 5.0)
        levels = np.clip(95 + slope * (dates - dates[0]) / 3600 + rng.normal(0, 1, n), -3, 103)
        levels = np.round(levels)
        if d % 7 == 3:
            levels[:] = 55
        missing = rng.random(n) < 0.03
        levels[missing] = np.nan
        if n > 5:
            swap = rng.integers(1, n, size=3)
            dates[swap], dates[swap - 1] = dates[swap - 1].copy(), dates[swap].copy()
            dates[n // 2] = dates[n // 2 - 1]
        frames.append(pd.DataFrame({"device": f"dev-{d:03d}", "epoch": dates, "level": levels}))
    events = pd.concat(frames, ignore_index=True)
    # Interleave the devices, as a fleet export does, keeping each device's own order.
    key = rng.permutation(len(events))
    order = np.lexsort((np.arange(len(events)), key % 5))
    events = events.iloc[order].reset_index(drop=True)
    events["creationDate"] = pd.to_datetime(events["epoch"], unit="s", utc=True)
    return events[["device", "creationDate", "level"]].rename(columns={"level": "batteryLevel"})


def write_events_csv(events: pd.DataFrame, path: Union[str, "os.PathLike[str]"]) -> None:
    """The events as the CSV a fleet export (and `mirl sample`) writes."""
    out = events.copy()
    out["creationDate"] = out["creationDate"].dt.strftime(DATE_FORMAT)
    out["batteryLevel"] = [("" if math.isnan(v) else f"{v:.16g}") for v in out["batteryLevel"]]
    out.to_csv(path, index=False)


def read_events_csv(path: Union[str, "os.PathLike[str]"]) -> pd.DataFrame:
    events = pd.read_csv(path, dtype={"device": str})
    events["creationDate"] = pd.to_datetime(events["creationDate"], format=DATE_FORMAT, utc=True)
    return events


def run_tool(tool: str, path: Union[str, "os.PathLike[str]"], *args: str) -> str:
    result = subprocess.run([tool, "score", *args, str(path)], check=True, capture_output=True,
                            text=True)
    return result.stdout


def _float(x: float, digits: int) -> str:
    return "NA" if math.isnan(x) else f"{x:.{digits}g}"


def _hours(x: float) -> str:
    if math.isnan(x):
        return "NA"
    text = f"{x:.2f}"
    return "0.00" if text == "-0.00" else text


def _score(x: Any) -> str:
    return "NA" if pd.isna(x) else str(int(x))


_HUNDREDTHS = {"hoursToEmpty", "hoursToFull", "fleetPercentile", "healthPercent", "cycles"}
_SCORES = {"drainBON", "adjustedBON", "spanBON"}


def _cell(name: str, x: Any) -> str:
    if name in ("device", "flags", "state"):
        return str(x)
    if name in ("firstDate", "lastDate"):
        return str(x.strftime(DATE_FORMAT))
    if name in ("events", "buckets"):
        return str(x)
    if name in _SCORES:
        return _score(x)
    if name in _HUNDREDTHS:
        return _hours(x)
    if name == "lastLevel":
        return _float(x, 16)
    return _float(x, 7)


def as_tool_csv(frame: pd.DataFrame) -> str:
    """The CSV text `mirl score` writes for these scores, in the frame's columns (score's): 32-bit
    values to 7 significant digits, hours and other hundredths to a hundredth, NA where there is
    nothing to say."""
    frame = frame[[name for name in frame.columns if name not in mirl.pandas.FLAG_COLUMNS]]
    names = list(frame.columns)
    lines = [",".join(names)]
    for row in frame.itertuples(index=False):
        lines.append(",".join(_cell(name, x) for name, x in zip(names, row)))
    return "\n".join(lines) + "\n"
