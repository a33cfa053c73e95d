"""The discharge rate of `mirl score` end to end: the generated fleet CSV of the score row
(10,000 devices x 2,000 events, 20,000,000 events; --quick: 250 devices) read, each device's
measured events ordered by date (of the events at one instant, the first in the file), split into discharge and charge
sessions under a hysteresis of 2 level points (a reversal counts once the level moves that far
against the running extreme; a peak's first and last events bound the time at it, so time on the
charger at full and a rise across a silence, an offline charge, belong to no discharge), and the
level lost in the qualifying discharge sessions (2 points or more over 1 h or longer, or 10
points or more over 6 minutes or longer) divided by
their hours. The tool on all cores and on one thread; DuckDB on one thread and on all cores, in
SQL over its read_csv: the running state of the split is one `list_reduce` over each device's
events, ordered, folded into a struct (the window functions alone cannot carry an extreme that a
reversal resets). The rates are checked equal.

Beside it, the lead of the score row (the span slope, DuckDB's SQL of the tool row) on the same
file in the same run, and, when MIRL_COMPARE_BEFORE names the tool built before discharge
sessions, `mirl score` by that tool and by this one on the same file: the share sessions and
their columns add."""

import json
import os
import subprocess

import numpy as np
import pandas as pd

from . import _duckdb, tool
from .common import Row, check_equal

HYSTERESIS = 2.0
MIN_HOURS = 1.0
MIN_DROP = 2.0
# A discharge that loses this many points counts however short, once its ends lie this far apart.
DEEP_DROP = 10.0
DEEP_MIN_HOURS = 0.1


def _counts(hours, drop):
    """Whether a discharge of `hours` losing `drop` counts: long and deep enough, or deep."""
    return (f"{drop} >= {MIN_DROP} AND ({hours} >= {MIN_HOURS} "
            f"OR ({drop} >= {DEEP_DROP} AND {hours} >= {DEEP_MIN_HOURS}))")


def _fold_sql(h=HYSTERESIS):
    """The lambda of the split after the first reversal: the state (the direction, 1 falling or
    -1 rising; the running extreme as E = -direction x level, so that one comparison serves
    both directions; the dates of its first and last events; the session's start; the
    qualifying drop, hours and count) folded over one event x at a time."""
    z = "(-acc.dir * x.v)"
    brk = f"({z} <= acc.E - {h})"
    ext = "(-acc.dir * acc.E)"
    hours = "((acc.firstT - acc.startT) / 3600.0)"
    qual = f"({brk} AND acc.dir = 1 AND {_counts(hours, f'abs({ext} - acc.startV)')})"
    return f"""lambda acc, x: {{
  'dir': CASE WHEN {brk} THEN -acc.dir ELSE acc.dir END,
  'E': CASE WHEN {brk} THEN acc.dir * x.v ELSE greatest(acc.E, {z}) END,
  'firstT': CASE WHEN {brk} OR {z} > acc.E THEN x.t ELSE acc.firstT END,
  'lastT': CASE WHEN {brk} OR {z} >= acc.E THEN x.t ELSE acc.lastT END,
  'startT': CASE WHEN {brk} THEN acc.lastT ELSE acc.startT END,
  'startV': CASE WHEN {brk} THEN {ext} ELSE acc.startV END,
  'drop': acc.drop + CASE WHEN {qual} THEN acc.startV - {ext} ELSE CAST(0 AS DOUBLE) END,
  'hrs': acc.hrs + CASE WHEN {qual} THEN {hours} ELSE CAST(0 AS DOUBLE) END,
  'cnt': acc.cnt + CASE WHEN {qual} THEN 1 ELSE 0 END}}"""


