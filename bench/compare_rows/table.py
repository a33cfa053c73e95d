"""Row tables: building from columns and reading one column, against pandas."""

import numpy as np
import pandas as pd

from .common import Row


def rows(ctx):
    size = 1_000_000  # the size mirl_bench measures these at
    reference = np.datetime64("2001-01-01T00:00:00", "ns")
    dates = reference + np.arange(size, dtype=np.int64) * np.timedelta64(900, "s")
    levels = 100 - np.arange(size, dtype=np.int64) % 100
    date_list = list(pd.DatetimeIndex(dates))
    level_list = levels.tolist()
    frame = pd.DataFrame({"creationDate": dates, "batteryLevel": levels})

    build = ctx.run_bench("BM_BuildTableFromColumnDictionary", size, "per_row")
    read = ctx.run_bench("BM_ReadTableColumn", size, "per_row")
    return [
        Row("table build from two columns", size, build, {
            "pandas from numpy arrays": ctx.time_peer(
                lambda: pd.DataFrame({"creationDate": dates, "batteryLevel": levels})) / size,
            "pandas from Python lists": ctx.time_peer(
                lambda: pd.DataFrame({"creationDate": date_list, "batteryLevel": level_list})) / size,
        }),
        Row("table column read", size, read, {
            "pandas .to_numpy() (view)": ctx.time_peer(
                lambda: frame["batteryLevel"].to_numpy()) / size,
            "pandas .to_numpy().copy()": ctx.time_peer(
                lambda: frame["batteryLevel"].to_numpy().copy()) / size,
            "pandas .tolist()": ctx.time_peer(lambda: frame["batteryLevel"].tolist()) / size,
        }, note="pandas hands out its column as a view without copying; its copy is shown too"),
    ]
