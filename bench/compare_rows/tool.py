"""The `mirl score` end to end: a generated fleet CSV (10,000 devices x 2,000 irregular events,
20,000,000 events; --quick: 250 devices) read, ordered, bucketed (900 s) and reduced to one
drain rate and score per device by the tool on all cores and on one thread; by DuckDB (SQL over
its read_csv) on all cores and on one thread, and by pandas (read_csv, groupby per device,
bucket, ffill, slope), comparable work. Every side buckets as the library does (buckets start at
each device's own first event, not at multiples of the period); each device's first and last
dates, events and buckets are checked equal. The rates are not: the tool's come from its
discharge sessions, which the peers' pipeline does not reproduce.

The main rows read the fleet with ISO 8601 dates ("2026-03-01T00:01:21Z"), which DuckDB's
read_csv detects and reads as timestamps natively; the second pair reads the same events in the
library's date text ("2026-03-01 00:01:21 +0000"), DuckDB given read_csv's timestampformat for it,
its best form for that text, and pandas beside it. Beside them stands the limit: the library's
reader alone (mirl::io::readFile, the parse and the join into the grouped fleet) on the ISO file,
against a newline count of the same mapped file on as many threads (bench/fleet_read.cpp).

`mirl sample` writes its events grouped by device; exports from a database or a logging pipeline
come ordered by time, every device's events interleaved. The ISO rows run again on the same
events in that order (the lines sorted by date, stably), the notes giving each against the
grouped file: the join's share grows with how scattered a range's devices are, not with the bytes.

Times are wall-clock medians of the same repeats for whole runs: the tool as a process (start,
read, model, write, exit), pandas from read_csv to the rates, DuckDB the one COPY statement, the
reader and the newline count inside their program. Peak memory is each process's maximum
resident set, the mapped file's pages included."""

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


def _pandas_summary(path):
    """The peers' pipeline in pandas: read_csv, devices in order of first appearance, stable order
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
    events = np.bincount(codes, minlength=len(names))
    return list(names), {"first": first, "last": last, "events": events, "buckets": counts}


# The dates as DuckDB reads them best: ISO 8601 detected as timestamps by read_csv itself, the
# library's text through read_csv's timestampformat. The device and level types are given, so that
# the detection sampling a part of the file cannot guess them narrower than the rest holds.
ISO_READ = ("read_csv('{path}', header = true, "
            "types = {{'device': 'VARCHAR', 'batteryLevel': 'DOUBLE'}})")
TEXT_READ = ("read_csv('{path}', header = true, timestampformat = '%Y-%m-%d %H:%M:%S %z', "
             "types = {{'device': 'VARCHAR', 'creationDate': 'TIMESTAMP', 'batteryLevel': 'DOUBLE'}})")

DUCKDB_SQL = """
WITH ev AS (
  SELECT device, epoch(creationDate) - {reference} AS t, batteryLevel AS level
  FROM {source}),
""" + _duckdb.bucket_fill_ctes("ev", "t", "t", "{period}") + """,
ends AS (
  SELECT device, arg_min(lvl, b) AS head, arg_max(lvl, b) AS tail, max(b) AS mb
  FROM filled GROUP BY device),
tally AS (SELECT device, max(t) AS last, count(*) AS events FROM ev GROUP BY device)
SELECT x.device, x.t0 AS first, c.last, c.events, x.n AS buckets,
       CASE WHEN x.n >= 2
            THEN CAST((tail - head) / (((x.t0 + mb * {period}) - x.t0) / 3600.0) AS FLOAT) END AS rate
