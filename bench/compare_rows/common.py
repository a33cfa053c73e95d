"""What every row module of bench/compare shares: the context, the timing and the table."""

import dataclasses
import json
import os
import pathlib
import platform
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

SEED = 20261222


@dataclasses.dataclass
class Row:
    """One measured piece of work. Times are seconds per element, medians of the same repeats."""
    work: str
    size: int
    mirl: float
    peers: dict  # peer name -> seconds per element
    limit: tuple | None = None  # (limit name, seconds per element), measured in this run
    note: str = ""


class Context:
    def __init__(self, build_dir: pathlib.Path, quick: bool):
        self.build_dir = build_dir
        self.quick = quick
        self.sizes = [1_000_000] if quick else [1_000_000, 10_000_000]
        self.repeats = 3 if quick else 5
        self.bench = build_dir / "bench" / "mirl_bench"
        self.compare = build_dir / "bench" / "mirl_compare"
        for program in (self.bench, self.compare):
            if not program.exists():
                sys.exit(f"compare: {program} is missing; build the release preset first")
        self._limits = {}

    def rng(self):
        """A fresh generator from the fixed seed, so each module's inputs are the same every run."""
        return np.random.default_rng(SEED)

    def run_mirl(self, task: str, inputs: dict, repeats: int | None = None,
                 env: dict | None = None):
        """Runs the mirl_compare task on `inputs` (name -> numpy array of float64/int64, or bytes)
        and answers (median seconds, outputs as name -> numpy array or bytes). `env` adds
        variables to the task's environment (MIRL_COMPARE_NO_HUGE_PAGES, say)."""
        with tempfile.TemporaryDirectory(prefix="mirl-compare-") as folder:
            in_dir = pathlib.Path(folder, "in")
            out_dir = pathlib.Path(folder, "out")
            in_dir.mkdir()
            out_dir.mkdir()
            for name, value in inputs.items():
                if isinstance(value, (bytes, str)):
                    data = value.encode() if isinstance(value, str) else value
                    (in_dir / f"{name}.txt").write_bytes(data)
                elif value.dtype == np.int64:
                    value.tofile(in_dir / f"{name}.i64")
                else:
                    np.ascontiguousarray(value, dtype=np.float64).tofile(in_dir / f"{name}.f64")
            result = subprocess.run(
                [str(self.compare), task, str(in_dir), str(out_dir), str(repeats or self.repeats)],
                check=True, capture_output=True, text=True,
                env={**os.environ, **env} if env else None)
            report = json.loads(result.stdout)
            outputs = {}
            for path in out_dir.iterdir():
                if path.suffix == ".f64":
                    outputs[path.stem] = np.fromfile(path, dtype=np.float64)
                elif path.suffix == ".i64":
                    outputs[path.stem] = np.fromfile(path, dtype=np.int64)
                else:
                    outputs[path.stem] = path.read_bytes()
            return report["median_s"], outputs

    def run_bench(self, name: str, arg: int, counter: str = "per_elem") -> float:
        """The median of one Google Benchmark counter of mirl_bench (`name/arg`)."""
        out = subprocess.run(
            [str(self.bench), f"--benchmark_filter=^{name}/{arg}$", "--benchmark_format=json",
             f"--benchmark_repetitions={self.repeats}", "--benchmark_report_aggregates_only=true"],
            check=True, capture_output=True, text=True).stdout
        if not out.strip():
            sys.exit(f"compare: mirl_bench has no benchmark {name}/{arg} (register that size)")
        for run in json.loads(out)["benchmarks"]:
            if run.get("aggregate_name") == "median":
                return run[counter]
        sys.exit(f"compare: {name} reported no median")

    def time_peer(self, work, repeats: int | None = None) -> float:
        """The median seconds of `work()` over the same number of repeats as the mirl side."""
        seconds = []
        for _ in range(repeats or self.repeats):
            start = time.perf_counter()
            work()
            seconds.append(time.perf_counter() - start)
        return statistics.median(seconds)

    def limit(self, name: str, size: int) -> float:
        """Seconds per element of a machine limit over `size` doubles: "copy" (a plain copy into
        a new array) or "inorder_add" (one add per element, in order). Measured once per run."""
        key = (name, size)
        if key not in self._limits:
            x = self.rng().random(size)
            seconds, outputs = self.run_mirl(f"limit.{name}", {"x": x})
            if name == "copy":
                check_equal(outputs["y"], x, "limit.copy")
            self._limits[key] = seconds / size
        return self._limits[key]


