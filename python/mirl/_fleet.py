"""What mirl.pandas and mirl.dask share: the checks of a frame of events, its columns handed to
the extension's frame calls (which build the result frames' columns in C++, without the GIL),
and the result frames assembled in Python from the fleet kernels' columns (the frames without
rows, and the tests' reference)."""

import numpy as np
import pandas as pd

from . import _mirl, _options
from ._failure import Failure as _Failure

# 2001-01-01 00:00:00 UTC, the library's reference instant, in Unix seconds.
REFERENCE_UNIX_SECONDS = 978_307_200
_NS = 1_000_000_000

# The library's result schema: the score frame has the columns of `mirl score`'s CSV, with the
# dtypes the schema names.
_SCORE_SCHEMA = [(name, dtype) for name, dtype, in_csv in _mirl.SCORE_COLUMNS if in_csv]
COLUMNS = [name for name, _ in _SCORE_SCHEMA]

_SCORE_WORDS = {name: np.array(words, dtype=object) for name, words in _mirl.SCORE_WORDS.items()}

# The library's flag table: (bit, word) in the order the words are written.
_FLAG_WORDS = list(_mirl.FLAGS)


def require_numbers(where, **values):
    """Raises TypeError, naming the keyword, for a value that is no real number: float("900")
    would take a string, and a string where a number is asked for is the caller's mistake."""
    _options.require_numbers(where, **values)


def type_name(value):
    """The type of `value` with its module (dask.dataframe.DataFrame, not DataFrame), and the
    entry point for a Dask frame handed to a pandas one."""
    kind = type(value)
    module = kind.__module__
    if module.startswith("dask.dataframe") or module.startswith("dask_expr"):
        return (f"dask.dataframe.{kind.__qualname__}; use mirl.dask for a Dask DataFrame, or "
                ".compute() it first")
    return kind.__qualname__ if module == "builtins" else f"{module}.{kind.__qualname__}"


def check_columns(columns, where, **wanted):
    """Raises KeyError naming every wanted column (role=name) that `columns` lacks."""
    missing = [f"{role} column {name!r}" for role, name in wanted.items()
               if name is not None and name not in columns]
    if missing:
        raise KeyError(f"{where}: no {', no '.join(missing)} among the columns "
                       f"{list(columns)}")


def check_dtypes(dtypes, where, date, level, epoch):
    """Raises TypeError for a date or level column that cannot be read as the pipeline needs."""
    _options.require_texts(where, epoch=epoch)
    try:
        _mirl.epoch_to_seconds(np.empty(0), epoch)
    except _Failure as failure:
        raise ValueError(f"{where}: {failure.reason}") from None
    d = dtypes[date]
    if not (pd.api.types.is_datetime64_any_dtype(d) or
            (pd.api.types.is_numeric_dtype(d) and not pd.api.types.is_bool_dtype(d) and
             not pd.api.types.is_complex_dtype(d))):
        raise TypeError(f"{where}: date column {date!r} must hold timestamps (datetime64) or "
                        f"epoch seconds (numbers), got {d}; convert texts with "
                        f"pd.to_datetime(..., utc=True)")
    v = dtypes[level]
    if (not pd.api.types.is_numeric_dtype(v) or pd.api.types.is_bool_dtype(v) or
            pd.api.types.is_complex_dtype(v)):
        raise TypeError(f"{where}: level column {level!r} must hold numbers, got {v}; convert "
                        f"with pd.to_numeric(...)")


