"""The `mirl score`, `mirl bucket` and `mirl forecast` pipelines on a pandas DataFrame of
battery-level events."""

import pandas as pd

from . import _fleet, _mirl, _options
from ._options import DEFAULTS as _D
from ._options import DEVICE as _DEVICE

to_seconds = _fleet.to_seconds
to_timestamps = _fleet.to_timestamps
COLUMNS = _fleet.COLUMNS
FLAG_COLUMNS = _fleet.FLAG_COLUMNS
SESSION_COLUMNS = _fleet.SESSION_COLUMNS


def options(period=_D["period"], min_decay=_D["min_decay"], max_decay=_D["max_decay"],
            linear=_D["linear"], jobs=_D["jobs"], *, hysteresis=_D["hysteresis"],
            min_session_hours=_D["min_session_hours"], min_session_drop=_D["min_session_drop"],
            recent_hours=_D["recent_hours"], wear_threshold=_D["wear_threshold"]):
    """The model and session options as the fleet scorer takes them, checked by the library's
    one check (the one `mirl score` runs)."""
    return _model("mirl.pandas.options", period, min_decay, max_decay, linear, jobs,
                  hysteresis=hysteresis, min_session_hours=min_session_hours,
                  min_session_drop=min_session_drop, recent_hours=recent_hours,
                  wear_threshold=wear_threshold)


def _model(where, period, min_decay, max_decay, linear, jobs, **rules):
    """`options` for the entry point `where`, which the messages name."""
    _options.require_numbers(where, period=period, min_decay=min_decay, max_decay=max_decay,
                             **rules)
    _options.require_integers(where, jobs=jobs)
    _options.require_flags(where, linear=linear)
    rules = {name: float(value) for name, value in rules.items()}
    _mirl.check_options(float(period), float(min_decay), float(max_decay), **rules)
    if jobs < 0:
        raise ValueError(f"jobs must be 0 (all cores) or a thread count, got {jobs!r}")
    return {"period": float(period), "min_decay": float(min_decay),
            "max_decay": float(max_decay), "linear": bool(linear), **rules, "jobs": int(jobs)}


def score(df, device=_DEVICE, date=_D["date_column"], level=_D["level_column"], *,
          period=_D["period"], min_decay=_D["min_decay"], max_decay=_D["max_decay"],
          linear=_D["linear"], hysteresis=_D["hysteresis"],
          min_session_hours=_D["min_session_hours"], min_session_drop=_D["min_session_drop"],
          recent_hours=_D["recent_hours"], wear_threshold=_D["wear_threshold"], epoch=_D["epoch"],
          jobs=_D["jobs"]):
    """Scores every device of a frame of battery-level events, as `mirl score` does.

    Each device (the values of column `device`, or of the index level of that name; by default
    the frame's "device" column or index where it has one, as the tool reads a "device" column,
    and else the whole frame as one device) is modelled on its own: its events ordered by date
    (stably), events without a level set aside (they count as events but claim no bucket), the
    measured events split into discharge and charge sessions (see `sessions`), the discharge
    rate taken over the qualifying discharge sessions and scored through the decay gradient (the
    drain curve between `max_decay` and `min_decay`, or the straight line with `linear=True`),
    the newest level scored through the direct curve, and the drain score post-adjusted by that
    level. The slope between the first and last buckets of `period` seconds stays as the span
    rate.

    Session options: a reversal counts once the level moves `hysteresis` level points against
    its running extreme; discharge sessions shorter than `min_session_hours` or losing fewer
    than `min_session_drop` points are left out of the figures; the recent rate covers the
    newest `recent_hours` discharging hours; `worsening` is set when the discharge rate rises by
    at least `wear_threshold` of itself per 30 days.

    `date` holds timestamps (datetime64; without a time zone they count as UTC) or epoch
    seconds (`epoch="unix"`, or `"reference"` for seconds since 2001-01-01 UTC); `level` holds
    numbers, a missing value being a missing level. `jobs` threads score the devices (0: all
    cores).

    Answers a DataFrame with one row per device in order of first appearance and the columns
    of `mirl score` (`COLUMNS`, from the library's result schema): dates as UTC timestamps,
    32-bit rates as float32, scores that could not be computed as <NA>, flags as
    space-separated words, and after them each flag as a bool column of its own
    (`FLAG_COLUMNS`: flag_insufficient_data, flag_flat, flag_fast_drain, flag_worsening,
    flag_level_out_of_range); `fleetPercentile` ranks the device's discharge rate among the
    devices of the frame (100: the fastest).

    Raises KeyError for a missing column, TypeError for a column of the wrong dtype, and
    ValueError for an empty frame, missing dates or unusable options, and for ``device=None``
    on a frame whose "device" column (or index) holds several devices: their events taken as
    one device's would give numbers of no device (drop the column to mean it).

    >>> mirl.pandas.score(events, device="device")
    """
    model = _model("mirl.pandas.score", period, min_decay, max_decay, linear, jobs,
                   hysteresis=hysteresis, min_session_hours=min_session_hours,
                   min_session_drop=min_session_drop, recent_hours=recent_hours,
                   wear_threshold=wear_threshold)
    return _score_frame(df, device, date, level, model, epoch, "mirl.pandas.score")


