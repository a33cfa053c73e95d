"""The Python package: its bucketing and forward fill against the bare C++ kernels and pandas on
the same arrays, and mirl.dask.score of a fleet on a LocalCluster against a pandas groupby."""

import math
import os
import statistics
import sys
import threading
import time

import numpy as np
import pandas as pd

from .common import Row, check_equal

PERIOD = 900.0
REFERENCE_NS = np.datetime64("2001-01-01T00:00:00", "ns")


def _import_mirl(ctx):
    package = ctx.build_dir / "python"
    if not (package / "mirl").is_dir():
        sys.exit(f"compare: {package}/mirl is missing; build the release preset with MIRL_PYTHON")
    # Dask's worker processes import the package too: they see the environment, not sys.path.
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [str(package)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
    sys.path.insert(0, str(package))
    import mirl
    return mirl


def _kernel_seconds(mirl, ctx, kernel, first, second=None):
    # The bench's own timing module, built beside it; the installed package has no such hook.
    sys.path.insert(0, str(ctx.build_dir / "bench" / "python"))
    import _mirl_timing
    return statistics.median(_mirl_timing.time_kernel(kernel, first, second, PERIOD, ctx.repeats))


def _binding_rows(mirl, ctx):
    rows = []
    for size in ctx.sizes:
        rng = ctx.rng()
        # Irregular events, whole seconds (pandas gets them as datetime64[ns], its best input).
        dates = np.cumsum(rng.integers(1, 1500, size=size)).astype(np.float64)
        levels = np.round(rng.uniform(0, 100, size=size), 1)
        ours = mirl.bucket(dates, levels, period=PERIOD)
        series = pd.Series(levels, index=pd.DatetimeIndex(
            REFERENCE_NS + dates.astype(np.int64) * np.timedelta64(1, "s")))
        theirs = series.resample(f"{int(PERIOD)}s", origin="start").first()
        # pandas also lays the bucket that holds the latest event; ours stops before it.
        check_equal(ours[1], theirs.to_numpy()[:len(ours[1])], "python.bucket")
        rows.append(Row("python mirl.bucket (first event per bucket)", size,
                        ctx.time_peer(lambda: mirl.bucket(dates, levels, period=PERIOD)) / size, {
                            "C++ kernel, same arrays": _kernel_seconds(mirl, ctx, "bucket",
                                                                       dates, levels) / size,
                            "pandas resample().first()": ctx.time_peer(
                                lambda: series.resample(f"{int(PERIOD)}s",
                                                        origin="start").first()) / size,
                        }, limit=("copy", ctx.limit("copy", size)),
                        note="goal: the binding within 1.2x of the C++ kernel "
                             "(a ratio of at least 0.83 on that line)"))

        x = rng.normal(50, 10, size=size)
        x[rng.random(size) < 0.3] = np.nan
        frame = pd.Series(x)
        check_equal(mirl.forward_fill(x), frame.ffill().to_numpy(), "python.forward_fill")
        rows.append(Row("python mirl.forward_fill (new array)", size,
                        ctx.time_peer(lambda: mirl.forward_fill(x)) / size, {
                            "C++ kernel, same array": _kernel_seconds(mirl, ctx, "forward_fill",
                                                                      x) / size,
                            "pandas Series.ffill()": ctx.time_peer(lambda: frame.ffill()) / size,
                        }, limit=("copy", ctx.limit("copy", size))))
    return rows


def _fleet(ctx, devices, per_device):
    """Irregular events of `devices` devices, interleaved as an export is: device ids, dates
    (datetime64[ns]) and levels that drain and charge."""
    rng = ctx.rng()
    n = devices * per_device
    device = np.repeat(np.arange(devices, dtype=np.int64), per_device)
    gaps = rng.integers(30, 1500, size=n)
    gaps[::per_device] = rng.integers(0, 86400, size=devices)  # each device starts on its own
    seconds = np.cumsum(gaps.reshape(devices, per_device), axis=1).ravel()
    slope = np.repeat(rng.uniform(-25, 3, size=devices), per_device)
    phase = (seconds - np.repeat(seconds[::per_device], per_device)) / 3600.0
    levels = np.round(np.clip((95 + slope * phase) % 101, 0, 100), 1)
    order = np.argsort(seconds, kind="stable")  # interleave the devices by time
    frame = pd.DataFrame({
        "device": device[order],
        "creationDate": REFERENCE_NS + seconds[order] * np.timedelta64(1, "s"),
        "batteryLevel": levels[order]})
    return frame


def _pandas_rates(frame):
    """The pipeline an analyst writes in pandas: per device order, bucket from the device's
    first event, take the first level per bucket, carry forward, slope per hour."""

    def device_rate(g):
        g = g.sort_values("creationDate", kind="stable")
        t = g["creationDate"].astype("int64").to_numpy() // 1_000_000_000
        first, last = t[0], t[-1]
        y = ((last - PERIOD) - first) / PERIOD
        n = int(math.floor(abs(y) + 0.5) * (1 if y >= 0 else -1)) + 1
        if n < 2:
            return np.float32(np.nan)
        firsts = g["batteryLevel"].groupby((t - first) // int(PERIOD)).first()
        filled = firsts.reindex(range(n)).ffill()
        return np.float32((filled.iloc[-1] - filled.iloc[0]) / ((n - 1) * PERIOD / 3600))

    return frame.groupby("device", sort=False).apply(device_rate)


def _dask_rows(mirl, ctx):
    import mirl.dask
    import mirl.pandas
    import dask.dataframe as dd
    from distributed import Client, LocalCluster

    devices, per_device = (250, 2_000) if ctx.quick else (10_000, 2_000)
    size = devices * per_device
    frame = _fleet(ctx, devices, per_device)
    repeats = 3

    expected = _pandas_rates(frame)
    pandas_seconds = ctx.time_peer(lambda: _pandas_rates(frame), repeats=repeats)
    threaded = mirl.pandas.score(frame, device="device")
    # The analyst's pipeline is the span rate: the slope between the first and last buckets.
    check_equal(threaded["spanRatePerHour"].to_numpy(np.float32),
                expected.to_numpy(np.float32), "python.pandas.score rates")
    threaded_seconds = ctx.time_peer(lambda: mirl.pandas.score(frame, device="device"),
                                     repeats=repeats)

    # The cores this run may use (a CI machine's two, say), not the machine's.
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    rows = []
    with LocalCluster(n_workers=cores, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        # The events are loaded into the workers before timing, as a cluster holds its data.
        events = client.persist(dd.from_pandas(frame, npartitions=2 * cores))
        indexed = client.persist(events.set_index("device"))
        for work, source in (("python mirl.dask.score, shuffled by device", events),
                             ("python mirl.dask.score, indexed by device", indexed)):
            scores = mirl.dask.score(source, device="device").compute()
            rates = scores.set_index("device")["spanRatePerHour"].reindex(expected.index)
            check_equal(rates.to_numpy(np.float32), expected.to_numpy(np.float32), work)
            seconds = ctx.time_peer(
                lambda: mirl.dask.score(source, device="device").compute(), repeats=repeats)
            note = (f"LocalCluster of {cores} worker processes, {devices:,} devices, events "
                    f"persisted on the workers; goal: 20x the pandas groupby")
            if source is events:
                note += "; most of the time is Dask moving the events between the processes"
            rows.append(Row(work, size, seconds / size, {
                "pandas groupby (1 process)": pandas_seconds / size,
                "mirl.pandas.score (threads)": threaded_seconds / size,
            }, note=note))
    return rows


def _best_seconds(work, repeats=5):
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def _thread_rows(mirl, ctx):
    """Four threads each scoring a frame with mirl.pandas.score(jobs=1), against the same four
    calls one after another: the reading of the event columns, the scoring and the building of
    the result frame's columns release the GIL, so threads of an analyst's own (a web server's,
    a thread pool's) run side by side. Devices as integer ids, and as the ordered categorical
    mirl.read_csv gives."""
    import mirl.pandas

    threads = 4
    devices, per_device = (100, 2_000) if ctx.quick else (1_000, 2_000)
    frames = [_fleet(ctx, devices, per_device) for _ in range(threads)]
    # A different fleet per thread, as four callers have.
    for i, frame in enumerate(frames):
        frame["device"] += i * devices
    as_read = []
    for frame in frames:
        names = frame["device"].map(lambda d: f"device-{d:05d}")
        as_read.append(frame.assign(device=pd.Categorical(
            names, categories=list(dict.fromkeys(names)), ordered=True)))

    def one_thread(frames):
        for frame in frames:
            mirl.pandas.score(frame, device="device", jobs=1)

    def side_by_side(frames):
        answers = [None] * threads

        def score(i):
            answers[i] = mirl.pandas.score(frames[i], device="device", jobs=1)

        workers = [threading.Thread(target=score, args=(i,)) for i in range(threads)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        return answers

    size = threads * devices * per_device
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    rows = []
    for work, inputs in (("python mirl.pandas.score(jobs=1) on 4 threads", frames),
                         ("python mirl.pandas.score(jobs=1) on 4 threads, categorical devices",
                          as_read)):
        answers = side_by_side(inputs)
        for frame, answer in zip(inputs, answers):
            pd.testing.assert_frame_equal(answer, mirl.pandas.score(frame, device="device",
                                                                    jobs=1))
        # Alternated, so that a burst of load on the machine hits both sides alike.
        alone, together = math.inf, math.inf
        for _ in range(7):
            alone = min(alone, _best_seconds(lambda: one_thread(inputs), repeats=1))
            together = min(together, _best_seconds(lambda: side_by_side(inputs), repeats=1))
        rows.append(Row(work, size, together / size,
                        {"the same 4 calls on 1 thread": alone / size},
                        note=f"best of 7, alternated; {cores} cores for this run; goal: at least "
                             "2.5x the one thread (a ratio of 2.5) on four cores"))
    return rows


def rows(ctx):
    mirl = _import_mirl(ctx)
    return _binding_rows(mirl, ctx) + _thread_rows(mirl, ctx) + _dask_rows(mirl, ctx)