def to_seconds(column, epoch="unix"):
    """A date column as float64 seconds since 2001-01-01 00:00:00 UTC.

    Timestamps without a time zone count as UTC. Plain numbers are read under `epoch` as the
    reader reads them: Unix epoch seconds, seconds since 2001-01-01 with epoch="reference", or
    milliseconds ("unix-ms") or microseconds ("unix-us") since 1970. Missing dates (NaT, NaN)
    are refused.
    """
    if pd.api.types.is_datetime64_any_dtype(column.dtype):
        # The nanoseconds since 1970 in UTC, whatever the column's time zone, without a copy.
        stamps = pd.DatetimeIndex(column).as_unit("ns") if hasattr(pd.DatetimeIndex, "as_unit") \
            else pd.DatetimeIndex(column)
        try:
            return _mirl.timestamps_to_seconds(stamps.asi8)
        except ValueError as error:
            raise ValueError(f"date column {column.name!r} has {error}") from None
    seconds = pd.to_numeric(column).to_numpy(dtype=np.float64, na_value=np.nan)
    if np.isnan(seconds).any():
        raise ValueError(f"date column {column.name!r} has missing dates (NaN)")
    return _mirl.epoch_to_seconds(seconds, epoch)


def to_levels(column):
    """A level column as float64, a missing level (NA, None) as NaN."""
    if column.dtype == np.float64:
        # Already what the scorer reads: in place, no pass over it under the GIL.
        return np.ascontiguousarray(column.to_numpy())
    return np.ascontiguousarray(pd.to_numeric(column).to_numpy(dtype=np.float64, na_value=np.nan))


def to_timestamps(seconds):
    """Seconds since 2001-01-01 UTC as UTC timestamps, exact to the nanosecond."""
    seconds = np.asarray(seconds, dtype=np.float64)
    whole = np.floor(seconds)
    ns = ((whole.astype(np.int64) + REFERENCE_UNIX_SECONDS) * _NS +
          np.round((seconds - whole) * 1e9).astype(np.int64))
    return pd.to_datetime(ns, unit="ns", utc=True)


# Each flag also as a boolean column of its own, after the tool's columns, named by its word
# ("worsening" is flag_worsening).
FLAG_COLUMNS = ["flag_" + word.replace("-", "_") for _, word in _FLAG_WORDS]


def _flag_texts(flags):
    words = {}
    for mask in np.unique(flags):
        words[mask] = " ".join(word for bit, word in _FLAG_WORDS if mask & bit)
    return [words[mask] for mask in flags]


def _scores(values):
    scores = pd.array(values.astype(np.int64), dtype="Int64")
    scores[values == _mirl.INVALID_SCORE] = pd.NA
    return scores


def result_frame(devices, columns):
    """The score frame: one row per device, `mirl score`'s columns. Scores that could not be
    computed (insufficient data) are missing (<NA>), never the invalid score as a number."""
    data = {}
    for name, dtype in _SCORE_SCHEMA:
        if name == "device":
            data[name] = devices
            continue
        if name not in columns:
            raise RuntimeError(f"the fleet scorer has no field for the score column {name!r}")
        if name == "flags":
            data[name] = _flag_texts(columns[name])
            masks = np.asarray(columns[name])
        else:
            # The library's rates and curve values are 32-bit floats; the column keeps that width.
            data[name] = _frame_column(name, dtype, columns[name], _SCORE_WORDS)
    for (bit, _), name in zip(_FLAG_WORDS, FLAG_COLUMNS):
        data[name] = (masks & bit) != 0
    return pd.DataFrame(data)


def _empty_column(name, dtype):
    if name == "flags" or name in _SCORE_WORDS:
        return np.empty(0, np.uint8)
    if dtype == "Int64":
        return np.empty(0, np.uint64)
    if dtype.startswith("int"):
        return np.empty(0, np.int64)
    return np.empty(0)


def empty_result(device_dtype):
    """The score frame without rows, with the dtypes a scored frame has."""
    frame = result_frame(pd.Series([], dtype=device_dtype),
                         {name: _empty_column(name, dtype) for name, dtype in _SCORE_SCHEMA})
    frame["flags"] = frame["flags"].astype(object)
    return frame


# The library's session schema: the session frame has the columns of `mirl sessions`, with the
# dtypes the schema names.
SESSION_SCHEMA = [(name, dtype) for name, dtype, in_csv in _mirl.SESSION_COLUMNS if in_csv]
SESSION_COLUMNS = [name for name, _ in SESSION_SCHEMA]
_SESSION_WORDS = {name: np.array(words, dtype=object)
                  for name, words in _mirl.SESSION_WORDS.items()}