# Until the first reversal both extremes are running ones: window functions find it, and the
# fold starts there, at the last event at the extreme it turned from.
DUCKDB_SQL = """
WITH ev AS (
  SELECT device, epoch(creationDate) - {reference} AS t, batteryLevel AS v,
         row_number() OVER () AS n FROM {source}),
-- Of the events at one instant the first in the file counts.
firsts AS (
  SELECT device, t, arg_min(v, n) AS v, min(n) AS n FROM ev WHERE NOT isnan(v)
  GROUP BY device, t),
ranked AS (
  SELECT device, t, v, row_number() OVER w AS k, max(v) OVER w AS rmax, min(v) OVER w AS rmin
  FROM firsts
  WINDOW w AS (PARTITION BY device ORDER BY t ROWS UNBOUNDED PRECEDING)),
turns AS (
  SELECT device, min(k) AS k0, arg_min(t, k) AS t0, arg_min(v, k) AS v0,
         arg_min(CASE WHEN v <= rmax - {h} THEN 1.0 ELSE -1.0 END, k) AS dir,
         arg_min(CASE WHEN v <= rmax - {h} THEN rmax ELSE rmin END, k) AS turnedFrom
  FROM ranked WHERE v <= rmax - {h} OR v >= rmin + {h} GROUP BY device),
heads AS (
  SELECT r.device,
         {{'dir': u.dir, 'E': -u.dir * u.v0, 'firstT': u.t0, 'lastT': u.t0,
          'startT': arg_max(r.t, r.k) FILTER (WHERE r.k <= u.k0 AND r.v = u.turnedFrom),
          'startV': u.turnedFrom, 'drop': CAST(0 AS DOUBLE), 'hrs': CAST(0 AS DOUBLE),
          'cnt': 0}} AS head,
         list({{'t': r.t, 'v': r.v}} ORDER BY r.k) FILTER (WHERE r.k > u.k0) AS rest
  FROM ranked r JOIN turns u USING (device)
  GROUP BY r.device, u.k0, u.dir, u.turnedFrom, u.t0, u.v0),
folded AS (
  SELECT device, list_reduce(coalesce(rest, []), FOLD, head) AS s FROM heads),
closed AS (
  -- The session still open at the newest event.
  SELECT device, s.drop + CASE WHEN q THEN s.startV + s.E ELSE 0.0 END AS drop,
         s.hrs + CASE WHEN q THEN (s.firstT - s.startT) / 3600.0 ELSE 0.0 END AS hrs,
         s.cnt + CASE WHEN q THEN 1 ELSE 0 END AS cnt
  FROM (SELECT device, s, s.dir = 1 AND CLOSING AS q FROM folded))
SELECT d.device, CASE WHEN cnt > 0 AND hrs > 0 THEN drop / hrs END AS rate
FROM (SELECT DISTINCT device FROM ev) d LEFT JOIN closed USING (device)
"""


def _sql(path):
    # The struct literals hold braces: they go in after the format.
    # The score row's read of the same file, so that both leads stand on one read.
    return (DUCKDB_SQL.format(source=tool.TEXT_READ.format(path=path), reference=tool.REFERENCE,
                              h=HYSTERESIS,
                              min_hours=MIN_HOURS, min_drop=MIN_DROP)
            .replace("FOLD", _fold_sql())
            .replace("CLOSING", _counts("((s.firstT - s.startT) / 3600.0)", "abs(-s.E - s.startV)")))


def _duckdb_rates(ctx, path, out, threads, repeats):
    """Times the COPY of the rates inside node; answers (median seconds, version)."""
    statement = f"COPY ({_sql(path)}) TO '{out}' (FORMAT csv, HEADER)"
    job = {"threads": threads, "repeats": repeats, "tables": [], "setup": [],
           "statement": statement, "after": []}
    job_path = out.parent / f"duckdb-sessions-{threads}.json"
    job_path.write_text(json.dumps(job))
    report = json.loads(subprocess.run(
        ["node", str(_duckdb.HERE / "run.mjs"), str(job_path)], cwd=_duckdb.HERE, check=True,
        capture_output=True, text=True).stdout.strip().splitlines()[-1])
    return report["median_s"], report["version"]


def _discharge_rates(path, names):
    """The tool's discharge rates by device (the 32-bit rate the drain score comes from)."""
    frame = pd.read_csv(path, na_values=["NA"])
    rates = frame["dischargeRatePerHour"].astype("float32")
    by_name = dict(zip(frame["device"], rates))
    return np.array([by_name[name] for name in names], dtype=np.float32)


def _score_command(program, fleet, out, jobs):
    return [str(program), "score", str(fleet), "--device-column", "device", "--jobs", str(jobs),
            "--progress", "never", "-o", str(out)]


