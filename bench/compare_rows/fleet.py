"""The in-memory fleet pipeline: 10,000 devices x 2,000 irregular events (--quick: 250 devices),
interleaved in arrival order (an event may arrive up to two minutes late, so some come before
an earlier one of the same device). Every side groups the events by device, orders each device's
events by date, buckets them 900 s from the device's own first event (the first event of a
bucket taken, buckets as many as the library's count, round((last - 900 - first) / 900) + 1),
fills the gaps forward, and answers per device the hourly drain rate between the first and the
last bucket (a 32-bit float), its linear BON score (-0.02 … -0.25 level points per hour) and the next
period's forecast (filter 1.5, 0, -0.5, newest first, summed from 0.0 in that order).

mirl runs the product: the library's grouping (Fleet::fromDeviceCodes) and mirl::modelFleet
with the device model `mirl score` runs (discharge sessions included), on the linear scale, on 1
thread and on every core; its span rate and span score are checked against the others, its
forecast (which reads the series extended to the newest event) across its thread counts;
the note gives the same work composed by hand from the kernels over the bench's own partition;
pandas with groupby operations (no Python per device); numpy over the whole fleet at once (one
lexsort); DuckDB in SQL over the events pre-loaded into a table, on 1 thread and every core.
The limit is a plain copy of the same events on as many threads as the row uses.
Results are allocated and freed inside the timed work on every side; answers are checked equal
bit for bit."""

import os

import numpy as np
import pandas as pd

from . import _duckdb
from .common import Row, check_equal

PERIOD = 900.0
# A rate between the ends of two weeks of charging and draining is a fraction of a level point
# per hour; these bounds spread the scores over such rates.
MIN_DECAY = np.float32(-0.02)
MAX_DECAY = np.float32(-0.25)
FILTER = (1.5, 0.0, -0.5)
INVALID_BON = 2147483647
EVENTS_PER_DEVICE = 2_000


def fleet_events(ctx, devices):
    """The fleet's events from the fixed seed: (device int64, date float64 seconds, level
    float64), in arrival order."""
    rng = ctx.rng()
    n = devices * EVENTS_PER_DEVICE
    gaps = np.maximum(30.0, np.floor(rng.exponential(600.0, size=(devices, EVENTS_PER_DEVICE))))
    silent = rng.random((devices, EVENTS_PER_DEVICE)) < 0.01
    gaps += silent * np.floor(rng.uniform(3600.0, 4 * 3600.0, size=(devices, EVENTS_PER_DEVICE)))
    gaps[:, 0] = np.floor(rng.uniform(0.0, 600.0, size=devices))
    dates = 788_918_400.0 + np.cumsum(gaps, axis=1)  # from 2026-01-01 on
    drain = rng.uniform(1.5, 7.0, size=(devices, 1))
    used = gaps / 3600.0 * drain * rng.uniform(0.4, 1.6, size=gaps.shape)
    levels = 100.0 - np.round(np.cumsum(used, axis=1) % 90.0)
    device = np.repeat(np.arange(devices, dtype=np.int64), EVENTS_PER_DEVICE)
    dates = dates.reshape(n)
    levels = levels.reshape(n)
    arrival = np.argsort(dates + rng.uniform(0.0, 120.0, size=n), kind="stable")
    return device[arrival], dates[arrival], levels[arrival]


def _round_half_away(x):
    return np.where(x < 0, -np.floor(-x + 0.5), np.floor(x + 0.5))


def _bon(rate):
    """The linear BON score of 32-bit rates, in 32-bit arithmetic as the library scores."""
    t = (rate - MAX_DECAY) / (MIN_DECAY - MAX_DECAY)
    s = t * np.float32(99.0) + np.float32(1.0)
    with np.errstate(invalid="ignore"):
        score = _round_half_away(s.astype(np.float64))
    score = np.where(MIN_DECAY < rate, 101.0, np.where(MAX_DECAY >= rate, 1.0, score))
    return np.where(np.isnan(rate), INVALID_BON, score).astype(np.int64)


def _results(counts, head, tail, last3, first_dates):
    """The per-device answers from the bucket counts, the first and last filled levels, the last
    three filled levels (newest first) and the first dates; all devices have 3 or more buckets."""
    span = (first_dates + (counts - 1) * PERIOD) - first_dates
    rate = ((tail - head) / (span / 3600.0)).astype(np.float32)
    forecast = 0.0 + FILTER[0] * last3[0]
    forecast = forecast + FILTER[1] * last3[1]
    forecast = forecast + FILTER[2] * last3[2]
    return {"buckets": counts.astype(np.int64), "rate": rate.astype(np.float64), "bon": _bon(rate),
            "forecast_date": (first_dates + (counts - 1) * PERIOD) + PERIOD,
            "forecast_level": forecast}