FROM ext x JOIN tally c USING (device) LEFT JOIN ends USING (device)
"""


def _duckdb_run(ctx, path, read, out, threads):
    """Times the COPY statement inside node over `read` (ISO_READ or TEXT_READ) of `path`;
    answers (median seconds, peak bytes, version)."""
    source = read.format(path=path)
    sql = DUCKDB_SQL.format(source=source, period=PERIOD, reference=REFERENCE)
    statement = f"COPY ({sql}) TO '{out}' (FORMAT csv, HEADER)"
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


def _summary_from_csv(path, names_order, ours):
    """Each device's first and last dates (seconds since the reference), events and buckets, in
    `names_order`, from the tool's output (`ours`) or from DuckDB's. What every side must agree
    on exactly: the events read and the bucket grid built over them. (The tool's drain rate
    comes from its discharge sessions, a model the peers' bucket, fill and slope pipeline,
    comparable work, does not reproduce.)"""
    frame = pd.read_csv(path, keep_default_na=True, na_values=["NA"]).set_index("device")
    frame = frame.loc[names_order]
    if ours:
        def seconds(column):
            when = pd.to_datetime(frame[column], format="%Y-%m-%d %H:%M:%S %z")
            return (when.astype("int64") // 1_000_000_000 - REFERENCE).to_numpy(np.float64)
        first, last = seconds("firstDate"), seconds("lastDate")
    else:
        first, last = frame["first"].to_numpy(np.float64), frame["last"].to_numpy(np.float64)
    return {"first": first, "last": last, "events": frame["events"].to_numpy(np.int64),
            "buckets": frame["buckets"].to_numpy(np.int64)}


def _check_summaries(ours, theirs, what):
    for key in ("first", "last", "events", "buckets"):
        check_equal(ours[key], np.asarray(theirs[key]).astype(ours[key].dtype), f"{what}: {key}")


def _write_iso(text_fleet, iso_fleet):
    """The same events with ISO 8601 UTC dates: " +0000" becomes "Z" and the one blank left in a
    line, between the day and the time, a "T" (the generated device names hold none)."""
    data = text_fleet.read_bytes()
    iso_fleet.write_bytes(data.replace(b" +0000", b"Z").replace(b" ", b"T"))


def _write_time_ordered(grouped, ordered):
    """The same lines ordered by their date (the second field), stably, as a database export by
    time gives them; ISO 8601 dates of one form order as their text does."""
    with open(grouped, "rb") as source:
        header = source.readline()
    with open(ordered, "wb") as out:
        out.write(header)
        out.flush()
        sort = subprocess.Popen(["sort", "-t,", "-k2,2", "-s", "-S", "25%"],
                                stdin=subprocess.PIPE, stdout=out, env={**os.environ, "LC_ALL": "C"})
        tail = subprocess.Popen(["tail", "-n", "+2", str(grouped)], stdout=sort.stdin)
        tail.wait()
        sort.stdin.close()
        if sort.wait() != 0 or tail.returncode != 0:
            raise SystemExit("compare: sorting the fleet by date failed")
    # Written again at once, as the other files are: written in sort's small pieces, the file
    # lies on scattered pages of the scratch file system, which its reads would pay for.
    ordered.write_bytes(ordered.read_bytes())


def _fleet_read(ctx, program, path, jobs, lines=False):
    """Median seconds of the library's reader (or, with `lines`, of the newline count) on `path`
    on `jobs` threads, and the event (or line) count."""
    command = [str(program), str(path), str(jobs), str(ctx.repeats)] + (["lines"] if lines else [])
    report = json.loads(subprocess.run(command, check=True, capture_output=True,
                                       text=True).stdout.strip().splitlines()[-1])
    return report["median_s"], report["events"], command


def _tool_runs(tool, fleet, out, repeats):
    """{jobs: (median seconds, peak bytes, --timings text)} of `mirl score` on all cores and one."""
    results = {}
    for jobs in (os.cpu_count() or 1, 1):
        command = [str(tool), "score", str(fleet), "--device-column", "device", "--jobs",
                   str(jobs), "--progress", "never", "-o", str(out)]
        seconds = _median([_run_measured(command)[0] for _ in range(repeats)])
        peak = _peak_of(command)
        stages = subprocess.run(command + ["--timings"], check=True, capture_output=True,
                                text=True).stderr
        results[jobs] = (seconds, peak, stages)
    return results


def _duckdb_runs(ctx, fleet, read, out, ours, names, what):
    """{threads: (median seconds, peak bytes, version)} of DuckDB on all cores and one, its
    summary of each device checked against ours."""
    duck = {}
    if not _duckdb.available():
        return duck
    for threads in (os.cpu_count() or 1, 1):
        seconds, peak, version = _duckdb_run(ctx, fleet, read, out, threads)
        theirs = _summary_from_csv(out, names, ours=False)
        _check_summaries(ours, theirs, f"tool score against DuckDB {threads} thr, {what}")
        duck[threads] = (seconds, peak, version)
    return duck


def _score_rows(label, megabytes, size, results, duck, extra_peers=None, grouped=None):
    """With `grouped` (the grouped file's results), the notes give the time against it."""
    out = []
    for jobs in (os.cpu_count() or 1, 1):
        seconds, peak, stages = results[jobs]
        peers = {}
        for threads, (theirs, _, version) in duck.items():
            peers[f"DuckDB {version}, {threads} thr"] = theirs / size
        peers.update(extra_peers or {})
        memory = [f"mirl peak {peak / size:.1f} B/event ({peak / 1e6:.0f} MB)"]
        if grouped is not None:
            memory.insert(0, f"{seconds / grouped[jobs][0]:.2f}x the grouped file's time")
        memory += [f"DuckDB {t} thr {p / size:.0f} B/event" for t, (_, p, _) in duck.items()]
        split = ", ".join(
            line.split("timing:")[1].split(", peak")[0].strip().replace("  ", " ")
            for line in stages.splitlines() if "timing:" in line)
        out.append(Row(
            work=f"mirl score, {label} ({megabytes:.0f} MB), {jobs} thr", size=size,
            mirl=seconds / size, peers=peers,
            note="; ".join(memory) + f"; stages: {split}"))
    return out


def rows(ctx):
    tool = ctx.build_dir / "tools" / "mirl" / "mirl"
    reader = ctx.build_dir / "bench" / "mirl_fleet_read"
    for program in (tool, reader):
        if not program.exists():
            raise SystemExit(f"compare: {program} is missing; build the release preset first")
    devices = 250 if ctx.quick else 10_000
    per_device = 2_000
    size = devices * per_device
    cores = os.cpu_count() or 1
    scratch = _scratch()
    try:
        fleet = scratch / "fleet.csv"
        iso = scratch / "fleet-iso.csv"
        ordered = scratch / "fleet-iso-by-time.csv"
        subprocess.run([str(tool), "sample", "--devices", str(devices), "--events", str(per_device),
                        "--seed", "20261222", "-o", str(fleet)], check=True)
        _write_iso(fleet, iso)
        _write_time_ordered(iso, ordered)
        for path in (fleet, iso, ordered):
            path.read_bytes()  # in the page cache for every side alike
        iso_megabytes = iso.stat().st_size / 1e6
        text_megabytes = fleet.stat().st_size / 1e6

        mirl_out = scratch / "mirl.csv"
        duck_out = scratch / "duck.csv"
        iso_results = _tool_runs(tool, iso, mirl_out, ctx.repeats)
        names = list(pd.read_csv(mirl_out)["device"])
        ours = _summary_from_csv(mirl_out, names, ours=True)
        iso_duck = _duckdb_runs(ctx, iso, ISO_READ, duck_out, ours, names, "ISO dates")

        ordered_results = _tool_runs(tool, ordered, mirl_out, ctx.repeats)
        ordered_ours = _summary_from_csv(mirl_out, names, ours=True)
        _check_summaries(ours, ordered_ours, "tool score, ISO dates by time against grouped")
        ordered_duck = _duckdb_runs(ctx, ordered, ISO_READ, duck_out, ours, names,
                                    "ISO dates by time")

        text_results = _tool_runs(tool, fleet, mirl_out, ctx.repeats)
        text_ours = _summary_from_csv(mirl_out, names, ours=True)
        _check_summaries(ours, text_ours, "tool score, ISO dates against the library's text")
        text_duck = _duckdb_runs(ctx, fleet, TEXT_READ, duck_out, ours, names, "library date text")

        # pandas, once per repeat: the whole pipeline from the file.
        pandas_seconds = []
        pandas_summary = None
        for _ in range(1 if not ctx.quick else ctx.repeats):
            start = time.perf_counter()
            pandas_names, pandas_summary = _pandas_summary(fleet)
            pandas_seconds.append(time.perf_counter() - start)
        if pandas_names != names:
            raise SystemExit("compare: pandas found the devices in another order")
        _check_summaries(ours, pandas_summary, "tool score against pandas")

        out = _score_rows("ISO-dated fleet CSV", iso_megabytes, size, iso_results, iso_duck)
        out += _score_rows("ISO-dated fleet CSV ordered by time", ordered.stat().st_size / 1e6,
                           size, ordered_results, ordered_duck, grouped=iso_results)
        out += _score_rows("library-text fleet CSV", text_megabytes, size, text_results,
                           text_duck, {"pandas groupby, 1 thr": _median(pandas_seconds) / size})

        # The reader alone against the newline count of the same mapped file, on the grouped
        # file and on the same events ordered by time.
        for jobs in (cores, 1):
            lines, count, _ = _fleet_read(ctx, reader, iso, jobs, lines=True)
            if count != size + 1:
                raise SystemExit(f"compare: the newline count found {count} lines, not {size + 1}")
            grouped = None
            for label, path in (("", iso), (" ordered by time", ordered)):
                seconds, events, command = _fleet_read(ctx, reader, path, jobs)
                if events != size:
                    raise SystemExit(f"compare: the reader found {events} events, not {size}")
                peak = _peak_of(command[:3] + ["1"])
                peers = {f"DuckDB score {t} thr": d[0] / size
                         for t, d in (iso_duck if path == iso else ordered_duck).items()
                         if t == jobs}
                against = (f"; {seconds / grouped:.2f}x the grouped file's time"
                           if grouped is not None else "")
                grouped = seconds if grouped is None else grouped
                out.append(Row(
                    work=f"mirl::io read, ISO-dated fleet CSV{label}, {jobs} thr", size=size,
                    mirl=seconds / size, peers=peers,
                    limit=(f"newline count {jobs} thr", lines / size),
                    note=f"parse and join into the grouped fleet; peak {peak / size:.1f} B/event "
                         f"({peak / 1e6:.0f} MB) with the mapped pages; newline count "
                         f"{lines:.3f} s, reader {seconds:.3f} s{against}"))
        return out
    finally:
        for path in scratch.iterdir():
            path.unlink()
        scratch.rmdir()