def sessions(df, device=_DEVICE, date=_D["date_column"], level=_D["level_column"], *,
             period=_D["period"], min_decay=_D["min_decay"], max_decay=_D["max_decay"],
             linear=_D["linear"], hysteresis=_D["hysteresis"],
             min_session_hours=_D["min_session_hours"], min_session_drop=_D["min_session_drop"],
             recent_hours=_D["recent_hours"], wear_threshold=_D["wear_threshold"],
             epoch=_D["epoch"], jobs=_D["jobs"]):
    """Every device's discharge and charge sessions, as `mirl sessions` lists them: the ones
    `score` takes its discharge figures from.

    A device's measured events (in date order) are split where the level turns: a reversal
    counts once the level moves `hysteresis` level points against its running extreme, so
    whole-percent steps and noise never split a session, and a plateau inside a discharge stays
    in it. A discharge runs from the last event at a peak to the first event at the trough that
    follows (time on the charger at full belongs to neither session); a charge the other way.
    A silence across which the level rose is a charge made offline.

    Answers a DataFrame with one row per session, devices in order of first appearance and each
    device's sessions in date order: device, kind ("discharge" or "charge"), start and end (UTC
    timestamps), startLevel, endLevel, hours, ratePerHour (float32, level points per hour
    between the ends, negative while discharging), events (from start to end, both included),
    bon (the discharge's score through the decay gradient; <NA> for a charge), offline (bool: a
    charge made across a silence) and counted (bool: the session counts in the device's
    figures): `SESSION_COLUMNS`, from the library's session schema. Options, inputs and
    failures as in `score`.

    >>> mirl.pandas.sessions(events, device="device")
    """
    model = _model("mirl.pandas.sessions", period, min_decay, max_decay, linear, jobs,
                   hysteresis=hysteresis, min_session_hours=min_session_hours,
                   min_session_drop=min_session_drop, recent_hours=recent_hours,
                   wear_threshold=wear_threshold)
    return _sessions_frame(df, device, date, level, model, epoch, "mirl.pandas.sessions")[0]


def _device_of(df, device, where):
    """The device column (or index level) a frame of events is taken by: by default the
    frame's "device" column, or its index of that name, where it has one (as the tool reads a
    "device" column); None for one device. Several devices taken as one would answer numbers
    of no device, so ``device=None`` is refused on a frame whose device column holds more than
    one: drop the column to mean it."""
    name = _D["device_column"]
    has_column = name in df.columns
    has_index = not has_column and name in df.index.names
    if device is _DEVICE:
        return name if has_column or has_index else None
    if device is None and (has_column or has_index):
        values = df[name] if has_column else df.index.get_level_values(name)
        count = values.nunique(dropna=False)
        if count > 1:
            raise ValueError(
                f"{where}: device=None takes the frame as one device, but its {name!r} "
                f"{'column' if has_column else 'index'} holds {count} devices; leave device "
                f"out (or pass device={name!r}) to take each on its own, or drop the "
                f"{'column' if has_column else 'index'} to take them as one")
    return device


def _checked(df, device, date, level, epoch, where, allow_empty=False):
    """Checks a frame of events as every pipeline over a frame checks it; answers the device
    column's name and its values (from the column or the index level of that name), or None
    and None for a frame taken as one device."""
    if not isinstance(df, pd.DataFrame):
        raise TypeError(f"{where}: expected a pandas DataFrame, got {_fleet.type_name(df)}")
    device = _device_of(df, device, where)
    indexed = device is not None and device not in df.columns and device in df.index.names
    _fleet.check_columns(df.columns, where, device=None if indexed else device, date=date,
                         level=level)
    _fleet.check_dtypes(df.dtypes, where, date, level, epoch)
    if len(df) == 0 and not allow_empty:
        raise ValueError(f"{where}: the frame holds no events")
    if device is None:
        return None, None
    if indexed:
        return device, pd.Series(df.index.get_level_values(device), name=device, copy=False)
    return device, df[device]


def _frame_events(df, device, date, level, epoch, where, allow_empty=False):
    """The event columns of a frame for the extension's frame calls, checked."""
    device, devices = _checked(df, device, date, level, epoch, where, allow_empty)
    return _fleet.FrameEvents(df, devices, date, level, epoch, where)


