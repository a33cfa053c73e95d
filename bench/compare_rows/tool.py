"""The `mirl score` end to end: a generated fleet CSV (10,000 devices x 2,000 irregular events,
20,000,000 events; --quick: 250 devices) read, ordered, bucketed (900 s), filled and reduced to
one hourly drain rate per device, by the tool on all cores and on one thread, by pandas
(read_csv, groupby per device, bucket, ffill, slope) and by DuckDB (SQL over its read_csv) on
one thread and on all cores. Every side buckets as the library does (buckets start at each
device's own first event, not at multiples of the period) and the rates are checked equal.

Times are wall-clock medians of the same repeats for whole runs: the tool as a process (start,
read, model, write, exit), pandas from read_csv to the rates, DuckDB the one COPY statement. Peak
memory is each process's maximum resident set."""

import json
import os
import pathlib
import subprocess
import tempfile
import time

import numpy as np
import pandas as pd

from . import _duckdb
from .common import Row, check_equal

PERIOD = 900.0
REFERENCE = 978307200  # 2001-01-01 00:00:00 UTC in Unix seconds


def _scratch():
    folder = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()
    return pathlib.Path(tempfile.mkdtemp(prefix="mirl-compare-tool-", dir=folder))


def _run_measured(command, cwd=None):
    """Runs `command`; answers (wall seconds, stdout)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = process.communicate()
    seconds = time.perf_counter() - start
    if process.returncode != 0:
        raise SystemExit(f"compare: {command[0]} failed: {err.decode()[-2000:]}")
    return seconds, out


def _peak_of(command, cwd=None):
    """The peak resident bytes of one run of `command`. A fresh helper process waits for it, since
    this process's own children's figure is the largest child so far."""
    helper = ("import os,resource,subprocess,sys;"
              "p=subprocess.Popen(sys.argv[1:],stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL);"
              "_,status,usage=os.wait4(p.pid,0);print(usage.ru_maxrss*1024 if status==0 else -1)")
    out = subprocess.run(["/usr/bin/python3", "-c", helper, *command], cwd=cwd, check=True,
                         capture_output=True, text=True).stdout
    return int(out.strip())


def _median(values):
    return float(np.median(values))


def _round_half_away(x):
    return np.where(x < 0, -np.floor(-x + 0.5), np.floor(x + 0.5))


def _pandas_rates(path):
    """The same pipeline in pandas: read_csv, devices in order of first appearance, stable order
    by date within a device, buckets from each device's first event, the first event per bucket,
    the full bucket grid filled forward per device, and the slope between its first and last
    rows."""
    frame = pd.read_csv(path, usecols=["device", "creationDate", "batteryLevel"])
    # Every date of the generated file is in UTC; the literal offset spares pandas its slow
    # time-zone path, which is not the work compared.
    when = pd.to_datetime(frame["creationDate"], format="%Y-%m-%d %H:%M:%S +0000")
    seconds = (when.astype("int64") // 1_000_000_000 - REFERENCE).astype("float64").to_numpy()
    codes, names = pd.factorize(frame["device"])
    levels = frame["batteryLevel"].to_numpy(dtype="float64")
    order = np.lexsort((seconds, codes))  # stable: by device, then date, then file order
    codes, seconds, levels = codes[order], seconds[order], levels[order]
    per_device = pd.DataFrame({"device": codes, "t": seconds}).groupby("device", sort=True)["t"]
    first = per_device.min().to_numpy()
    last = per_device.max().to_numpy()
    counts = _round_half_away(((last - PERIOD) - first) / PERIOD) + 1.0
    counts = np.maximum(counts, 0).astype(np.int64)
    starts = first[codes]
    bucket = np.floor((seconds - starts) / PERIOD).astype(np.int64)
    keep = bucket < counts[codes]
    events = pd.DataFrame({"device": codes[keep], "bucket": bucket[keep], "level": levels[keep]})
    firsts = events.drop_duplicates(["device", "bucket"], keep="first")
    offsets = np.concatenate([[0], np.cumsum(counts)])
    grid = np.full(offsets[-1], np.nan)
    grid[offsets[firsts["device"].to_numpy()] + firsts["bucket"].to_numpy()] = firsts["level"]
    owner = np.repeat(np.arange(len(counts)), counts)
    filled = pd.Series(grid).groupby(owner).ffill().to_numpy()
    rates = np.full(len(counts), np.nan, dtype=np.float32)
    enough = counts >= 2
    head = filled[offsets[:-1][enough]]
    tail = filled[offsets[1:][enough] - 1]
    span = (first[enough] + (counts[enough] - 1) * PERIOD) - first[enough]
    rates[enough] = ((tail - head) / (span / 3600.0)).astype(np.float32)
    return list(names), rates


DUCKDB_SQL = """
WITH ev AS (
  SELECT device,
         epoch(strptime(creationDate, '%Y-%m-%d %H:%M:%S %z')) - {reference} AS t,
         CAST(batteryLevel AS DOUBLE) AS level
  FROM read_csv('{path}', header = true,
                columns = {{'device': 'VARCHAR', 'creationDate': 'VARCHAR', 'batteryLevel': 'DOUBLE'}})),
""" + _duckdb.bucket_fill_ctes("ev", "t", "t", "{period}") + """,
ends AS (
  SELECT device, arg_min(lvl, b) AS head, arg_max(lvl, b) AS tail, max(b) AS mb
  FROM filled GROUP BY device)