def numpy_pipeline(device, dates, levels, devices):
    order = np.lexsort((dates, device))
    device, dates, levels = device[order], dates[order], levels[order]
    per_device = np.bincount(device, minlength=devices)
    ends = np.cumsum(per_device)
    starts = ends - per_device
    first, last = dates[starts], dates[ends - 1]
    counts = (_round_half_away(((last - PERIOD) - first) / PERIOD) + 1.0).astype(np.int64)
    bucket = np.floor((dates - first[device]) / PERIOD).astype(np.int64)
    grid_starts = np.concatenate([[0], np.cumsum(counts)[:-1]])
    keep = bucket < counts[device]
    slot = (grid_starts[device] + bucket)[keep]
    taken = np.ones(slot.size, dtype=bool)
    taken[1:] = slot[1:] != slot[:-1]  # the first event of each bucket
    grid = np.full(int(counts.sum()), np.nan)
    grid[slot[taken]] = levels[keep][taken]
    # Every device's first bucket holds its first event, so a fill over the whole grid never
    # carries a level from one device into the next.
    present = np.where(np.isnan(grid), 0, np.arange(grid.size))
    grid = grid[np.maximum.accumulate(present)]
    tail_at = grid_starts + counts - 1
    return _results(counts, grid[grid_starts], grid[tail_at],
                    (grid[tail_at], grid[tail_at - 1], grid[tail_at - 2]), first)


