"""The `mirl score` pipeline and the session split on a Dask DataFrame: devices grouped and
scored (or split into sessions) on the workers.

Runs on whatever scheduler the caller has set up: a `dask.distributed.Client` on a
`LocalCluster`, or one connected to a scheduler elsewhere (`Client("tcp://host:8786")`).
"""

import numpy as np
import pandas as pd

from . import _fleet, _mirl
from . import _options as _options_table
from . import pandas as _pandas
from ._options import DEFAULTS as _D
from ._options import DEVICE as _DEVICE

_ORDER = "_mirl_order"
_FIRST = "_mirl_first"
_RATE = "_mirl_rate"
# Room for this many rows per input partition in the order key (partition number above it).
_ROWS_PER_PARTITION = 1 << 40


def _tag(part, partition_info=None):
    # Each event's place in the whole frame: its partition, then its row within it.
    number = partition_info["number"] if partition_info else 0
    tagged = part.copy()
    tagged[_ORDER] = np.int64(number) * _ROWS_PER_PARTITION + np.arange(len(part), dtype=np.int64)
    return tagged


def _score_events(part, order, device, date, level, model, epoch):
    scores, columns = _pandas._score_frame(part, device, date, level, model, epoch,
                                           "mirl.dask.score", allow_empty=True, first_events=True)
    scores[_FIRST] = order[columns["firstEvent"]]
    # A partition ranks only its own devices: the rank over the whole fleet is taken once the
    # results are gathered, from the rates.
    scores[_RATE] = columns["dischargeRatePerHour"]
    return scores


def _sessions_events(part, order, device, date, level, model, epoch):
    frame, columns = _pandas._sessions_frame(part, device, date, level, model, epoch,
                                             "mirl.dask.sessions", allow_empty=True)
    frame[_FIRST] = order[columns["firstEvent"]][columns["device"]]
    return frame


def _first_orders(part, order, device, devices):
    """The input position of the first event of each of `devices` among `part`'s."""
    if device is None:
        return np.zeros(len(devices), dtype=np.int64)
    firsts = pd.Series(order).groupby(part[device].to_numpy(), sort=False).min()
    return firsts.reindex(pd.Index(devices, dtype=object)).to_numpy(np.int64)


def _bucket_events(part, order, device, date, level, model, epoch):
    if len(part) == 0:
        return _empty_like(model["meta"])
    frame = _pandas.bucket(part, device, date, level, epoch=epoch, **model["options"])
    labels = frame[device].to_numpy(object) if device is not None else np.zeros(len(frame))
    frame[_FIRST] = _first_orders(part, order, device, labels)
    return frame


def _forecast_events(part, order, device, date, level, model, epoch):
    if len(part) == 0:
        return _empty_like(model["meta"])
    frame = _pandas.forecast(part, device, date, level, epoch=epoch, **model["options"])
    frame[_FIRST] = _first_orders(part, order, device, frame["device"].to_numpy(object))
    return frame


def _empty_like(meta):
    return meta.iloc[:0].copy()


def _restored(part):
    # A shuffle brings a device's events together but need not keep their original order:
    # restore it, so that of events sharing a date the earlier one counts, as in `mirl score`.
    order = part[_ORDER].to_numpy()
    if len(order) > 1 and not (order[1:] > order[:-1]).all():
        part = part.iloc[np.argsort(order, kind="stable")]
        order = part[_ORDER].to_numpy()
    return part, order


def _score_part(part, device, date, level, model, epoch, split=_score_events):
    part, order = _restored(part)
    return split(part, order, device, date, level, model, epoch)


def _score_indexed_part(part, device, date, level, model, epoch, split=_score_events,
                        partition_info=None):
    # Each device lies in one partition already, in the frame's own order.
    number = partition_info["number"] if partition_info else 0
    order = np.int64(number) * _ROWS_PER_PARTITION + np.arange(len(part), dtype=np.int64)
    return split(part.reset_index(), order, device, date, level, model, epoch)


def _whole_part(part, date, level, model, epoch, split, where, kind=None):
    name = _D["device_column"]
    if kind is not None:
        # The frame's device column (or index), brought along only to see that it holds one
        # device.
        count = part[name].nunique(dropna=False)
        if count > 1:
            raise ValueError(
                f"{where}: device=None takes the frame as one device, but its {name!r} {kind} "
                f"holds {count} devices; leave device out (or pass device={name!r}) to take "
                f"each on its own, or drop the {kind} to take them as one")
        part = part[[date, level]]
    order = np.arange(len(part), dtype=np.int64)
    return _in_order(split(part, order, None, date, level, model, epoch), where)


