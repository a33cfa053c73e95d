"""Reporting: CSV text of a 1,000,000-row bucketed table against pandas `to_csv` and DuckDB's
`COPY … TO` CSV writer, each writing the very same text (checked)."""

import os
import pathlib
import tempfile

import numpy as np
import pandas as pd

from . import _duckdb
from .common import Row

REFERENCE = np.datetime64("2001-01-01T00:00:00", "ns")
DATE_FORMAT = "%Y-%m-%d %H:%M:%S +0000"
# DuckDB's own form of the same text: its dates from the reference instant, its numbers through
# printf's %.16g, and the NaN word.
DUCKDB_TEXT = f"""SELECT strftime(make_timestamp(CAST((creationDate + 978307200) * 1e6 AS BIGINT)),
                                '{DATE_FORMAT}') AS creationDate,
                       CASE WHEN isnan(batteryLevel) THEN 'nan'
                            ELSE printf('%.16g', batteryLevel) END AS batteryLevel
                FROM bucketed"""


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
    if not _duckdb.available():
        return {}
    out = _scratch_file()
    peers = {}
    try:
        for threads in (1, _duckdb.all_cores()):
            report = _duckdb.run(
                ctx, f"COPY ({DUCKDB_TEXT}) TO '{out}' (FORMAT csv, HEADER)",
                tables={"bucketed": {"creationDate": seconds, "batteryLevel": levels}},
                threads=threads)
            written = out.read_bytes()
            if written != expected:
                raise SystemExit(f"compare: DuckDB's CSV text differs from mirl's "
                                 f"({len(written)} against {len(expected)} bytes)")
            peers[f"DuckDB COPY, {threads} thr"] = report["median_s"] / size
    finally:
        out.unlink(missing_ok=True)
    return peers


def rows(ctx):
    size = 1_000_000  # the size mirl_bench measures toCSV at
    result = []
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
        note = ("same text on every side, checked; DuckDB writes to a file in /dev/shm, "
                "mirl and pandas into memory") if not fractional else ""
        result.append(Row(f"toCSV: bucketed table, {levels_kind}", size, table_time / size,
                          peers, note=note))
        result.append(Row(f"typed bucketed CSV, {levels_kind}", size, kernel_time / size,
                          {"pandas to_csv": pandas_time / size}))
    return result
