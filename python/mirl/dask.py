"""The `mirl score` pipeline on a Dask DataFrame: devices grouped and scored on the workers.

Runs on whatever scheduler the caller has set up: a `dask.distributed.Client` on a
`LocalCluster`, or one connected to a scheduler elsewhere (`Client("tcp://host:8786")`).
"""

import numpy as np
import pandas as pd

from . import _fleet, _mirl
from . import pandas as _pandas

_ORDER = "_mirl_order"
_FIRST = "_mirl_first"
# Room for this many rows per input partition in the order key (partition number above it).
_ROWS_PER_PARTITION = 1 << 40


def _tag(part, partition_info=None):
    # Each event's place in the whole frame: its partition, then its row within it.
    number = partition_info["number"] if partition_info else 0
    tagged = part.copy()
    tagged[_ORDER] = np.int64(number) * _ROWS_PER_PARTITION + np.arange(len(part), dtype=np.int64)
    return tagged


def _score_events(part, order, device, date, level, model, epoch):
    scores, first_events = _pandas._score_frame(part, device, date, level, model, epoch,
                                                "mirl.dask.score", allow_empty=True,
                                                first_events=True)
    scores[_FIRST] = order[first_events]
    return scores


def _score_part(part, device, date, level, model, epoch):
    # A shuffle brings a device's events together but need not keep their original order:
    # restore it, so that of events sharing a date the earlier one counts, as in `mirl score`.
    order = part[_ORDER].to_numpy()
    if len(order) > 1 and not (order[1:] > order[:-1]).all():
        part = part.iloc[np.argsort(order, kind="stable")]
        order = part[_ORDER].to_numpy()
    return _score_events(part, order, device, date, level, model, epoch)


def _score_indexed_part(part, device, date, level, model, epoch, partition_info=None):
    # Each device lies in one partition already, in the frame's own order.
    number = partition_info["number"] if partition_info else 0
    order = np.int64(number) * _ROWS_PER_PARTITION + np.arange(len(part), dtype=np.int64)
    return _score_events(part.reset_index(), order, device, date, level, model, epoch)


def _in_order(part):
    if len(part) == 0:
        raise ValueError("mirl.dask.score: the frame holds no events")
    part = part.sort_values(_FIRST, kind="stable").drop(columns=_FIRST).reset_index(drop=True)
    # Each partition ranked its own devices; the fleet's rank is over all of them.
    part["fleetPercentile"] = _mirl.fleet_percentiles(
        part["dischargeRatePerHour"].to_numpy(dtype=np.float64))
    return part


def score(ddf, device, date="creationDate", level="batteryLevel", *, period=900.0,
          min_decay=-1.0, max_decay=-20.0, linear=False, epoch="unix", npartitions=None):
    """Scores every device of a Dask DataFrame of events on the workers; answers a Dask
    DataFrame equal to `mirl.pandas.score` (and so to `mirl score`) on the same events, rows in
    order of each device's first event.

    The events are shuffled by `device` into `npartitions` partitions (default: as many as the
    input has), each partition's devices are scored by the fleet scorer, and the small result
    is gathered into one partition. A frame indexed by `device` with known divisions (made by
    `ddf.set_index(device)`) holds each device in one partition already and is scored without
    a shuffle. Nothing runs until the result is computed; a worker lost meanwhile only costs
    the tasks Dask reschedules.

    Column checks happen at once (KeyError, TypeError); an empty frame raises ValueError when
    the result is computed. Options as in `mirl.pandas.score`.

    >>> from dask.distributed import Client, LocalCluster
    >>> client = Client(LocalCluster(n_workers=4, threads_per_worker=1))
    >>> events = dask.dataframe.read_parquet("fleet/")
    >>> scores = mirl.dask.score(events, device="device").compute()
    """
    import dask.dataframe as dd

    where = "mirl.dask.score"
    if not isinstance(ddf, dd.DataFrame):
        raise TypeError(f"{where}: expected a Dask DataFrame, got {type(ddf).__name__}")
    if device is None:
        raise ValueError(f"{where}: a device column is needed to spread the devices")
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
    # Each worker scores its partition on one thread: Dask already keeps every core busy.
    model = _pandas.options(period, min_decay, max_decay, linear, jobs=1)

    meta = _fleet.empty_result(ddf.index.dtype if by_index else ddf.dtypes[device]).assign(
        **{_FIRST: np.int64(0)})
    if by_index and npartitions is None:
        scored = ddf[[date, level]].map_partitions(_score_indexed_part, device, date, level,
                                                   model, epoch, meta=meta)
    else:
        events = (ddf[[date, level]].reset_index() if by_index else ddf)[[device, date, level]]
        tagged = events.map_partitions(_tag, meta=events._meta.assign(**{_ORDER: np.int64(0)}))
        shuffled = tagged.shuffle(on=device, npartitions=npartitions or ddf.npartitions,
                                  ignore_index=True)
        scored = shuffled.map_partitions(_score_part, device, date, level, model, epoch,
                                         meta=meta)
    return scored.repartition(npartitions=1).map_partitions(
        _in_order, meta=meta.drop(columns=_FIRST))