def _device_of(ddf, device):
    """The device column (or index) of a Dask frame by default: "device" where it has one."""
    import dask.dataframe as dd

    if device is not _DEVICE or not isinstance(ddf, dd.DataFrame):
        return device
    # A plain str from here on: Dask tells a column name from other keys by its type.
    name = _D["device_column"]
    return name if name in ddf.columns or ddf.index.name == name else None


def _in_order(part, where="mirl.dask.score"):
    if len(part) == 0 and where in ("mirl.dask.score", "mirl.dask.forecast"):
        raise ValueError(f"{where}: the frame holds no events")
    ordered = part.sort_values(_FIRST, kind="stable").drop(columns=_FIRST)
    if _RATE in ordered.columns:
        if "fleetPercentile" in ordered.columns:
            ordered["fleetPercentile"] = _mirl.fleet_percentiles(
                np.ascontiguousarray(ordered[_RATE].to_numpy(np.float64)))
        ordered = ordered.drop(columns=_RATE)
    return ordered.reset_index(drop=True)


def _options(where, period, min_decay, max_decay, linear, rules, npartitions):
    # Each worker handles its partition on one thread: Dask already keeps every core busy.
    _options_table.require_integers(where, npartitions=npartitions)
    return _pandas._model(where, period, min_decay, max_decay, linear, 1, **rules)


def _spread(ddf, device, date, level, epoch, npartitions, where, model, meta, split):
    """The events of `ddf` brought together by device, split by `split` on the workers and
    gathered into one partition in order of each device's first event."""
    import dask.dataframe as dd

    if not isinstance(ddf, dd.DataFrame):
        if isinstance(ddf, pd.DataFrame):
            raise TypeError(f"{where}: expected a Dask DataFrame, got pandas.DataFrame; use "
                            "mirl.pandas for it, or dask.dataframe.from_pandas(...)")
        raise TypeError(f"{where}: expected a Dask DataFrame, got {_fleet.type_name(ddf)}")
    if device is None:
        # The whole frame is one device: nothing to spread, so it is gathered and run as one.
        _fleet.check_columns(ddf.columns, where, date=date, level=level)
        _fleet.check_dtypes(ddf.dtypes, where, date, level, epoch)
        meta = meta(np.dtype(object))
        name = _D["device_column"]
        kind = None
        if name in ddf.columns:
            events, kind = ddf[[date, level, name]], "column"
        elif ddf.index.name == name:
            events, kind = ddf[[date, level]].reset_index(), "index"
        else:
            events = ddf[[date, level]]
        return events.repartition(npartitions=1).map_partitions(
            _whole_part, date, level, model, epoch, split, where, kind,
            meta=meta.drop(columns=[c for c in (_FIRST, _RATE) if c in meta]))
    # A frame indexed by device with known divisions already holds each device in one
    # partition: it needs no shuffle (`ddf.set_index(device)` once, then score it many times).
    by_index = device not in ddf.columns and ddf.index.name == device
    if by_index and not ddf.known_divisions:
        raise ValueError(f"{where}: the frame is indexed by {device!r} without known divisions; "
                         f"reset the index or set it with set_index({device!r})")
    _fleet.check_columns(ddf.columns, where, date=date, level=level)
    if not by_index:
        _fleet.check_columns(ddf.columns, where, device=device)
    _fleet.check_dtypes(ddf.dtypes, where, date, level, epoch)
    meta = meta(ddf.index.dtype if by_index else ddf.dtypes[device])
    if by_index and npartitions is None:
        done = ddf[[date, level]].map_partitions(_score_indexed_part, device, date, level,
                                                 model, epoch, split, meta=meta)
    else:
        events = (ddf[[date, level]].reset_index() if by_index else ddf)[[device, date, level]]
        tagged = events.map_partitions(_tag, meta=events._meta.assign(**{_ORDER: np.int64(0)}))
        shuffled = tagged.shuffle(on=device, npartitions=npartitions or ddf.npartitions,
                                  ignore_index=True)
        done = shuffled.map_partitions(_score_part, device, date, level, model, epoch, split,
                                       meta=meta)
    return done.repartition(npartitions=1).map_partitions(
        _in_order, where, meta=meta.drop(columns=[c for c in (_FIRST, _RATE) if c in meta]))