SELECT x.device,
       CASE WHEN x.n >= 2
            THEN CAST((tail - head) / (((x.t0 + mb * {period}) - x.t0) / 3600.0) AS FLOAT) END AS rate
FROM ext x LEFT JOIN ends USING (device)
"""


def _duckdb_run(ctx, path, out, threads):
    """Times the COPY statement inside node; answers (median seconds, peak bytes, version)."""
    statement = (f"COPY ({DUCKDB_SQL.format(path=path, period=PERIOD, reference=REFERENCE)}) "
                 f"TO '{out}' (FORMAT csv, HEADER)")
    folder = out.parent
    job = {"threads": threads, "repeats": ctx.repeats, "tables": [], "setup": [],
           "statement": statement, "after": []}
    job_path = folder / f"duckdb-job-{threads}.json"
    job_path.write_text(json.dumps(job))
    command = ["node", str(_duckdb.HERE / "run.mjs"), str(job_path)]
    report = json.loads(subprocess.run(command, cwd=_duckdb.HERE, check=True, capture_output=True,
                                       text=True).stdout.strip().splitlines()[-1])
    # The peak of a single run, so that repeats do not count.
    job["repeats"] = 1
    job_path.write_text(json.dumps(job))
    peak = _peak_of(command, cwd=_duckdb.HERE)
    return report["median_s"], peak, report["version"]


def _rates_from_csv(path, rate_column, names_order):
    frame = pd.read_csv(path, keep_default_na=True, na_values=["NA"])
    # The score's drain rate comes from the discharge sessions; the slope between the ends of
    # the bucketed series, the work of this row, is its span rate.
    if rate_column == "drainRatePerHour" and "spanRatePerHour" in frame.columns:
        rate_column = "spanRatePerHour"
    by_name = dict(zip(frame["device"], frame[rate_column].astype("float32")))
    return np.array([by_name[name] for name in names_order], dtype=np.float32)


def rows(ctx):
    tool = ctx.build_dir / "tools" / "mirl" / "mirl"
    if not tool.exists():
        raise SystemExit(f"compare: {tool} is missing; build the release preset first")
    devices = 250 if ctx.quick else 10_000
    per_device = 2_000
    size = devices * per_device
    scratch = _scratch()
    try:
        fleet = scratch / "fleet.csv"
        subprocess.run([str(tool), "sample", "--devices", str(devices), "--events", str(per_device),
                        "--seed", "20261222", "-o", str(fleet)], check=True)
        fleet.read_bytes()  # in the page cache for every side alike
        megabytes = fleet.stat().st_size / 1e6

        results = {}
        mirl_out = scratch / "mirl.csv"
        for jobs in (os.cpu_count() or 1, 1):
            command = [str(tool), "score", str(fleet), "--device-column", "device", "--jobs",
                       str(jobs), "--progress", "never", "-o", str(mirl_out)]
            seconds = _median([_run_measured(command)[0] for _ in range(ctx.repeats)])
            peak = _peak_of(command)
            stages = subprocess.run(command + ["--timings"], check=True, capture_output=True,
                                    text=True).stderr
            results[jobs] = (seconds, peak, stages)
        names = list(pd.read_csv(mirl_out)["device"])
        ours = _rates_from_csv(mirl_out, "drainRatePerHour", names)

        # pandas, once per repeat: the whole pipeline from the file.
        pandas_seconds = []
        pandas_rates = None
        for _ in range(1 if not ctx.quick else ctx.repeats):
            start = time.perf_counter()
            pandas_names, pandas_rates = _pandas_rates(fleet)
            pandas_seconds.append(time.perf_counter() - start)
        if pandas_names != names:
            raise SystemExit("compare: pandas found the devices in another order")
        # The tool writes a rate's 7 significant digits; pandas' float32 rates carry up to 9.
        check_equal(ours, pandas_rates, "tool score rates against pandas", rtol=1e-6)

        duck = {}
        if _duckdb.available():
            duck_out = scratch / "duck.csv"
            for threads in (os.cpu_count() or 1, 1):
                seconds, peak, version = _duckdb_run(ctx, fleet, duck_out, threads)
                theirs = _rates_from_csv(duck_out, "rate", names)
                check_equal(ours, theirs, f"tool score rates against DuckDB {threads} thr",
                            rtol=1e-6)
                duck[threads] = (seconds, peak, version)

        cores = os.cpu_count() or 1
        out = []
        for jobs in (cores, 1):
            seconds, peak, stages = results[jobs]
            peers = {"pandas groupby, 1 thr": _median(pandas_seconds) / size}
            for threads, (theirs, _, version) in duck.items():
                peers[f"DuckDB {version}, {threads} thr"] = theirs / size
            memory = [f"mirl peak {peak / size:.1f} B/event ({peak / 1e6:.0f} MB)"]
            memory += [f"DuckDB {t} thr {p / size:.0f} B/event" for t, (_, p, _) in duck.items()]
            split = ", ".join(
                line.split("timing:")[1].split(", peak")[0].strip().replace("  ", " ")
                for line in stages.splitlines() if "timing:" in line)
            out.append(Row(
                work=f"mirl score, fleet CSV ({megabytes:.0f} MB), {jobs} thr", size=size,
                mirl=seconds / size, peers=peers,
                note="; ".join(memory) + f"; stages: {split}"))
        return out
    finally:
        for path in scratch.iterdir():
            path.unlink()
        scratch.rmdir()