def check_equal(ours, theirs, what, rtol=0.0):
    """Stops the run when two results differ: bit for bit (NaN equal to NaN) unless a relative
    tolerance is given."""
    ours = np.asarray(ours)
    theirs = np.asarray(theirs)
    if ours.shape != theirs.shape:
        sys.exit(f"compare: {what}: shapes differ, {ours.shape} against {theirs.shape}")
    if rtol == 0.0:
        same = np.array_equal(ours, theirs, equal_nan=True)
    else:
        same = np.allclose(ours, theirs, rtol=rtol, atol=0.0, equal_nan=True)
    if not same:
        bad = np.flatnonzero(~np.isclose(ours, theirs, rtol=rtol, atol=0.0, equal_nan=True))
        sys.exit(f"compare: {what}: results differ at {bad.size} places, first {bad[:5].tolist()}")


def _cpu_name():
    try:
        for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def _blas_kernel():
    try:
        from threadpoolctl import threadpool_info
    except ImportError:
        return "threadpoolctl missing"
    found = [f"{i.get('internal_api')} {i.get('version')} {i.get('architecture')} kernel, "
             f"{i.get('num_threads')} thr" for i in threadpool_info() if i.get("user_api") == "blas"]
    if found:
        return "; ".join(found)
    # threadpoolctl knows OpenBLAS, MKL and BLIS by name; anything else is named by its file.
    maps = pathlib.Path("/proc/self/maps").read_text()
    files = sorted({line.split()[-1] for line in maps.splitlines() if "blas" in line})
    return ", ".join(pathlib.Path(f).name for f in files) or "none loaded"


def _huge_pages():
    try:
        text = pathlib.Path("/sys/kernel/mm/transparent_hugepage/enabled").read_text()
        return text[text.index("[") + 1:text.index("]")]
    except (OSError, ValueError):
        return "unknown"


def _compiler(ctx):
    try:
        for line in (ctx.build_dir / "CMakeCache.txt").read_text().splitlines():
            if line.startswith("CMAKE_CXX_COMPILER:"):
                path = line.split("=", 1)[1]
                return subprocess.run([path, "--version"], capture_output=True,
                                      text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        pass
    return "unknown compiler"


def _duckdb_version(ctx):
    from . import _duckdb
    if not _duckdb.available():
        return "DuckDB missing"
    node = subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip()
    return f"DuckDB {_duckdb.run(ctx, 'SELECT 1', repeats=1)['version']} (node {node})"


def print_header(ctx):
    import pandas as pd
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print(f"mirl bench/compare on {_cpu_name()}, {cores} cores, transparent huge pages: "
          f"{_huge_pages()}; mirl by {_compiler(ctx)}, {'quick' if ctx.quick else 'full'} run, "
          f"seed {SEED}")
    print(f"peers: numpy {np.__version__} (BLAS: {_blas_kernel()}; OPENBLAS_CORETYPE and "
          f"OPENBLAS_L2_SIZE unset), pandas {pd.__version__}, Python {platform.python_version()}, "
          f"{_duckdb_version(ctx)}")
    print("times in ns per element, medians of the same repeats on both sides, results allocated "
          "and freed inside the timed work on both sides unless a row says otherwise; "
          "ratio = peer / mirl (above 1: mirl faster); limit = mirl / machine limit measured in "
          "this run")
    print(f"{'work':<44}{'size':>11}{'mirl':>9}  {'peer':<26}{'peer ns':>10}{'ratio':>9}"
          f"  {'limit'}")


def _ns(seconds):
    return f"{seconds * 1e9:.3g}"


def print_row(row: Row):
    limit = f"  {row.mirl / row.limit[1]:.2f}x {row.limit[0]}" if row.limit else ""
    peers = list(row.peers.items()) or [("", None)]
    for index, (peer, theirs) in enumerate(peers):
        work = row.work if index == 0 else ""
        size = f"{row.size:,}" if index == 0 else ""
        ours = _ns(row.mirl) if index == 0 else ""
        ratio = f"{theirs / row.mirl:.3g}" if theirs else ""
        print(f"{work:<44}{size:>11}{ours:>9}  {peer:<26}{_ns(theirs) if theirs else '':>10}"
              f"{ratio:>9}{limit if index == 0 else ''}")
    if row.note:
        print(f"    {row.note}")
    sys.stdout.flush()


def print_footer(rows):
    print(f"{len(rows)} rows measured")