def _sample(ddf, device, date, level, epoch):
    """One event in `ddf`'s dtypes, for the meta of a result."""
    dtypes = ddf.dtypes
    # Any name will do: the result's device column takes the frame's dtype in `meta`.
    data = {} if device is None else {device: pd.Series(["x"], dtype=object)}
    when = dtypes[date]
    if pd.api.types.is_datetime64_any_dtype(when):
        data[date] = pd.Series([pd.Timestamp("2026-01-01")]).astype("datetime64[ns]")
        if getattr(when, "tz", None) is not None:
            data[date] = data[date].dt.tz_localize("UTC").dt.tz_convert(when.tz)
    else:
        data[date] = pd.Series([1e9]).astype(when)
    data[level] = pd.Series([50.0]).astype(dtypes[level])
    return pd.DataFrame(data)


def _per_device(ddf, device, date, level, epoch, npartitions, where, run, split, options):
    """`run` (mirl.pandas.bucket or forecast) over `ddf`'s devices on the workers."""
    import dask.dataframe as dd

    if isinstance(ddf, dd.DataFrame):
        _fleet.check_columns(ddf.columns if device is None or device in ddf.columns
                             else list(ddf.columns) + [device], where, device=device, date=date,
                             level=level)
        _fleet.check_dtypes(ddf.dtypes, where, date, level, epoch)
        sample = run(_sample(ddf, device, date, level, epoch), device, date, level,
                     epoch=epoch, **options)
        model = {"options": options, "meta": sample.iloc[:0].assign(**{_FIRST: np.int64(0)})}
    else:
        model = {}
    # The device column of the result (bucket names it as the input does, forecast "device"),
    # in the frame's own dtype: the sample's categories are not the frame's.
    named = device if run is _pandas.bucket else "device"

    def meta(dtype):
        if device is None or named not in model["meta"].columns:
            return model["meta"]
        return model["meta"].astype({named: dtype})

    return _spread(ddf, device, date, level, epoch, npartitions, where, model, meta, split)


def bucket(ddf, device=_DEVICE, date=_D["date_column"], level=_D["level_column"], *,
           period=_D["period"], fill=True, align=_D["align"], epoch=_D["epoch"],
           npartitions=None):
    """The bucketed series of every device of a Dask DataFrame of events, bucketed on the
    workers; answers a Dask DataFrame equal to `mirl.pandas.bucket` on the same events, devices
    in order of their first event (for a frame indexed by device, in its index order).

    Spread over the workers as `score` spreads them; a frame without a device column (or
    `device=None`) is one device, run in one task. Options and failures as in
    `mirl.pandas.bucket`.

    >>> buckets = mirl.dask.bucket(events, device="device", align=True).compute()
    """
    _options_table.require_numbers("mirl.dask.bucket", period=period)
    _options_table.require_integers("mirl.dask.bucket", npartitions=npartitions)
    _options_table.require_flags("mirl.dask.bucket", fill=fill, align=align)
    device = _device_of(ddf, device)
    options = {"period": period, "fill": fill, "align": align, "jobs": 1}
    return _per_device(ddf, device, date, level, epoch, npartitions, "mirl.dask.bucket",
                       _pandas.bucket, _bucket_events, options)


def forecast(ddf, device=_DEVICE, date=_D["date_column"], level=_D["level_column"], *,
             period=_D["period"], filter=_D["filter"], align=_D["align"], epoch=_D["epoch"],
             npartitions=None):
    """The next period's forecast of every device of a Dask DataFrame of events, made on the
    workers; answers a Dask DataFrame equal to `mirl.pandas.forecast` on the same events,
    devices in order of their first event (for a frame indexed by device, in its index order).

    Spread over the workers as `score` spreads them; a frame without a device column (or
    `device=None`) is one device, run in one task. Options and failures as in
    `mirl.pandas.forecast`.

    >>> forecasts = mirl.dask.forecast(events, device="device").compute()
    """
    _options_table.require_numbers("mirl.dask.forecast", period=period)
    _options_table.require_integers("mirl.dask.forecast", npartitions=npartitions)
    _options_table.require_flags("mirl.dask.forecast", align=align)
    filter = _options_table.numbers_of("mirl.dask.forecast", "filter", filter)
    device = _device_of(ddf, device)
    options = {"period": period, "filter": tuple(filter), "align": align, "jobs": 1}
    return _per_device(ddf, device, date, level, epoch, npartitions, "mirl.dask.forecast",
                       _pandas.forecast, _forecast_events, options)


