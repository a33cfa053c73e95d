"""A typed analysis of a battery-event export with mirl: read, score, forecast, and the kernels
on one device's arrays. Checked by `mypy --strict` against the package's stubs.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/typed_analysis.py examples/events.csv
"""

import gzip
import io
import sys
from typing import List

import numpy as np
import numpy.typing as npt

import mirl
import mirl.pandas


def worst_devices(path: str, count: int = 3) -> List[str]:
    """The devices whose batteries drain fastest, by drain score (1: worst)."""
    events = mirl.read_csv(path)                       # the "device" column read by default
    scores = mirl.pandas.score(events, period=900.0, jobs=0)   # and scored by it by default
    flagged = scores[~scores["flag_insufficient_data"]]
    ranked = flagged.sort_values("drainBON", kind="stable")
    return [str(name) for name in ranked["device"].head(count)]


def first_device_forecast(path: str) -> float:
    """The next level of the file's first device, from its bucketed, gap-filled series."""
    events: mirl.Events = mirl.read_events(path)
    first = slice(int(events.offsets[0]), int(events.offsets[1]))
    dates: npt.NDArray[np.float64] = events.dates[first]
    levels: npt.NDArray[np.float64] = events.levels[first]
    _, bucketed = mirl.bucket(dates, levels, period=900)
    filled = mirl.forward_fill(bucketed)
    return float(mirl.predict(filled, [1.5, 0.0, -0.5]))


def same_from_a_stream(path: str) -> bool:
    """A gzip stream of the export reads as the file does."""
    with open(path, "rb") as plain:
        packed = io.BytesIO(gzip.compress(plain.read()))
    with gzip.open(packed) as stream:
        from_stream = mirl.read_csv(stream)
    return bool(from_stream.equals(mirl.read_csv(path)))


def main(argv: List[str]) -> int:
    path = argv[1] if len(argv) > 1 else "examples/events.csv"
    print("fastest drain:", ", ".join(worst_devices(path)))
    print(f"next level of the first device: {first_device_forecast(path):.1f}")
    print("a gzip stream reads as the file:", same_from_a_stream(path))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
