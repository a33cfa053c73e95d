"""The frames mirl.pandas builds in C++ from the library's row schemas, against the same frames
assembled in Python from the fleet kernels' columns: every device and date dtype the reading
takes in place, every pipeline, missing values, and threads scoring frames side by side."""

import threading
from typing import Any, Callable, List, Optional, Tuple

import numpy as np
import pandas as pd
import pytest

import mirl.pandas
from mirl import _fleet, _mirl

REFERENCE_NS = np.datetime64("2001-01-01T00:00:00", "ns")


def fleet_events(devices: int = 30, per_device: int = 150, seed: int = 7) -> pd.DataFrame:
    """Devices draining and charging at their own pace, their events interleaved by time as an
    export has them, some levels missing and some dates shared."""
    rng = np.random.default_rng(seed)
    n = devices * per_device
    device = np.repeat(np.arange(devices, dtype=np.int64), per_device)
    gaps = rng.integers(0, 1500, size=n)
    gaps[::per_device] = rng.integers(0, 86400, size=devices)
    seconds = np.cumsum(gaps.reshape(devices, per_device), axis=1).ravel()
    slope = np.repeat(rng.uniform(-25, 3, size=devices), per_device)
    phase = (seconds - np.repeat(seconds[::per_device], per_device)) / 3600.0
    levels = np.round(np.clip((95 + slope * phase) % 101, 0, 100), 1)
    levels[rng.random(n) < 0.05] = np.nan
    order = np.argsort(seconds, kind="stable")
    return pd.DataFrame({"device": device[order],
                         "creationDate": REFERENCE_NS + seconds[order] * np.timedelta64(1, "s"),
                         "batteryLevel": levels[order]})


def _as_read(frame: pd.DataFrame) -> pd.DataFrame:
    # As mirl.read_csv gives devices: an ordered categorical of the names.
    names = frame["device"].map(lambda d: f"dev-{d:03d}")
    return frame.assign(device=pd.Categorical(names, categories=sorted(set(names),
                                                                       reverse=True),
                                              ordered=True))


Frame = Callable[[pd.DataFrame], pd.DataFrame]
VARIANTS: List[Tuple[str, Optional[str], Frame]] = [
    ("int64 ids", "device", lambda f: f),
    ("int8 ids", "device", lambda f: f.assign(device=f["device"].astype(np.int8))),
    ("nullable Int32 ids", "device", lambda f: f.assign(device=f["device"].astype("Int32"))),
    ("uint32 ids", "device", lambda f: f.assign(device=f["device"].astype(np.uint32) + 7)),
    ("sparse negative ids", "device",
     lambda f: f.assign(device=f["device"] * -(10 ** 15) + 3)),
    ("ids in runs", "device", lambda f: f.sort_values("device", kind="stable")),
    ("sparse ids in runs", "device",
     lambda f: f.sort_values("device", kind="stable").assign(device=lambda g: g["device"] * (1 << 40))),
    ("categorical as read", "device", _as_read),
    ("unused categories", "device",
     lambda f: f.assign(device=pd.Categorical(f["device"], categories=range(-5, 200)))),
    ("strings", "device", lambda f: f.assign(device=f["device"].map(lambda d: f"d{d}"))),
    ("another device name", "unit", lambda f: f.rename(columns={"device": "unit"})),
    ("dates in a time zone", "device",
     lambda f: f.assign(creationDate=f["creationDate"].dt.tz_localize("Europe/Paris"))),
    ("epoch seconds", "device",
     lambda f: f.assign(creationDate=f["creationDate"].astype(np.int64) / 1e9)),
    ("one device", None, lambda f: f.drop(columns="device")),
]


def _scorer_input(df: pd.DataFrame, device: Optional[str]) -> Tuple[Any, Any, Any, Any]:
    # The device codes, dates and levels the fleet kernels take, read by the Python helpers.
    dates = _fleet.to_seconds(df["creationDate"])
    levels = _fleet.to_levels(df["batteryLevel"])
    column = None if device is None else df[device]
    if column is not None and pd.api.types.is_integer_dtype(column.dtype) and \
            not isinstance(column.dtype, np.dtype):
        # A nullable integer column without a missing value, as numpy's integers.
        column = column.astype(column.dtype.numpy_dtype)
    codes, labels = _fleet.device_codes(column, len(dates))
    return codes, labels, dates, levels