def score(ddf, device=_DEVICE, date=_D["date_column"], level=_D["level_column"], *, period=_D["period"],
          min_decay=_D["min_decay"], max_decay=_D["max_decay"], linear=_D["linear"],
          hysteresis=_D["hysteresis"], min_session_hours=_D["min_session_hours"],
          min_session_drop=_D["min_session_drop"], recent_hours=_D["recent_hours"],
          wear_threshold=_D["wear_threshold"], epoch=_D["epoch"], npartitions=None):
    """Scores every device of a Dask DataFrame of events on the workers; answers a Dask
    DataFrame equal to `mirl.pandas.score` (and so to `mirl score`) on the same events, rows in
    order of each device's first event.

    The device column is taken as in `mirl.pandas.score` ("device", or the index of that name,
    by default where the frame has one). The events are shuffled by `device` into `npartitions`
    partitions (default: as many as the input has), each partition's devices are scored by the
    fleet scorer, and the small result is gathered into one partition. A frame indexed by
    `device` with known divisions (made by `ddf.set_index(device)`) holds each device in one
    partition already and is scored without a shuffle. Nothing runs until the result is
    computed; a worker lost meanwhile only costs the tasks Dask reschedules.

    Column checks happen at once (KeyError, TypeError); an empty frame, and ``device=None`` on a
    frame whose "device" column or index holds several devices, raise ValueError when the
    result is computed. Options, session options (hysteresis, min_session_hours,
    min_session_drop, recent_hours, wear_threshold) among them, as in `mirl.pandas.score`;
    `fleetPercentile` ranks each device among all the devices of the frame.

    >>> from dask.distributed import Client, LocalCluster
    >>> client = Client(LocalCluster(n_workers=4, threads_per_worker=1))
    >>> events = dask.dataframe.read_parquet("fleet/")
    >>> scores = mirl.dask.score(events, device="device").compute()
    """
    rules = {"hysteresis": hysteresis, "min_session_hours": min_session_hours,
                "min_session_drop": min_session_drop, "recent_hours": recent_hours,
                "wear_threshold": wear_threshold}
    model = _options("mirl.dask.score", period, min_decay, max_decay, linear, rules, npartitions)
    device = _device_of(ddf, device)
    return _spread(ddf, device, date, level, epoch, npartitions, "mirl.dask.score", model,
                   lambda dtype: _fleet.empty_result(dtype).assign(
                       **{_FIRST: np.int64(0), _RATE: np.float64(0)}), _score_events)


def sessions(ddf, device=_DEVICE, date=_D["date_column"], level=_D["level_column"], *, period=_D["period"],
             min_decay=_D["min_decay"], max_decay=_D["max_decay"], linear=_D["linear"],
             hysteresis=_D["hysteresis"], min_session_hours=_D["min_session_hours"],
             min_session_drop=_D["min_session_drop"], recent_hours=_D["recent_hours"],
             wear_threshold=_D["wear_threshold"], epoch=_D["epoch"], npartitions=None):
    """Every device's discharge and charge sessions from a Dask DataFrame of events, split on
    the workers; answers a Dask DataFrame equal to `mirl.pandas.sessions` on the same events,
    devices in order of their first event and each one's sessions in date order.

    Spread over the workers as `score` spreads them (a shuffle by `device`, or none for a frame
    indexed by it with known divisions). Session options (hysteresis, min_session_hours,
    min_session_drop, recent_hours, wear_threshold) and failures as in `mirl.pandas.sessions`;
    a frame without events gives a frame without sessions.

    >>> spans = mirl.dask.sessions(events, device="device").compute()
    """
    rules = {"hysteresis": hysteresis, "min_session_hours": min_session_hours,
                "min_session_drop": min_session_drop, "recent_hours": recent_hours,
                "wear_threshold": wear_threshold}
    model = _options("mirl.dask.sessions", period, min_decay, max_decay, linear, rules,
                     npartitions)
    device = _device_of(ddf, device)
    return _spread(ddf, device, date, level, epoch, npartitions, "mirl.dask.sessions", model,
                   lambda dtype: _fleet.empty_sessions(dtype).assign(**{_FIRST: np.int64(0)}),
                   _sessions_events)
