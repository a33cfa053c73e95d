"""Row tables: building from columns and reading one column, against pandas, and the read against
a strided read of the same table's memory (the same row pointers, the same cells, without the row
logic). Both mirl rows run in mirl_compare beside their limit: a table of 1,000,000 rows of
"creationDate" dates and "batteryLevel" integers, results allocated and freed in the timed work."""

import numpy as np
import pandas as pd

from .common import Row, check_equal


def rows(ctx):
    size = 1_000_000  # the size mirl_bench measures these at
    reference = np.datetime64("2001-01-01T00:00:00", "ns")
    dates = reference + np.arange(size, dtype=np.int64) * np.timedelta64(900, "s")
    levels = 100 - np.arange(size, dtype=np.int64) % 100
    date_list = list(pd.DatetimeIndex(dates))
    level_list = levels.tolist()
    frame = pd.DataFrame({"creationDate": dates, "batteryLevel": levels})

    sized = {"x": np.zeros(size)}  # only its length is read: the task makes the table
    build, built = ctx.run_mirl("table.build", sized)
    small, small_built = ctx.run_mirl("table.build", sized, env={"MIRL_COMPARE_NO_HUGE_PAGES": "1"})
    read, column = ctx.run_mirl("table.read_column", sized)
    strided, copied = ctx.run_mirl("limit.strided_read", sized)
    check_equal(built["y"], levels.astype(np.float64), "table build")
    check_equal(small_built["y"], levels.astype(np.float64), "table build without huge pages")
    check_equal(column["y"], levels.astype(np.float64), "table column read")
    check_equal(copied["y"], levels.astype(np.float64), "strided read")
    build, small, read = build / size, small / size, read / size
    from_arrays = ctx.time_peer(
        lambda: pd.DataFrame({"creationDate": dates, "batteryLevel": levels})) / size
    return [
        Row("table build from two columns", size, build, peers={
            "pandas from numpy arrays": from_arrays,
            "pandas from Python lists": ctx.time_peer(
                lambda: pd.DataFrame({"creationDate": date_list, "batteryLevel": level_list})) / size,
        }),
        Row("table build, no hp", size, small, peers={"pandas from numpy arrays": from_arrays},
            note="the same with the process's transparent huge pages off (the library asks for "
                 "them for its row blocks and pointer lists; pandas does not)"),
        Row("table column read", size, read, limit=("strided", strided / size), peers={
            "pandas .to_numpy() (view)": ctx.time_peer(
                lambda: frame["batteryLevel"].to_numpy()) / size,
            "pandas .to_numpy().copy()": ctx.time_peer(
                lambda: frame["batteryLevel"].to_numpy().copy()) / size,
            "pandas .tolist()": ctx.time_peer(lambda: frame["batteryLevel"].tolist()) / size,
        }, note="pandas hands out its column as a view without copying; its copy is shown too. "
                "strided: the same cells copied through the same row pointers, no row logic"),
    ]
