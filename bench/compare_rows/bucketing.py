"""Bucketing: the first battery level in each 900-second bucket over 10,000,000 irregular events,
against pandas resample().first() and numpy (searchsorted, and a reversed scatter)."""

import numpy as np
import pandas as pd

from .common import Row, check_equal

PERIOD = 900.0


def irregular_events(ctx, size):
    """Gaps of 150 to 430 s and, now and then, a silence of one to eleven hours (mean near 300 s).
    The first event lies on a bucket boundary and the last in the second half of its bucket, so
    that every side lays the same buckets: pandas bins from midnight to the bucket of the last
    event, mirl from the first event over the nearest whole number of periods."""
    rng = ctx.rng()
    gaps = rng.uniform(150.0, 430.0, size)
    silent = rng.random(size) < 0.0005
    gaps[silent] += rng.uniform(3600.0, 40000.0, int(silent.sum()))
    dates = np.concatenate(([0.0], np.cumsum(gaps[:-1])))
    last_bucket = np.floor(dates[-1] / PERIOD) * PERIOD
    if dates[-1] - last_bucket < PERIOD / 2:
        dates[-1] = last_bucket + 0.6 * PERIOD
    levels = (100 - np.arange(size) % 100).astype(np.float64)
    return dates, levels


def numpy_searchsorted(dates, levels):
    buckets = dates[0] + np.arange(int(np.floor((dates[-1] - dates[0]) / PERIOD)) + 1) * PERIOD
    first = np.searchsorted(dates, buckets, side="left")
    inside = first < dates.size
    inside[inside] = dates[first[inside]] < buckets[inside] + PERIOD
    out = np.full(buckets.size, np.nan)
    out[inside] = levels[first[inside]]
    return out


def numpy_scatter(dates, levels):
    bucket = ((dates - dates[0]) // PERIOD).astype(np.int64)
    out = np.full(int(bucket[-1]) + 1, np.nan)
    out[bucket[::-1]] = levels[::-1]  # the last write to a bucket is its first event
    return out


def rows(ctx):
    result = []
    for size in ctx.sizes:
        dates, levels = irregular_events(ctx, size)
        reference = np.datetime64("2001-01-01T00:00:00", "ns")
        index = pd.DatetimeIndex(reference + (dates * 1e9).astype(np.int64).astype("timedelta64[ns]"))
        series = pd.Series(levels, index=index)

        kernel_s, kernel_out = ctx.run_mirl("bucketing.kernel", {"dates": dates, "levels": levels})
        # Both sides over the same calls, more than the default: a mirl task runs in a process of
        # its own, whose first two calls touch memory it has never used, which on these virtual
        # machines costs more than the work itself; pandas runs in this long-lived process.
        calls = 5 if ctx.quick else 9
        table_s, table_out = ctx.run_mirl("bucketing.table", {"dates": dates, "levels": levels},
                                          repeats=calls)
        fresh_s, fresh_out = ctx.run_mirl("bucketing.table", {"dates": dates, "levels": levels},
                                          repeats=calls,
                                          env={"MIRL_COMPARE_NO_BLOCK_REUSE": "1"})
        small_s, small_out = ctx.run_mirl("bucketing.table", {"dates": dates, "levels": levels},
                                          repeats=calls, env={"MIRL_COMPARE_NO_HUGE_PAGES": "1"})
        expected = series.resample("900s").first().to_numpy()
        check_equal(kernel_out["levels"], expected, "bucketing.kernel against pandas")
        check_equal(table_out["levels"], expected, "bucketing.table against pandas")
        check_equal(fresh_out["levels"], expected, "bucketing.table without reuse against pandas")
        check_equal(small_out["levels"], expected, "bucketing.table without huge pages")
        check_equal(numpy_searchsorted(dates, levels), expected, "numpy searchsorted")
        check_equal(numpy_scatter(dates, levels), expected, "numpy scatter")

        pandas_s = ctx.time_peer(lambda: series.resample("900s").first())
        pandas_table_s = ctx.time_peer(lambda: series.resample("900s").first(), repeats=calls)
        peers = {
            "pandas resample().first()": pandas_s / size,
            "numpy searchsorted": ctx.time_peer(lambda: numpy_searchsorted(dates, levels)) / size,
            "numpy reversed scatter": ctx.time_peer(lambda: numpy_scatter(dates, levels)) / size,
        }
        result.append(Row("bucket first level, kernel", size, kernel_s / size, peers,
                          limit=("copy", ctx.limit("copy", size))))
        pandas_table = {"pandas resample().first()": pandas_table_s / size}
        result.append(Row("bucket first level, row table", size, table_s / size, pandas_table,
                          note=f"event rows in, a table of writable rows out; {calls} calls on both "
                               "sides; freed large blocks reused by the library"))
        result.append(Row("  without block reuse", size, fresh_s / size, pandas_table,
                          note="every call faults in new pages"))
        result.append(Row("  without huge pages", size, small_s / size, pandas_table,
                          note="block reuse on, the process's transparent huge pages off (the "
                               "library asks for them; pandas does not)"))
    return result
