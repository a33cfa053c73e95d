"""DuckDB as a peer of bench/compare, for any row module: npm's @duckdb/node-api (pinned in
bench/duckdb/package.json and its lock file), run from node by bench/duckdb/run.mjs.

Inputs are handed over as raw little-endian columns and loaded into DuckDB tables before the
clock starts, since reading is not the work compared; only the statement is timed, inside node,
as the median of the same number of repeats as the mirl side. Never needed by the tests.

    from . import _duckdb
    seconds = _duckdb.time_statement(
        ctx, "COPY t TO '/dev/shm/out.csv'", tables={"t": {"x": x}}, threads=_duckdb.all_cores())
"""

import json
import os
import pathlib
import shutil
import subprocess
import tempfile

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent.parent / "duckdb"
_installed = None


def all_cores() -> int:
    return os.cpu_count() or 1


def available() -> bool:
    """Installs the pinned package into bench/duckdb/node_modules when missing (`npm ci`); answers
    False, once told on stderr, when node or npm is missing or the install fails."""
    global _installed
    if _installed is None:
        _installed = _install()
    return _installed


def _install() -> bool:
    if shutil.which("node") is None or shutil.which("npm") is None:
        print("compare: node and npm are missing; DuckDB rows are skipped", flush=True)
        return False
    if (HERE / "node_modules" / "@duckdb" / "node-api").is_dir():
        return True
    result = subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"],
                            cwd=HERE, capture_output=True, text=True)
    if result.returncode != 0:
        print(f"compare: npm ci in {HERE} failed; DuckDB rows are skipped\n{result.stderr}",
              flush=True)
        return False
    return True


def _column_type(values: np.ndarray) -> str:
    if values.dtype == np.int64:
        return "BIGINT"
    if values.dtype == np.float64:
        return "DOUBLE"
    raise TypeError(f"DuckDB columns are float64 or int64, not {values.dtype}")


def run(ctx, statement: str, *, tables: dict | None = None, setup=(), after=(), threads: int = 1,
        repeats: int | None = None) -> dict:
    """Loads `tables` ({table: {column: numpy array}}), runs the `setup` statements, times
    `statement` over the repeats on `threads` threads, then runs `after`. Answers
    {"median_s", "min_s", "version"}."""
    with tempfile.TemporaryDirectory(prefix="mirl-duckdb-") as folder:
        job_tables = []
        for table, columns in (tables or {}).items():
            job_columns = []
            for name, values in columns.items():
                path = pathlib.Path(folder, f"{table}.{name}.bin")
                values = np.ascontiguousarray(values)
                kind = _column_type(values)
                values.tofile(path)
                job_columns.append({"name": name, "type": kind, "file": str(path)})
            job_tables.append({"name": table, "columns": job_columns})
        job = {"threads": threads, "repeats": repeats or ctx.repeats, "tables": job_tables,
               "setup": list(setup), "statement": statement, "after": list(after)}
        job_path = pathlib.Path(folder, "job.json")
        job_path.write_text(json.dumps(job))
        result = subprocess.run(["node", str(HERE / "run.mjs"), str(job_path)], cwd=HERE,
                                check=True, capture_output=True, text=True)
        return json.loads(result.stdout.strip().splitlines()[-1])


def time_statement(ctx, statement: str, **options) -> float:
    """The median seconds of `statement`, as `run` measures it."""
    return run(ctx, statement, **options)["median_s"]


def bucket_fill_ctes(source: str, date: str, first_by: str, period: str,
                     extent_from: str | None = None) -> str:
    """The bucketing every fleet peer in SQL shares, as common table expressions after a WITH:
    over `source` (columns device, `date`, level), `ext` (each device's first date t0 and its
    bucket count n, rounded half away from zero as the library's sequence is), `firsts` (the
    level of each bucket's first event, the first by `first_by`), `grid` (every bucket b < n of
    each device) and `filled` (each bucket's level carried forward, with its device's n).
    `period` is the period as an SQL expression; `extent_from` a relation with the same devices
    and dates to take the extents from (the source itself when not given)."""
    return f"""ext AS (
  SELECT device, min({date}) AS t0,
         CAST(CASE WHEN ((max({date}) - {period}) - min({date})) / {period} < 0
                   THEN -floor(-((max({date}) - {period}) - min({date})) / {period} + 0.5)
                   ELSE floor(((max({date}) - {period}) - min({date})) / {period} + 0.5) END
              AS BIGINT) + 1 AS n
  FROM {extent_from or source} GROUP BY device),
firsts AS (
  SELECT e.device, CAST(floor((e.{date} - x.t0) / {period}) AS BIGINT) AS b,
         arg_min(e.level, e.{first_by}) AS level
  FROM {source} e JOIN ext x USING (device)
  WHERE floor((e.{date} - x.t0) / {period}) < x.n
  GROUP BY ALL),
grid AS (SELECT device, unnest(range(n)) AS b, n FROM ext WHERE n > 0),
filled AS (
  SELECT g.device, g.b, g.n,
         last_value(f.level IGNORE NULLS) OVER (
           PARTITION BY g.device ORDER BY g.b ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS lvl
  FROM grid g LEFT JOIN firsts f USING (device, b))"""