def _frame_column(name, dtype, values, words):
    """One column of a frame from the scorer's array, as the schema's dtype asks."""
    if name in words:
        return words[name].take(values.astype(np.intp, copy=False))
    if dtype.startswith("datetime64"):
        return to_timestamps(values)
    if dtype == "Int64":
        return _scores(values)
    return values.astype(dtype, copy=False)


def session_frame(devices, columns):
    """The session frame: one row per session, `devices` the labels by device code."""
    data = {}
    for name, dtype in SESSION_SCHEMA:
        if name == "device":
            data[name] = pd.Index(devices).take(columns["device"])
        else:
            data[name] = _frame_column(name, dtype, columns[name], _SESSION_WORDS)
    return pd.DataFrame(data)


def _empty_array(dtype):
    if dtype == "Int64":
        return np.empty(0, np.uint64)
    if dtype == "object":
        return np.empty(0, np.uint8)  # a word's index
    if dtype.startswith("datetime64"):
        return np.empty(0)
    return np.empty(0, dtype)


def empty_sessions(device_dtype):
    """The session frame without rows, with the dtypes a split frame has."""
    columns = {name: _empty_array(dtype) for name, dtype in SESSION_SCHEMA if name != "device"}
    columns["device"] = np.empty(0, np.int64)
    return session_frame(pd.Index([], dtype=device_dtype), columns)


def device_codes(device_values, count):
    """(codes, labels) of a device column (or None for one device of `count` events): int64
    codes numbering the devices in order of first appearance, and their labels."""
    if device_values is None:
        codes = np.zeros(count, dtype=np.int64)
        labels = pd.Index([""] if count else [], dtype=object)
    elif pd.api.types.is_integer_dtype(device_values.dtype) and \
            device_values.is_monotonic_increasing:
        # Sorted device ids (a frame indexed by device): runs, no hashing.
        values = device_values.to_numpy()
        starts = np.empty(len(values), dtype=bool)
        starts[:1] = True
        np.not_equal(values[1:], values[:-1], out=starts[1:])
        codes = np.cumsum(starts, dtype=np.int64) - 1
        labels = pd.Index(values[starts])
    elif pd.api.types.is_integer_dtype(device_values.dtype) and \
            device_values.dtype.kind in "iu" and device_values.dtype.itemsize <= 8 and \
            not (device_values.dtype.kind == "u" and device_values.dtype.itemsize == 8):
        # Integer ids numbered in C++ without the GIL.
        values = device_values.to_numpy()
        codes, firsts = _mirl.integer_codes(values)
        labels = pd.Index(values[firsts])
    elif isinstance(device_values.dtype, pd.CategoricalDtype):
        # A categorical's own codes, numbered in order of first appearance the same way.
        codes, firsts = _mirl.integer_codes(device_values.cat.codes.to_numpy())
        labels = pd.Index(device_values.array.take(firsts))
    else:
        codes, labels = pd.factorize(device_values, sort=False, use_na_sentinel=False)
        codes = codes.astype(np.int64, copy=False)
    return codes, labels


def run_by_device(scorer, labels, *args, **options):
    """Calls a fleet kernel of the extension, naming a device that fails by its label."""
    try:
        return scorer(*args, **options)
    except ValueError as error:
        text = str(error)
        if not text.startswith("device #"):
            raise
        # The scorer names a device by its code; the caller knows it by its label.
        code, _, rest = text[len("device #"):].partition(": ")
        raise ValueError(f"device {labels[int(code)]!r}: {rest}") from None


def fleet_call(function, device_values, dates, levels, options):
    """Runs a fleet function of the extension (score_fleet, sessions_fleet) on events given as
    a device column (or None for one device), float64 dates in reference seconds and float64
    levels; answers (device labels, its columns), devices in order of first appearance."""
    codes, labels = device_codes(device_values, len(dates))
    columns = run_by_device(function, labels, codes, len(labels), dates, levels, **options)
    return labels, columns


