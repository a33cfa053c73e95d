"""gzip input against its parts: `mirl score` on the generated fleet CSV gzip-compressed
(10,000 devices x 2,000 events, 20,000,000 events; --quick: 250 devices), its inflate, parse and
join stages (from --timings), against the sum of what they cannot beat: the same bytes inflated
by zlib alone (Python's zlib, the same library, one thread, from memory) plus the parse and join
of the plain CSV on all cores. Both reads are checked to score the same."""

import gzip
import os
import subprocess
import time
import zlib

from .common import Row
from .tool import _median, _scratch


def _stages(tool, path, jobs, wanted):
    """Seconds of the `wanted` stages of one `mirl score` run, from its --timings, and its output."""
    run = subprocess.run(
        [str(tool), "score", str(path), "--device-column", "device", "--jobs", str(jobs),
         "--progress", "never", "--timings"],
        check=True, capture_output=True, text=True)
    seconds = 0.0
    for line in run.stderr.splitlines():
        if "timing:" not in line:
            continue
        stage, figure = line.split("timing:")[1].split()[:2]
        if stage in wanted:
            seconds += float(figure)
    return seconds, run.stdout


def _inflate_seconds(data):
    start = time.perf_counter()
    text = zlib.decompressobj(wbits=31).decompress(data)
    seconds = time.perf_counter() - start
    del text
    return seconds


def rows(ctx):
    tool = ctx.build_dir / "tools" / "mirl" / "mirl"
    if not tool.exists():
        raise SystemExit(f"compare: {tool} is missing; build the release preset first")
    devices = 250 if ctx.quick else 10_000
    per_device = 2_000
    size = devices * per_device
    cores = os.cpu_count() or 1
    scratch = _scratch()
    try:
        plain = scratch / "fleet.csv"
        packed = scratch / "fleet.csv.gz"
        subprocess.run([str(tool), "sample", "--devices", str(devices), "--events", str(per_device),
                        "--seed", "20261222", "-o", str(plain)], check=True)
        # gzip's default level, as exports are usually made.
        packed.write_bytes(gzip.compress(plain.read_bytes(), compresslevel=6, mtime=0))
        data = packed.read_bytes()  # in the page cache, and in memory for zlib alone
        plain.read_bytes()
        megabytes = plain.stat().st_size / 1e6
        ratio = plain.stat().st_size / len(data)

        _, ours_out = _stages(tool, packed, cores, ())
        _, plain_out = _stages(tool, plain, cores, ())
        if ours_out != plain_out:
            raise SystemExit("compare: the gzip input scores otherwise than the plain CSV")

        gz = _median([_stages(tool, packed, cores, ("inflate", "parse", "join"))[0]
                      for _ in range(ctx.repeats)])
        inflated_in_mirl = _median([_stages(tool, packed, cores, ("inflate",))[0]
                                    for _ in range(ctx.repeats)])
        parse = _median([_stages(tool, plain, cores, ("parse", "join"))[0]
                         for _ in range(ctx.repeats)])
        inflate = _median([_inflate_seconds(data) for _ in range(ctx.repeats)])
        return [Row(
            work=f"mirl read of fleet.csv.gz ({megabytes:.0f} MB, {ratio:.1f}:1), {cores} thr",
            size=size, mirl=gz / size,
            peers={
                "zlib inflate alone, 1 thr": inflate / size,
                f"plain parse+join, {cores} thr": parse / size,
                "mirl's inflate stage": inflated_in_mirl / size,
            },
            limit=("zlib inflate + plain parse+join", (inflate + parse) / size),
            note="goal: no more than inflating plus the plain parse (at most 1.0x that limit)")]
    finally:
        for path in scratch.iterdir():
            path.unlink()
        scratch.rmdir()