def pandas_pipeline(frame):
    frame = frame.sort_values(["device", "creationDate"], kind="stable")
    per_device = frame.groupby("device", sort=True)["creationDate"]
    first = per_device.transform("first")
    last = per_device.transform("last")
    period = pd.Timedelta(seconds=PERIOD)
    counts = pd.Series(_round_half_away(((last - period) - first) / period) + 1.0,
                       index=frame.index)
    bucket = (frame["creationDate"] - first) // period
    events = pd.DataFrame({"device": frame["device"], "bucket": bucket,
                           "level": frame["batteryLevel"]})[bucket < counts]
    firsts = events.groupby(["device", "bucket"], sort=False)["level"].first()
    per_count = counts.groupby(frame["device"]).first()
    grid_counts = per_count.to_numpy().astype(np.int64)
    grid_starts = np.repeat(np.cumsum(grid_counts) - grid_counts, grid_counts)
    grid_index = pd.MultiIndex.from_arrays([
        np.repeat(per_count.index.to_numpy(), grid_counts),
        np.arange(grid_starts.size) - grid_starts], names=["device", "bucket"])
    filled = firsts.reindex(grid_index).groupby(level="device").ffill()
    by_device = filled.groupby(level="device")
    seconds = (per_device.first().astype("int64") // 1_000_000_000).astype("float64")
    return _results(per_count.to_numpy(), by_device.nth(0).to_numpy(),
                    by_device.nth(-1).to_numpy(),
                    (by_device.nth(-1).to_numpy(), by_device.nth(-2).to_numpy(),
                     by_device.nth(-3).to_numpy()),
                    seconds.to_numpy() - REFERENCE_UNIX)


REFERENCE_UNIX = 978_307_200.0  # 2001-01-01 00:00:00 UTC, where the library's seconds start

_P = f"CAST({PERIOD} AS DOUBLE)"

DUCKDB_SQL = f"""
CREATE OR REPLACE TEMP TABLE fleet_result AS
WITH ev AS (
  SELECT device, date, level,
         row_number() OVER (PARTITION BY device ORDER BY date, arrival) AS k
  FROM events),
{_duckdb.bucket_fill_ctes("ev", "date", "k", _P, extent_from="events")},
ends AS (
  SELECT device,
         arg_min(lvl, b) AS head,
         max(CASE WHEN b = n - 1 THEN lvl END) AS l0,
         max(CASE WHEN b = n - 2 THEN lvl END) AS l1,
         max(CASE WHEN b = n - 3 THEN lvl END) AS l2
  FROM filled GROUP BY device),
rated AS (
  SELECT x.device, x.n, x.t0, e.l0, e.l1, e.l2,
         CAST((e.l0 - e.head) / (((x.t0 + (x.n - 1) * {_P}) - x.t0) / CAST(3600 AS DOUBLE)) AS FLOAT) AS rate
  FROM ext x JOIN ends e USING (device))
SELECT device, n AS buckets, rate,
       CASE WHEN isnan(rate) THEN {INVALID_BON}
            WHEN CAST({MIN_DECAY} AS FLOAT) < rate THEN 101
            WHEN CAST({MAX_DECAY} AS FLOAT) >= rate THEN 1
            ELSE CAST(round(CAST((rate - CAST({MAX_DECAY} AS FLOAT))
                                 / CAST({MIN_DECAY - MAX_DECAY} AS FLOAT) AS FLOAT)
                            * CAST(99 AS FLOAT) + CAST(1 AS FLOAT)) AS BIGINT) END AS bon,
       (x_date + {_P}) AS forecast_date,
       ((CAST(0 AS DOUBLE) + CAST({FILTER[0]} AS DOUBLE) * l0) + CAST({FILTER[1]} AS DOUBLE) * l1)
        + CAST({FILTER[2]} AS DOUBLE) * l2 AS forecast_level
FROM (SELECT *, t0 + (n - 1) * {_P} AS x_date FROM rated)
ORDER BY device
"""


def _duckdb_results(ctx, device, dates, levels, threads):
    """DuckDB over the events in a table: the statement makes a table of the answers, timed;
    the answers are then written out for the check."""
    import pathlib
    import tempfile
    with tempfile.TemporaryDirectory(prefix="mirl-fleet-duck-") as folder:
        out = pathlib.Path(folder, "result.csv")
        report = _duckdb.run(
            ctx, DUCKDB_SQL,
            tables={"events": {"device": device, "date": dates, "level": levels,
                               "arrival": np.arange(device.size, dtype=np.int64)}},
            after=[f"COPY fleet_result TO '{out}' (FORMAT csv, HEADER)"], threads=threads)
        # The 32-bit rate is written in its shortest form and read back as 32 bits, exactly.
        frame = pd.read_csv(out, dtype={"rate": np.float32})
    answers = {"buckets": frame["buckets"].to_numpy(np.int64),
               "rate": frame["rate"].to_numpy(np.float32).astype(np.float64), "bon": frame["bon"].to_numpy(np.int64),
               "forecast_date": frame["forecast_date"].to_numpy(np.float64),
               "forecast_level": frame["forecast_level"].to_numpy(np.float64)}
    return report, answers


# What the product answers as the hand-composed pipeline and the peers do: its forecast reads the
# series extended to the newest event, theirs the last whole bucket.
PRODUCT_COLUMNS = ("buckets", "rate", "bon")


def _check(ours, theirs, who, names=None):
    for name, values in ours.items():
        if names is None or name in names:
            check_equal(values, theirs[name], f"fleet pipeline {name}: mirl against {who}")


SMALL_DEVICES = 300_000
SMALL_EVENTS = 2


def small_fleet_events(ctx, devices):
    """Many devices of two events each (an hour apart, draining), interleaved at random: the
    per-device bookkeeping, not the events, is the work."""
    rng = ctx.rng()
    first = 788_918_400.0 + np.floor(rng.uniform(0.0, 86_400.0, size=devices))
    dates = np.stack([first, first + 3600.0], axis=1).reshape(devices * SMALL_EVENTS)
    levels = np.stack([np.full(devices, 90.0), 90.0 - np.floor(rng.uniform(1.0, 20.0, devices))],
                      axis=1).reshape(devices * SMALL_EVENTS)
    device = np.repeat(np.arange(devices, dtype=np.int64), SMALL_EVENTS)
    arrival = rng.permutation(device.size)
    return device[arrival], dates[arrival], levels[arrival]


def small_fleet_row(ctx):
    """The product over 300,000 devices of 2 events (--quick: 30,000), best of 5 runs, on 1 thread
    and on every core; the answers must not depend on the thread count. No peer: the row holds
    the thread counts against each other, since more threads must never be slower."""
    devices = SMALL_DEVICES // 10 if ctx.quick else SMALL_DEVICES
    device, dates, levels = small_fleet_events(ctx, devices)
    inputs = {"device": device, "date": dates, "level": levels}
    cores = os.cpu_count() or 1
    best = {}
    answers = {}
    for threads in ("1", "8", "all"):
        if threads == "8" and cores <= 8:
            continue
        runs = [ctx.run_mirl(f"fleet.pipeline.{threads}", inputs, repeats=1) for _ in range(5)]
        best[threads] = min(seconds for seconds, _ in runs)
        answers[threads] = runs[0][1]
    for threads, outputs in answers.items():
        _check(answers["1"], outputs, f"mirl on {threads} threads, small devices")
    size = device.size
    scaling = ", ".join(f"{t} thr {best['1'] / s:.2f}x" for t, s in best.items() if t != "1")
    return Row(f"fleet pipeline, {devices:,} devices of {SMALL_EVENTS}, 1 thr", size,
               best["1"] / size, {f"mirl {t} thr": s / size for t, s in best.items() if t != "1"},
               note=f"best of 5 runs; against 1 thread: {scaling}")


def rows(ctx):
    return pipeline_rows(ctx) + [small_fleet_row(ctx)]


def pipeline_rows(ctx):
    devices = 250 if ctx.quick else 10_000
    device, dates, levels = fleet_events(ctx, devices)
    size = device.size
    inputs = {"device": device, "date": dates, "level": levels}
    cores = os.cpu_count() or 1
    mirl = {}
    # --quick measures one thread and every core only.
    for threads in ("1", "all") if ctx.quick else ("1", "2", "4", "8", "all"):
        if threads != "all" and int(threads) >= cores:
            continue
        seconds, outputs = ctx.run_mirl(f"fleet.pipeline.{threads}", inputs)
        mirl[threads] = seconds
        if threads == "1":
            ours = outputs
        else:
            _check(ours, outputs, f"mirl on {threads} threads")

    # The same work composed by hand from the kernels, over the bench's own partition.
    kernels = {}
    grouping = {}
    for threads in ("1", "all"):
        if threads in mirl:
            kernels[threads], outputs = ctx.run_mirl(f"fleet.kernels.{threads}", inputs)
            _check(ours, outputs, f"the kernels by hand on {threads} threads", PRODUCT_COLUMNS)
            if threads == "1":
                by_hand = outputs
            else:
                _check(by_hand, outputs, f"the kernels by hand on {threads} threads")
            grouping[threads] = ctx.run_mirl(f"fleet.grouping.{threads}", inputs)[0]

    # The machine's limit at each thread count: a plain copy of the same events (24 bytes each)
    # into new memory on as many threads; the pipeline reads them and writes a partition of
    # nearly their size, so it scales no better than this copy does.
    copy = {threads: ctx.run_mirl(f"fleet.copy.{threads}", inputs)[0] for threads in mirl}

    # The bench's partition of the events (17 bytes each) is offered huge pages; without them:
    small_pages = {threads: ctx.run_mirl(f"fleet.kernels.{threads}", inputs,
                                         env={"MIRL_COMPARE_NO_HUGE_PAGES": "1"})[0]
                   for threads in ("1", "all") if threads in mirl and not ctx.quick}

    # The peers against the pipeline by hand, all of whose columns they compute.
    theirs = numpy_pipeline(device, dates, levels, devices)
    _check(by_hand, theirs, "numpy")
    numpy_seconds = ctx.time_peer(lambda: numpy_pipeline(device, dates, levels, devices))

    frame = pd.DataFrame({
        "device": device,
        "creationDate": ((dates.astype(np.int64) + int(REFERENCE_UNIX)) * 1_000_000_000)
                        .view("datetime64[ns]"),
        "batteryLevel": levels})
    _check(by_hand, pandas_pipeline(frame), "pandas")
    pandas_seconds = ctx.time_peer(lambda: pandas_pipeline(frame))

    peers = {"pandas groupby, 1 thr": pandas_seconds / size,
             "numpy whole fleet, 1 thr": numpy_seconds / size}
    if _duckdb.available():
        for threads in (1, cores):
            report, answers = _duckdb_results(ctx, device, dates, levels, threads)
            _check(by_hand, answers, f"DuckDB on {threads} threads")
            peers[f"DuckDB {report['version']}, {threads} thr"] = report["median_s"] / size

    scaling = ", ".join(f"{t} thr {mirl['1'] / s:.1f}x" for t, s in mirl.items() if t != "1")
    copy_scaling = ", ".join(f"{t} thr {copy['1'] / s:.1f}x" for t, s in copy.items() if t != "1")
    def pages(threads):
        hand = (f"of which the library's grouping {grouping[threads] / size * 1e9:.3g} ns; "
                f"the kernels by hand over the bench's partition "
                f"{kernels[threads] / size * 1e9:.3g} ns" if threads in kernels else "")
        if threads not in small_pages:
            return hand
        return "; ".join(filter(None, [hand, f"by hand without huge pages (transparent huge "
                                             f"pages madvise) {small_pages[threads] / size * 1e9:.3g} ns"]))

    out = [Row(f"fleet pipeline, {devices:,} devices, 1 thr", size, mirl["1"] / size, peers,
               limit=("copy 1 thr", copy["1"] / size),
               note="; ".join(filter(None, [
                   f"scaling against 1 thread: {scaling}" if scaling else "",
                   f"a plain copy of the events scales {copy_scaling}" if copy_scaling else "",
                   pages("1")])))]
    if "all" in mirl:
        out.append(Row(f"fleet pipeline, {devices:,} devices, {cores} thr", size,
                       mirl["all"] / size, peers, limit=(f"copy {cores} thr", copy["all"] / size),
                       note=pages("all")))
    if ctx.quick:
        out[-1].note = "; ".join(filter(None, [out[-1].note, "--quick: 1 and all threads only"]))
    return out
