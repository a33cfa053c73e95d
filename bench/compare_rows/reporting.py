"""Reporting: CSV text of a 1,000,000-row bucketed table against pandas `to_csv` and DuckDB's
`COPY … TO` CSV writer, each writing the very same text (checked); number summaries against
numpy."""

import os
import pathlib
import tempfile

import numpy as np
import pandas as pd

from . import _duckdb
from .common import Row, check_equal

REFERENCE = np.datetime64("2001-01-01T00:00:00", "ns")
DATE_FORMAT = "%Y-%m-%d %H:%M:%S +0000"
# DuckDB's best input: its own timestamps (made before the clock starts) beside the levels.
DUCKDB_SETUP = """CREATE TABLE bucketed_ts AS
                  SELECT make_timestamp(CAST((creationDate + 978307200) * 1e6 AS BIGINT))
                             AS creationDate, batteryLevel
                  FROM bucketed"""
# DuckDB's form of the same text: the date format, printf's %.16g and the NaN word.
DUCKDB_TEXT = f"""SELECT strftime(creationDate, '{DATE_FORMAT}') AS creationDate,
                       CASE WHEN isnan(batteryLevel) THEN 'nan'
                            ELSE printf('%.16g', batteryLevel) END AS batteryLevel
                FROM bucketed_ts"""


def _columns(ctx, size, fractional):
    rng = ctx.rng()
    seconds = 8e8 + 900.0 * np.arange(size, dtype=np.float64)
    levels = rng.random(size) * 100.0
    if not fractional:
        levels = np.round(levels)
    levels[rng.random(size) < 0.05] = np.nan
    return seconds, levels


def _scratch_file():
    folder = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()
    return pathlib.Path(folder, f"mirl-compare-{os.getpid()}.csv")


def _duckdb_peers(ctx, seconds, levels, expected: bytes, size: int) -> dict:
    """DuckDB writing the same text, and DuckDB writing its own text forms (round-trip digits,
    "50.0"), whose values are read back and checked instead of its bytes."""
    if not _duckdb.available():
        return {}
    out = _scratch_file()
    tables = {"bucketed": {"creationDate": seconds, "batteryLevel": levels}}
    peers = {}
    try:
        for threads in (1, _duckdb.all_cores()):
            same = _duckdb.run(ctx, f"COPY ({DUCKDB_TEXT}) TO '{out}' (FORMAT csv, HEADER)",
                               tables=tables, setup=[DUCKDB_SETUP], threads=threads)
            written = out.read_bytes()
            if written != expected:
                raise SystemExit(f"compare: DuckDB's CSV text differs from mirl's "
                                 f"({len(written)} against {len(expected)} bytes)")
            peers[f"DuckDB same text, {threads} thr"] = same["median_s"] / size
            if ctx.quick:
                continue  # --quick keeps the like-for-like peer only
            native = _duckdb.run(
                ctx, f"COPY bucketed_ts TO '{out}' (FORMAT csv, HEADER, "
                     f"timestampformat '{DATE_FORMAT}')",
                tables=tables, setup=[DUCKDB_SETUP], threads=threads)
            back = pd.read_csv(out, dtype={"creationDate": str, "batteryLevel": np.float64},
                               float_precision="round_trip")
            dates = pd.to_datetime(back["creationDate"].str[:19]).to_numpy("datetime64[ns]")
            check_equal((dates - REFERENCE).astype(np.int64) // 10**9,
                        np.floor(seconds).astype(np.int64), "DuckDB native dates")
            check_equal(back["batteryLevel"].to_numpy(), levels, "DuckDB native levels")
            peers[f"DuckDB own forms, {threads} thr"] = native["median_s"] / size
    finally:
        out.unlink(missing_ok=True)
    return peers


def _summary_rows(ctx):
    result = []
    for size in ctx.sizes:
        x = ctx.rng().random(size) * 100.0
        outputs = {}
        times = {}
        for task in ("summarize_numbers", "double_summary"):
            times[task], outputs[task] = ctx.run_mirl(f"reporting.{task}", {"x": x})

        def numpy_summary():
            total = x.sum()
            return total, total / x.size, x.argmin(), x.argmax()

        total, avg, least, greatest = numpy_summary()
        for task, out in outputs.items():
            # numpy sums pairwise, mirl in order: the sums agree to rounding, the rest exactly.
            check_equal(out["sums"], [total, avg], f"{task} sums", rtol=1e-12)
            check_equal(out["positions"], [least, greatest], f"{task} positions")
        peers = {"numpy sum, argmin, argmax": ctx.time_peer(numpy_summary) / size}
        limit = ("inorder_add", ctx.limit("inorder_add", size))
        result.append(Row("summary kernel (sum, mean, min, max)", size,
                          times["summarize_numbers"] / size, peers, limit=limit,
                          note="numpy's sum is pairwise and vectorised; mirl adds in order"
                          if size == ctx.sizes[0] else ""))
        result.append(Row("doubleSummary: over number values", size,
                          times["double_summary"] / size, peers, limit=limit))
    return result


def rows(ctx):
    # The size mirl_bench measures toCSV at; --quick writes a fifth of it.
    size = 200_000 if ctx.quick else 1_000_000
    result = _summary_rows(ctx)
    for fractional in (False, True):
        seconds, levels = _columns(ctx, size, fractional)
        inputs = {"dates": seconds, "levels": levels}
        table_time, table_out = ctx.run_mirl("reporting.to_csv", inputs)
        kernel_time, kernel_out = ctx.run_mirl("reporting.bucketed_csv", inputs)
        expected = table_out["csv"]
        if kernel_out["csv"] != expected:
            raise SystemExit("compare: the typed CSV writer and toCSV wrote different texts")

        frame = pd.DataFrame({
            "creationDate": REFERENCE + (seconds * 1e9).astype(np.int64).astype("timedelta64[ns]"),
            "batteryLevel": levels,
        })

        def pandas_csv():
            return frame.to_csv(index=False, date_format=DATE_FORMAT, float_format="%.16g",
                                na_rep="nan")

        text = pandas_csv().encode()
        if text != expected:
            raise SystemExit("compare: pandas' CSV text differs from mirl's")
        pandas_time = ctx.time_peer(pandas_csv, repeats=min(ctx.repeats, 3))
        peers = {"pandas to_csv": pandas_time / size}
        peers.update(_duckdb_peers(ctx, seconds, levels, expected, size))
        levels_kind = "16-digit levels" if fractional else "whole-percent levels"
        note = ("same text on every side, checked byte for byte; DuckDB's own forms (round-trip "
                "digits, 50.0) checked by value; DuckDB writes a file in /dev/shm, mirl and "
                "pandas into memory; results allocated on every side") if not fractional else ""
        result.append(Row(f"toCSV: bucketed table, {levels_kind}", size, table_time / size,
                          peers, note=note))
        result.append(Row(f"typed bucketed CSV, {levels_kind}", size, kernel_time / size,
                          {"pandas to_csv": pandas_time / size}))
    return result
