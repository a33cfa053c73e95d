"""Reading battery-event CSV exports with the library's reader (the one `mirl score` uses)."""

import errno
import os
import stat
import warnings
from typing import NamedTuple, Optional

import numpy as np

from . import _mirl
from . import _options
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


# The plug states of a read's "states" codes, in code order.
_STATE_WORDS = ("unknown", "discharging", "charging", "full")


def _checked_path(path):
    """The path as text, raising the OS's own exception (FileNotFoundError, IsADirectoryError,
    PermissionError) for one that cannot be read, as open() raises it."""
    if isinstance(path, (bytes, bytearray, memoryview)):
        raise TypeError(f"expected a file path or a file object, got {type(path).__name__}; "
                        "read content held in memory through io.BytesIO")
    try:
        path = os.fspath(path)
    except TypeError:
        raise TypeError("expected a file path (str or os.PathLike) or a file object, got "
                        f"{type(path).__module__}.{type(path).__qualname__}") from None
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    # The C library would stop at the NUL and read another file, as open() refuses to.
    if "\0" in path:
        raise ValueError("embedded null byte")
    if stat.S_ISDIR(os.stat(path).st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    # Without blocking, so that a FIFO's reader does not wait here for its writer.
    os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
    # The reader takes "-" for standard input; here it is a file of that name.
    return os.path.join(".", path) if path == "-" else path


def _source(source):
    """What the reader reads (a list of paths, or the bytes of a file object) and its name."""
    if hasattr(source, "read"):
        content = source.read()
        if isinstance(content, str):
            content = content.encode("utf-8")
        elif not isinstance(content, (bytes, bytearray, memoryview)):
            raise TypeError(f"the file object's read() gave {type(content).__name__}, "
                            "not bytes or str")
        name = getattr(source, "name", None)
        return bytes(content), name if isinstance(name, str) else "<buffer>"
    if isinstance(source, (list, tuple)):
        if not source:
            raise ValueError("no input: the list of paths is empty")
        paths = [_checked_path(path) for path in source]
        return paths, paths[0]
    path = _checked_path(source)
    return [path], os.fspath(source) if not isinstance(source, bytes) else path


def _read(source, date_column, level_column, device_column, epoch, keep_going, jobs, for_frame,
          delimiter, state_column, state_map, header, columns, na_values, preset):
    where = "mirl.read_csv" if for_frame else "mirl.read_events"
    _options.require_integers(where, jobs=jobs)
    _options.require_flags(where, keep_going=keep_going, header=header)
    _options.require_texts(where, date_column=date_column, level_column=level_column,
                           epoch=epoch)
    optional = {"device_column": device_column, "delimiter": delimiter,
                "state_column": state_column, "state_map": state_map, "preset": preset}
    _options.require_texts(where, **{k: v for k, v in optional.items() if v is not None})
    columns = _options.texts_of(where, "columns", columns)
    na_values = _options.texts_of(where, "na_values", na_values)
    source, name = _source(source)
    device_if_present = device_column is _DEVICE
    state_if_present = state_column is _STATE
    if state_if_present:
        state_column = None if "state" in (date_column, level_column) else "state"
    elif state_column == "-":
        state_column = None
    read = _mirl._read_events(
        source, name, date_column, level_column,
        "device" if device_if_present else device_column, device_if_present, epoch,
        bool(keep_going), int(jobs), for_frame, delimiter, state_column, state_if_present,
        state_map, bool(header), columns, na_values, preset)
    # Told as the tool tells them on stderr, from the caller's line.
    for message in read["warnings"]:
        warnings.warn(message, UserWarning, stacklevel=3)
    skipped = read["skipped"]
    for _, message in skipped[:_SHOWN_SKIPPED]:
        warnings.warn(f"{message} (skipped)", UserWarning, stacklevel=3)
    if len(skipped) > _SHOWN_SKIPPED:
        warnings.warn(f"... and {len(skipped) - _SHOWN_SKIPPED} more", UserWarning, stacklevel=3)
    if skipped:
        warnings.warn(f"{name}: {read['skipped_text']}", UserWarning, stacklevel=3)
    return read


_DEVICE = _options.DEVICE
_STATE = _options._Default("state")

_SOURCE_DOC = """
    `source` is a path (str or os.PathLike), a list of paths (read as one fleet, in parallel:
    a device's events from every file in order; a file without a device column is one device
    named by its file name without directory and extensions), or a file object opened in
    binary or text mode (io.BytesIO, io.StringIO, gzip.open(...), an open file), read to its
    end. Raw bytes are refused with TypeError, as pandas refuses them: wrap them in
    io.BytesIO. A missing file, a directory or one without read permission raises the OS's
    own FileNotFoundError, IsADirectoryError or PermissionError.

    The device column is "device" where the header has it (as the tool reads it); name another,
    which must then be there, or pass ``device_column=None`` to read the whole input as one
    device, ignoring any device column. The source options are the tool's: `state_column`
    (``--state-column``; "state" where the header has it, "-" or None for none) read as each
    event's plug state, `state_map` (``--state-map``, e.g. "2=charging,3=discharging,5=full")
    for a numeric state column, ``header=False`` (``--no-header``) with `columns`
    (``--columns``) naming the fields by position ("-" for a field not read; "date", "level"
    and "state" name their roles), `na_values` (``--na-values``) the level words that mean a
    missing level, and `preset` (``--preset``: "upower", "home-assistant" or
    "windows-battery-report"), over which the options given beside it apply.
"""


def read_events(source, date_column=_D["date_column"], level_column=_D["level_column"],
                device_column: Optional[str] = _DEVICE, epoch=_D["epoch"],
                keep_going=_D["keep_going"], jobs=_D["jobs"],
                delimiter: Optional[str] = _D["delimiter"], *,
                state_column: Optional[str] = _STATE, state_map: Optional[str] = None,
                header=True, columns=None, na_values=None,
                preset: Optional[str] = None) -> Events:
    """Reads the event export at `source` into numpy arrays (see `Events`), on `jobs` threads
    (0: every core) with the GIL released: CSV or newline-delimited JSON (``.ndjson``,
    ``.jsonl``, or a first byte ``{``), either of them gzip-compressed (known by its bytes).
    SOURCE
    The other options are the tool's too: columns (or JSON keys) by name, plain-number dates as
    seconds since the Unix epoch or, with ``epoch="reference"``, since 2001-01-01, or
    milliseconds (``"unix-ms"``) or microseconds (``"unix-us"``) since the Unix epoch; the CSV
    `delimiter` ``","``, ``";"`` or ``"\\t"`` (None: the one the header shows). Bad input
    raises `mirl.Failure` with the reader's message ("file:line: what"); with `keep_going` bad
    lines are skipped instead, and each (up to ten), with their count, is told through
    `warnings`, as are header warnings.

    >>> events = mirl.read_events("events.csv")
    >>> events.dates[events.offsets[0]:events.offsets[1]]
    """
    read = _read(source, date_column, level_column, device_column, epoch, keep_going, jobs,
                 False, delimiter, state_column, state_map, header, columns, na_values, preset)
    return Events(read["devices"], read["offsets"], read["dates"], read["levels"])


def read_csv(source, date_column=_D["date_column"], level_column=_D["level_column"],
             device_column: Optional[str] = _DEVICE, epoch=_D["epoch"],
             keep_going=_D["keep_going"], jobs=_D["jobs"],
             delimiter: Optional[str] = _D["delimiter"], *, state_column: Optional[str] = _STATE,
             state_map: Optional[str] = None, header=True, columns=None, na_values=None,
             preset: Optional[str] = None, index: Optional[str] = None):
    """Reads the event export at `source` into a pandas DataFrame, as `read_events` reads it.
    SOURCE
    Columns: the device column (when the input has devices) as an ordered categorical whose
    categories are the device names sorted (so that sorting by it, as Dask's set_index does,
    works), the date column as ``datetime64[ns, UTC]``, the level column as float64 (NaN for a
    missing level), and, when a state column was read, it as a categorical of "unknown",
    "discharging", "charging" and "full". Rows are grouped by device in order of first
    appearance, each device's rows in file order. ``index="device"`` makes the device column
    the index instead. A date outside the years datetime64[ns] holds (1677 to 2262)
    raises `mirl.Failure`; `read_events` reads such dates.

    >>> frame = mirl.read_csv("events.csv")
    >>> frame.groupby("device", observed=True)["batteryLevel"].mean()
    """
    import pandas as pd

    if index not in (None, "device"):
        raise ValueError(f"index must be None or 'device', not {index!r}")
    read = _read(source, date_column, level_column, device_column, epoch, keep_going, jobs,
                 True, delimiter, state_column, state_map, header, columns, na_values, preset)
    dates = pd.DatetimeIndex(read["nanoseconds"].view("datetime64[ns]"), copy=False)
    columns = {}
    device = read["device_column"]
    if device is not None:
        # An ordered categorical whose categories sort as the names do, so that Dask's
        # set_index(device) (which needs an order, and divisions that sort as the values do)
        # takes it; the rows stay grouped in order of first appearance.
        columns[device] = pd.Categorical.from_codes(
            read["codes"], ordered=True,
            categories=pd.Index(read["categories"], dtype=object))
    columns[read["date_column"]] = dates.tz_localize("UTC")
    columns[read["level_column"]] = read["levels"]
    if "states" in read:
        columns[read["state_column"] or "state"] = pd.Categorical.from_codes(
            read["states"].astype(np.int8), categories=list(_STATE_WORDS))
    frame = pd.DataFrame(columns, copy=False)
    if index == "device":
        if device is None:
            raise ValueError("index='device': the input has no device column")
        frame = frame.set_index(device)
    return frame


for _reader in (read_events, read_csv):
    _reader.__doc__ = _reader.__doc__.replace("    SOURCE\n", _SOURCE_DOC)
