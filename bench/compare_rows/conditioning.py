"""Series conditioning: forward fill against pandas' Series.ffill(), differencing against np.diff."""

import numpy as np
import pandas as pd

from .common import Row, check_equal


def levels_with_gaps(rng, size):
    """Levels with 30% NaN in runs: present runs of mean length 7, gaps of mean length 3."""
    runs = size // 5 + 16
    present = rng.geometric(1 / 7, runs)
    gaps = rng.geometric(1 / 3, runs)
    lengths = np.column_stack([present, gaps]).ravel()
    missing = np.repeat(np.tile([False, True], runs), lengths)[:size]
    levels = rng.random(size) * 100
    levels[missing] = np.nan
    return levels


def rows(ctx):
    result = []
    for size in ctx.sizes:
        x = levels_with_gaps(ctx.rng(), size)
        series = pd.Series(x)
        seconds, outputs = ctx.run_mirl("conditioning.copy_huge_pages", {"x": x})
        check_equal(outputs["y"], x, "conditioning.copy_huge_pages")
        huge_copy = ("hp copy", seconds / size)
        plain_copy = ("hp copy: a copy into room offered for huge pages, as the kernels' results are; "
                      f"plain copy (limit.copy): {ctx.limit('copy', size) * 1e9:.3g} ns")

        seconds, outputs = ctx.run_mirl("conditioning.ffill", {"x": x})
        check_equal(outputs["y"], series.ffill().to_numpy(), "conditioning.ffill")
        result.append(Row("forward fill, 30% NaN in runs (kernel)", size, seconds / size, {
            "pandas Series.ffill()": ctx.time_peer(lambda: series.ffill()) / size,
            "numpy maximum.accumulate": ctx.time_peer(lambda: ffill_numpy(x)) / size,
        }, limit=huge_copy, note=plain_copy))

        seconds, outputs = ctx.run_mirl("conditioning.diff", {"x": x})
        check_equal(outputs["y"], np.diff(x), "conditioning.diff")
        result.append(Row("first differences of doubles (kernel)", size, seconds / size, {
            "np.diff": ctx.time_peer(lambda: np.diff(x)) / size,
        }, limit=huge_copy, note=plain_copy))

    size = 10_000_000  # the size mirl_bench measures these at; left out of --quick runs
    if size in ctx.sizes:
        x = levels_with_gaps(ctx.rng(), size)
        series = pd.Series(x)
        result.append(Row("forward fill of a value array", size,
                          ctx.run_bench("BM_ForwardFillValueArray", size), {
                              "pandas Series.ffill()": ctx.time_peer(lambda: series.ffill()) / size,
                          }, note="mirl's value array holds 24-byte values, pandas float64"))
        reference = np.datetime64("2001-01-01T00:00:00", "ns")
        dates = reference + (788918400 + 900 * np.arange(size, dtype=np.int64)
                             + np.arange(size) % 7) * np.timedelta64(1, "s")
        result.append(Row("first differences of dates", size, ctx.run_bench("BM_DiffDates", size), {
            "np.diff on datetime64[ns]": ctx.time_peer(lambda: np.diff(dates)) / size,
        }))
    return result


def ffill_numpy(x):
    """The common numpy idiom for a forward fill: the index of the last present entry."""
    index = np.where(np.isnan(x), 0, np.arange(x.size))
    np.maximum.accumulate(index, out=index)
    return x[index]