def reference_score(df: pd.DataFrame, device: Optional[str]) -> pd.DataFrame:
    codes, labels, dates, levels = _scorer_input(df, device)
    columns = _mirl.score_fleet(codes, len(labels), dates, levels, **mirl.pandas.options())
    return _fleet.result_frame(labels, columns)


def reference_sessions(df: pd.DataFrame, device: Optional[str]) -> pd.DataFrame:
    codes, labels, dates, levels = _scorer_input(df, device)
    columns = _mirl.sessions_fleet(codes, len(labels), dates, levels, **mirl.pandas.options())
    return _fleet.session_frame(labels, columns)


def reference_bucket(df: pd.DataFrame, device: Optional[str], fill: bool = True,
                     align: bool = False) -> pd.DataFrame:
    codes, labels, dates, levels = _scorer_input(df, device)
    rows = _mirl.bucket_fleet(codes, len(labels), dates, levels, period=900.0, align=align,
                              fill=fill)
    data = {} if device is None else {device: labels.take(rows["device"])}
    data["creationDate"] = _fleet.to_timestamps(rows["creationDate"])
    data["batteryLevel"] = rows["batteryLevel"].astype("float64")
    data["measured"] = rows["measured"].astype("bool")
    return pd.DataFrame(data)


def reference_forecast(df: pd.DataFrame, device: Optional[str],
                       period: float = 900.0) -> pd.DataFrame:
    codes, labels, dates, levels = _scorer_input(df, device)
    columns = _mirl.forecast_fleet(codes, len(labels), dates, levels, period=period)
    seconds = columns["creationDate"]
    stamps = _fleet.to_timestamps(np.nan_to_num(seconds)).where(~np.isnan(seconds))
    return pd.DataFrame({"device": labels, "creationDate": stamps,
                         "batteryLevel": columns["batteryLevel"],
                         "lastLevel": columns["lastLevel"],
                         "predictionBON": columns["predictionBON"].astype("float32")})


Pipeline = Callable[[pd.DataFrame, Optional[str]], pd.DataFrame]
PIPELINES: List[Tuple[str, Pipeline, Pipeline]] = [
    ("score", lambda df, d: mirl.pandas.score(df, device=d), reference_score),
    ("sessions", lambda df, d: mirl.pandas.sessions(df, device=d), reference_sessions),
    ("bucket", lambda df, d: mirl.pandas.bucket(df, device=d), reference_bucket),
    ("bucket unfilled, aligned",
     lambda df, d: mirl.pandas.bucket(df, device=d, fill=False, align=True),
     lambda df, d: reference_bucket(df, d, fill=False, align=True)),
    ("forecast", lambda df, d: mirl.pandas.forecast(df, device=d), reference_forecast),
    ("forecast hourly", lambda df, d: mirl.pandas.forecast(df, device=d, period=3600),
     lambda df, d: reference_forecast(df, d, period=3600.0)),
]


@pytest.mark.parametrize("pipeline,ours,theirs", PIPELINES, ids=[p[0] for p in PIPELINES])
def test_frames_equal_the_ones_assembled_from_the_kernels_columns(pipeline: str, ours: Pipeline,
                                                                   theirs: Pipeline) -> None:
    base = fleet_events()
    for name, device, variant in VARIANTS:
        frame = variant(base)
        got, expected = ours(frame, device), theirs(frame, device)
        # Values, dtypes (Int64 with <NA>, float32, UTC dates), column order, flag columns.
        pd.testing.assert_frame_equal(got, expected, check_exact=True, obj=f"{pipeline}, {name}")
        assert list(got.dtypes) == list(expected.dtypes), (pipeline, name)
        assert len(got) > 0, (pipeline, name)


def test_score_frame_holds_the_schemas_columns_and_missing_scores_as_na() -> None:
    frame = fleet_events(devices=3, per_device=60)
    # A device of one event has no drain score.
    frame = pd.concat([frame, pd.DataFrame({"device": [99], "batteryLevel": [50.0],
                                            "creationDate": [frame["creationDate"].iloc[-1]]})],
                      ignore_index=True)
    scores = mirl.pandas.score(frame, device="device")
    assert list(scores.columns) == mirl.pandas.COLUMNS + mirl.pandas.FLAG_COLUMNS
    lone = scores[scores["device"] == 99].iloc[0]
    assert lone["drainBON"] is pd.NA and lone["flags"] == "insufficient-data"
    assert bool(lone["flag_insufficient_data"]) and not bool(lone["flag_flat"])
    assert scores["flags"].map(type).eq(str).all()