def _sessions_frame(df, device, date, level, model, epoch, where, allow_empty=False):
    """The session frame of `df` and the extra columns (each session's device code, each
    device's first event)."""
    events = _frame_events(df, device, date, level, epoch, where, allow_empty)
    labels, columns, extras = _fleet.frame_call(_mirl.sessions_frame, events, model)
    if len(labels) == 0:
        labels = pd.Index([], dtype=events.device_dtype)
    columns["device"] = labels.take(extras["device"])
    return pd.DataFrame(columns, copy=False), extras


def _score_frame(df, device, date, level, model, epoch, where, allow_empty=False,
                 first_events=False):
    """The score frame of `df`; with first_events, also the extra columns (the input position
    of each device's first event, "firstEvent", and the unrounded "dischargeRatePerHour")."""
    events = _frame_events(df, device, date, level, epoch, where, allow_empty)
    labels, columns, extras = _fleet.frame_call(_mirl.score_frame, events, model)
    if len(labels) == 0:
        frame = _fleet.empty_result(events.device_dtype)
    else:
        columns["device"] = labels
        frame = pd.DataFrame(columns, copy=False)
    return (frame, extras) if first_events else frame


def bucket(df, device=_DEVICE, date=_D["date_column"], level=_D["level_column"], *,
           period=_D["period"], fill=True, align=_D["align"], epoch=_D["epoch"], jobs=_D["jobs"]):
    """The bucketed series of every device of a frame of events, as `mirl bucket` writes it.

    Each device (as `score` takes them) is ordered by date, its events without a level set
    aside, and bucketed into periods of `period` seconds from its first event, or, with
    `align=True`, from the period boundary before it counted from 1970-01-01 UTC (quarter
    hours for 900 s; the period must be whole seconds), so that devices share bucket dates.

    Answers a DataFrame with one row per bucket, devices in order of first appearance:
    device (omitted for a frame taken as one device), creationDate (the bucket's start,
    datetime64[ns, UTC]), batteryLevel (the first event's level in the bucket, carried forward
    into empty buckets with `fill`, else NaN there) and measured (bool: the bucket holds an
    event).

    Raises as `score` raises.

    >>> mirl.pandas.bucket(events, device="device", align=True)
    """
    where = "mirl.pandas.bucket"
    _options.require_numbers(where, period=period)
    _options.require_integers(where, jobs=jobs)
    _options.require_flags(where, fill=fill, align=align)
    events = _frame_events(df, device, date, level, epoch, where)
    device = events.device
    if jobs < 0:
        raise ValueError(f"jobs must be 0 (all cores) or a thread count, got {jobs!r}")
    labels, columns, extras = _fleet.frame_call(
        _mirl.bucket_frame, events, {"period": float(period), "align": bool(align),
                                     "fill": bool(fill), "jobs": int(jobs)})
    # The device column under the frame's own name, first; none for a frame of one device.
    data = {} if device is None else {device: labels.take(extras["device"])}
    data.update((name, values) for name, values in columns.items() if name != "device")
    return pd.DataFrame(data, copy=False)


def forecast(df, device=_DEVICE, date=_D["date_column"], level=_D["level_column"], *,
             period=_D["period"], filter=_D["filter"], align=_D["align"], epoch=_D["epoch"],
             jobs=_D["jobs"]):
    """The next period's forecast of every device of a frame of events, as `mirl forecast`
    writes it: devices bucketed as `bucket` buckets them, gaps carried forward, and the filter
    (newest level first) applied to the series extended to the newest event.

    Answers a DataFrame with one row per device in order of first appearance and the columns
    of `mirl forecast`, with the dtypes of the library's schema: device, creationDate (the
    forecast period, UTC; NaT without a forecast), batteryLevel (the forecast; NaN without),
    lastLevel and predictionBON (float32: the prediction curve's value for the gap between the
    last level and the forecast).

    Raises as `score` raises.

    >>> mirl.pandas.forecast(events, device="device")
    """
    where = "mirl.pandas.forecast"
    _options.require_numbers(where, period=period)
    _options.require_integers(where, jobs=jobs)
    _options.require_flags(where, align=align)
    filter = _options.numbers_of(where, "filter", filter)
    events = _frame_events(df, device, date, level, epoch, where)
    if jobs < 0:
        raise ValueError(f"jobs must be 0 (all cores) or a thread count, got {jobs!r}")
    labels, columns, _ = _fleet.frame_call(
        _mirl.forecast_frame, events, {"period": float(period), "filter": filter,
                                       "align": bool(align), "jobs": int(jobs)})
    columns["device"] = labels
    return pd.DataFrame(columns, copy=False)