def score_events(device_values, dates, levels, options):
    """Scores events given as a device column (or None for one device), float64 dates in
    reference seconds and float64 levels; answers (device labels, scorer columns), devices in
    order of first appearance."""
    return fleet_call(_mirl.score_fleet, device_values, dates, levels, options)


class FrameEvents:
    """A frame's event columns as the extension's frame calls read them, in place where the
    dtype allows: the device column's integers (a categorical's codes, pandas' factorized codes
    for any other dtype; None for one device), the dates as int64 nanoseconds (a datetime64
    column's own buffer) or float64 reference seconds, and float64 levels."""

    __slots__ = ("devices", "negative_is_missing", "labels", "dates", "levels", "count",
                 "missing_device", "missing_date", "device", "device_dtype", "_column")

    def __init__(self, df, devices, date, level, epoch, where):
        """`devices`: the device column's values (a Series named as the column or index level
        they come from), or None for a frame taken as one device."""
        column = df[date]
        self.device = None if devices is None else devices.name
        self.device_dtype = object if devices is None else devices.dtype
        self.missing_date = f"{where}: date column {date!r} has missing dates (NaT)"
        self.missing_device = f"{where}: device column {self.device!r} has missing values"
        if pd.api.types.is_datetime64_any_dtype(column.dtype):
            # The nanoseconds since 1970 in UTC, whatever the column's time zone, no copy.
            stamps = pd.DatetimeIndex(column)
            if hasattr(stamps, "as_unit"):
                stamps = stamps.as_unit("ns")
            self.dates = stamps.asi8
        else:
            try:
                self.dates = to_seconds(column, epoch)
            except ValueError as error:
                raise ValueError(f"{where}: {error}") from None
        self.levels = to_levels(df[level])
        self.count = len(self.levels)
        self.negative_is_missing = False
        self.labels = None
        self._column = devices
        values = self._column
        if values is None:
            self.devices = None
        elif isinstance(values.dtype, pd.CategoricalDtype):
            # The categorical's own codes: -1 marks a missing device.
            self.devices = values.cat.codes.to_numpy()
            self.negative_is_missing = True
        elif pd.api.types.is_integer_dtype(values.dtype) and values.dtype.kind in "iu" and \
                not (values.dtype.kind == "u" and values.dtype.itemsize == 8):
            # Integers are numbered in C++ without the GIL; numpy's hold no missing value.
            if isinstance(values.dtype, np.dtype):
                self.devices = values.to_numpy()
            else:
                self._refuse_missing(values)
                self.devices = values.to_numpy(dtype=values.dtype.numpy_dtype)
        else:
            self._refuse_missing(values)
            codes, self.labels = pd.factorize(values, sort=False, use_na_sentinel=False)
            self.devices = codes.astype(np.int64, copy=False)

    def _refuse_missing(self, values):
        if values.isna().any():
            # The dates are checked first, as for a device dtype read in C++.
            if self.dates.dtype == np.int64 and (self.dates == np.iinfo(np.int64).min).any():
                raise ValueError(self.missing_date)
            raise ValueError(self.missing_device)

    def labels_of(self, firsts):
        """The device labels by code, from each device's first input position."""
        if self.labels is not None:
            return self.labels
        values = self._column
        if values is None:
            return pd.Index([""] if self.count else [], dtype=object)
        if isinstance(values.dtype, pd.CategoricalDtype):
            return pd.Index(values.array.take(firsts))
        return pd.Index(self.devices[firsts])


def frame_call(function, events, options):
    """Runs a frame function of the extension (score_frame, sessions_frame) on `events`;
    answers (device labels, the frame's columns, the extra columns). A device the model refuses
    is named by its label."""
    columns, firsts, extras = function(
        events.devices, events.dates, events.levels,
        negative_is_missing=events.negative_is_missing, missing_device=events.missing_device,
        missing_date=events.missing_date, **options)
    labels = events.labels_of(firsts)
    if columns is None:
        code, reason = extras["refused"]
        raise ValueError(f"device {labels[int(code)]!r}: {reason}") from None
    return labels, columns, extras