MISSING: List[Tuple[str, str, Frame, str]] = [
    ("a categorical without a device", "device",
     lambda f: f.assign(device=pd.Categorical(f["device"].where(f.index != 4))),
     "device column 'device' has missing values"),
    ("a nullable integer column without a device", "device",
     lambda f: f.assign(device=f["device"].astype("Int64").where(f.index != 4)),
     "device column 'device' has missing values"),
    ("a string column without a device", "device",
     lambda f: f.assign(device=f["device"].map(str).where(f.index != 4)),
     "device column 'device' has missing values"),
    ("a missing date", "device",
     lambda f: f.assign(creationDate=f["creationDate"].where(f.index != 9)),
     r"date column 'creationDate' has missing dates \(NaT\)"),
    ("a missing date before a missing device (categorical)", "device",
     lambda f: f.assign(creationDate=f["creationDate"].where(f.index != 9),
                        device=pd.Categorical(f["device"].where(f.index != 4))),
     r"date column 'creationDate' has missing dates \(NaT\)"),
    ("a missing date before a missing device (strings)", "device",
     lambda f: f.assign(creationDate=f["creationDate"].where(f.index != 9),
                        device=f["device"].map(str).where(f.index != 4)),
     r"date column 'creationDate' has missing dates \(NaT\)"),
]


@pytest.mark.parametrize("case,device,variant,message", MISSING, ids=[m[0] for m in MISSING])
def test_missing_devices_and_dates_are_refused_by_every_pipeline(case: str, device: str,
                                                                 variant: Frame,
                                                                 message: str) -> None:
    frame = variant(fleet_events(devices=4, per_device=20))
    for name in ("score", "sessions", "bucket", "forecast"):
        with pytest.raises(ValueError, match=f"^mirl.pandas.{name}: {message}$"):
            getattr(mirl.pandas, name)(frame, device=device)


def test_a_refused_device_is_named_by_its_label() -> None:
    # Too many buckets of a second for the model: the device's code becomes its label again.
    choices: List[Any] = [pd.Categorical(["a", "a", "far", "far"]), [7, 7, 3, 3]]
    for devices in choices:
        frame = pd.DataFrame({"device": devices, "creationDate": [0.0, 1000.0, 0.0, 1e9],
                              "batteryLevel": [80.0, 79.0, 50.0, 40.0]})
        label = repr(frame["device"].iloc[2])
        for name in ("score", "sessions", "bucket", "forecast"):
            with pytest.raises(ValueError,
                               match=f"^device {label}: dates from .* use a larger period$"):
                getattr(mirl.pandas, name)(frame, device="device", epoch="reference", period=1)


def test_threads_scoring_side_by_side_answer_what_each_answers_alone() -> None:
    # Different frames at once: the reading's buffers are shared between calls and threads.
    frames = [fleet_events(devices=20 + 7 * i, per_device=100 + 30 * i, seed=i) for i in range(4)]
    frames[1] = _as_read(frames[1])
    frames[3] = frames[3].assign(device=frames[3]["device"].map(lambda d: f"x{d}"))
    alone = [mirl.pandas.score(f, device="device", jobs=1) for f in frames]
    sessions = [mirl.pandas.sessions(f, device="device", jobs=1) for f in frames]
    answers: list[object] = [None] * 8
    failures: list[BaseException] = []

    def work(i: int) -> None:
        try:
            for _ in range(3):
                frame = frames[i % 4]
                answers[i] = (mirl.pandas.score(frame, device="device", jobs=1)
                              if i < 4 else mirl.pandas.sessions(frame, device="device", jobs=2))
        except Exception as error:  # reported below, on the main thread
            failures.append(error)

    workers = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert not failures, failures
    for i in range(4):
        pd.testing.assert_frame_equal(answers[i], alone[i], check_exact=True)
        pd.testing.assert_frame_equal(answers[4 + i], sessions[i], check_exact=True)
