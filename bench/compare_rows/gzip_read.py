"""gzip input against its parts: `mirl score` on the generated fleet CSV gzip-compressed
(10,000 devices x 2,000 events, 20,000,000 events; --quick: 250 devices), its parse and join
stages (from --timings; the text is inflated as it is parsed), against the sum of what they
cannot beat: the same bytes inflated by zlib alone (Python's zlib, the same library, one thread,
from memory) plus the parse and join of the plain CSV on all cores. Beside it the peak resident
memory of the gzip read against the plain file's (the goal: at most 64 MB more, the text never
held whole), and the same for the events as JSON lines (one flat object a line, as the JSON-lines
row writes them), gzip-compressed alike. Both reads of each are checked to score the same."""

import gzip
import os
import shutil
import subprocess
import time
import zlib

from .common import Row
from .ndjson_read import _write_ndjson
from .tool import _median, _peak_of, _scratch, _write_iso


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

        stages = ("inflate", "parse", "join")
        gz_runs = [_stages(tool, packed, cores, stages)[0] for _ in range(ctx.repeats)]
        parse_runs = [_stages(tool, plain, cores, ("parse", "join"))[0]
                      for _ in range(ctx.repeats)]
        inflate_runs = [_inflate_seconds(data) for _ in range(ctx.repeats)]
        gz, parse, inflate = _median(gz_runs), _median(parse_runs), _median(inflate_runs)
        # The least of the repeats: what the read itself needs, whatever else the machine holds.
        command = [str(tool), "score", "--device-column", "device", "--jobs", str(cores),
                   "--progress", "never"]
        gz_peak = min(_peak_of(command[:2] + [str(packed)] + command[2:])
                      for _ in range(ctx.repeats))
        plain_peak = min(_peak_of(command[:2] + [str(plain)] + command[2:])
                         for _ in range(ctx.repeats))
        best = min(gz_runs) / (min(inflate_runs) + min(parse_runs))

        # The same events as JSON lines, plain and gzip-compressed at the same level.
        iso = scratch / "fleet-iso.csv"
        lines = scratch / "fleet.ndjson"
        packed_lines = scratch / "fleet.ndjson.gz"
        _write_iso(plain, iso)
        _write_ndjson(iso, lines)
        iso.unlink()
        with open(lines, "rb") as source, gzip.GzipFile(packed_lines, "wb", compresslevel=6,
                                                        mtime=0) as out:
            shutil.copyfileobj(source, out, 16 << 20)
        _, lines_out = _stages(tool, lines, cores, ())
        _, packed_lines_out = _stages(tool, packed_lines, cores, ())
        if packed_lines_out != lines_out:
            raise SystemExit("compare: the gzip JSON lines score otherwise than the plain ones")
        lines_gz_peak = min(_peak_of(command[:2] + [str(packed_lines)] + command[2:])
                            for _ in range(ctx.repeats))
        lines_peak = min(_peak_of(command[:2] + [str(lines)] + command[2:])
                         for _ in range(ctx.repeats))
        return [Row(
            work=f"mirl read of fleet.csv.gz ({megabytes:.0f} MB, {ratio:.1f}:1), {cores} thr",
            size=size, mirl=gz / size,
            peers={
                "zlib inflate alone, 1 thr": inflate / size,
                f"plain parse+join, {cores} thr": parse / size,
            },
            limit=("zlib inflate + plain parse+join", (inflate + parse) / size),
            note=f"goal: no more than inflating plus the plain parse (at most 1.0x that limit; "
                 f"best runs {best:.2f}x); peak {gz_peak / size:.1f} B/event "
                 f"({gz_peak / 1e6:.0f} MB) against the plain file's {plain_peak / size:.1f} "
                 f"B/event ({plain_peak / 1e6:.0f} MB): {(gz_peak - plain_peak) / 1e6:+.0f} MB "
                 f"(goal: at most +64 MB); JSON lines: gzip peak {lines_gz_peak / 1e6:.0f} MB "
                 f"against the plain file's {lines_peak / 1e6:.0f} MB: "
                 f"{(lines_gz_peak - lines_peak) / 1e6:+.0f} MB (goal: at most +64 MB)")]
    finally:
        for path in scratch.iterdir():
            path.unlink()
        scratch.rmdir()