def _score_seconds(ctx, programs, fleet, scratch, jobs):
    """The median seconds of `mirl score` by each program, their runs taken in turn so that a
    change in the machine's load meets them alike."""
    runs = [[] for _ in programs]
    for _ in range(ctx.repeats):
        for i, program in enumerate(programs):
            command = _score_command(program, fleet, scratch / f"score-{i}.csv", jobs)
            runs[i].append(tool._run_measured(command)[0])
    return [tool._median(r) for r in runs]


def rows(ctx):
    program = ctx.build_dir / "tools" / "mirl" / "mirl"
    if not program.exists():
        raise SystemExit(f"compare: {program} is missing; build the release preset first")
    if not _duckdb.available():
        # Its only peer is DuckDB: without node and npm (a CI machine reaches no npm registry)
        # the row is left out, as every DuckDB row is.
        print("compare: the discharge-rate row needs DuckDB (node and npm); skipped", flush=True)
        return []
    devices = 250 if ctx.quick else 10_000
    per_device = 2_000
    size = devices * per_device
    cores = os.cpu_count() or 1
    scratch = tool._scratch()
    try:
        fleet = scratch / "fleet.csv"
        subprocess.run([str(program), "sample", "--devices", str(devices), "--events",
                        str(per_device), "--seed", "20261222", "-o", str(fleet)], check=True)
        fleet.read_bytes()  # in the page cache for every side alike
        megabytes = fleet.stat().st_size / 1e6
        before = os.environ.get("MIRL_COMPARE_BEFORE")
        programs = [program] + ([before] if before else [])
        mirl, old = {}, {}
        for jobs in (cores, 1):
            seconds = _score_seconds(ctx, programs, fleet, scratch, jobs)
            mirl[jobs] = seconds[0]
            if before:
                old[jobs] = seconds[1]
        ours_out = scratch / "score-0.csv"
        names = list(pd.read_csv(ours_out)["device"])
        ours = _discharge_rates(ours_out, names)

        duck = {}
        span = {}
        duck_out = scratch / "duck.csv"
        for threads in (cores, 1):
            # DuckDB takes minutes for the full fleet on one thread: one run there.
            repeats = ctx.repeats if threads > 1 or ctx.quick else 1
            seconds, version = _duckdb_rates(ctx, fleet, duck_out, threads, repeats)
            frame = pd.read_csv(duck_out, na_values=[""])
            by_name = dict(zip(frame["device"], frame["rate"]))
            theirs = np.array([by_name[name] for name in names], dtype=np.float32)
            # The tool writes 7 significant digits of the rate.
            check_equal(ours, theirs, f"discharge rates against DuckDB {threads} thr", rtol=1e-6)
            duck[threads] = (seconds, version)
            # The score row's peer on the same file: its lead beside this one.
            span[threads] = tool._duckdb_run(ctx, fleet, tool.TEXT_READ, scratch / "span.csv",
                                             threads)[0]

        added = ""
        if before:
            added = "; `mirl score` before sessions " + ", ".join(
                f"{jobs} thr {old[jobs] / size * 1e9:.3g} ns, after "
                f"{mirl[jobs] / size * 1e9:.3g} ns ({(mirl[jobs] / old[jobs] - 1) * 100:+.1f} %)"
                for jobs in (cores, 1))

        out = []
        for jobs in (cores, 1):
            peers = {f"DuckDB {v}, {t} thr": s / size for t, (s, v) in duck.items()}
            leads = ", ".join(
                f"DuckDB {t} thr: {duck[t][0] / mirl[jobs]:.3g}x here, {span[t] / mirl[jobs]:.3g}x "
                f"for the score row's span rate" for t in duck)
            out.append(Row(
                work=f"discharge rate, fleet CSV ({megabytes:.0f} MB), {jobs} thr", size=size,
                mirl=mirl[jobs] / size, peers=peers,
                note=f"mirl's lead over {leads}" + (added if jobs == cores else "") +
                ("" if ctx.quick else "; DuckDB on 1 thread: one run")))
        return out
    finally:
        for path in scratch.iterdir():
            path.unlink()
        scratch.rmdir()
