"""Reading battery-event CSV exports with the library's reader (the one `mirl score` uses)."""

import os
import warnings
from typing import NamedTuple, Optional

import numpy as np

from . import _mirl
from ._options import DEFAULTS as _D

# As many skipped lines as the tool names on stderr before it only counts the rest.
_SHOWN_SKIPPED = 10


class Events(NamedTuple):
    """The events of an export, grouped by device in order of first appearance.

    Device d's events are ``dates[offsets[d]:offsets[d + 1]]`` and the same slice of
    ``levels``, in file order. Dates are float64 seconds since 2001-01-01 00:00:00 UTC; a
    missing level is NaN. ``devices`` is ``[""]`` for an export read without a device column.
    A name whose bytes are no UTF-8 keeps them as surrogate escapes, as ``os.fsdecode`` does:
    ``name.encode("utf-8", "surrogateescape")`` gives them back, and no two names merge.
    """

    devices: list
    offsets: np.ndarray
    dates: np.ndarray
    levels: np.ndarray


def _read(path, date_column, level_column, device_column, epoch, keep_going, jobs, for_frame,
          delimiter):
    path = os.fspath(path)
    # The C library would stop at the NUL and read another file, as open() refuses to.
    if ("\0" if isinstance(path, str) else b"\0") in path:
        raise ValueError("embedded null byte")
    read = _mirl._read_events(path, date_column, level_column, device_column, epoch,
                              bool(keep_going), int(jobs), for_frame, delimiter)
    # Told as the tool tells them on stderr, from the caller's line.
    for message in read["warnings"]:
        warnings.warn(message, UserWarning, stacklevel=3)
    skipped = read["skipped"]
    for _, message in skipped[:_SHOWN_SKIPPED]:
        warnings.warn(f"{message} (skipped)", UserWarning, stacklevel=3)
    if len(skipped) > _SHOWN_SKIPPED:
        warnings.warn(f"... and {len(skipped) - _SHOWN_SKIPPED} more", UserWarning, stacklevel=3)
    if skipped:
        warnings.warn(f"{path}: {read['skipped_text']}", UserWarning, stacklevel=3)
    return read


def read_events(path, date_column=_D["date_column"], level_column=_D["level_column"],
                device_column: Optional[str] = _D["device_column"], epoch=_D["epoch"],
                keep_going=_D["keep_going"], jobs=_D["jobs"],
                delimiter: Optional[str] = _D["delimiter"]) -> Events:
    """Reads the event export at `path` into numpy arrays (see `Events`), on `jobs` threads
    (0: every core) with the GIL released: CSV or newline-delimited JSON (``.ndjson``,
    ``.jsonl``, or a first byte ``{``), either of them gzip-compressed (known by its bytes).

    The options are the tool's: columns (or JSON keys) by name (no device column: the whole
    file is one device), plain-number dates as seconds since the Unix epoch or, with
    ``epoch="reference"``, since 2001-01-01, or milliseconds (``"unix-ms"``) or microseconds
    (``"unix-us"``) since the Unix epoch; the CSV `delimiter` ``","``, ``";"`` or ``"\\t"``
    (None: the one the header shows). Bad input raises `mirl.Failure` with the
    reader's message ("file:line: what"); with `keep_going` bad lines are skipped instead, and
    each (up to ten), with their count, is told through `warnings`, as are header warnings.

    >>> events = mirl.read_events("events.csv", device_column="device")
    >>> events.dates[events.offsets[0]:events.offsets[1]]
    """
    read = _read(path, date_column, level_column, device_column, epoch, keep_going, jobs, False,
                 delimiter)
    return Events(read["devices"], read["offsets"], read["dates"], read["levels"])


def read_csv(path, date_column=_D["date_column"], level_column=_D["level_column"],
             device_column: Optional[str] = _D["device_column"], epoch=_D["epoch"],
             keep_going=_D["keep_going"], jobs=_D["jobs"],
             delimiter: Optional[str] = _D["delimiter"]):
    """Reads the event export at `path` into a pandas DataFrame, as `read_events` reads it.

    Columns: `device_column` (when given) as a categorical whose categories are the devices in
    order of first appearance, `date_column` as ``datetime64[ns, UTC]``, and `level_column`
    as float64 (NaN for a missing level). Rows are grouped by device in that order, each
    device's rows in file order. A date outside the years datetime64[ns] holds (1677 to 2262)
    raises `mirl.Failure`; `read_events` reads such dates.

    >>> frame = mirl.read_csv("events.csv", device_column="device")
    >>> frame.groupby("device", observed=True)["batteryLevel"].mean()
    """
    import pandas as pd

    read = _read(path, date_column, level_column, device_column, epoch, keep_going, jobs, True,
                 delimiter)
    dates = pd.DatetimeIndex(read["nanoseconds"].view("datetime64[ns]"), copy=False)
    columns = {}
    if device_column is not None:
        columns[device_column] = pd.Categorical.from_codes(
            read["codes"], categories=pd.Index(read["devices"], dtype=object))
    columns[date_column] = dates.tz_localize("UTC")
    columns[level_column] = read["levels"]
    return pd.DataFrame(columns, copy=False)
