"""mirl.pandas.sessions and the session figures of the score: small fixtures, one per rule,
the options as keywords, and the figures held to the sessions they come from."""

import io
import math
import pathlib
import subprocess
from typing import Any, Callable, Dict, List, Tuple

import numpy as np
import numpy.typing as npt
import pandas as pd
import pytest

import mirl
import mirl.pandas

import fleets

HOUR = 3600
START = pd.Timestamp("2026-03-01", tz="UTC")


def events(*points: Tuple[float, float], device: str = "d") -> pd.DataFrame:
    """A device's events from (hours after START, level) pairs."""
    return pd.DataFrame({
        "device": device,
        "creationDate": [START + pd.Timedelta(hours=h) for h, _ in points],
        "batteryLevel": [float(level) for _, level in points]})


def spans(frame: pd.DataFrame, **options: Any) -> List[Tuple[Any, ...]]:
    """(kind, start hour, end hour, start level, end level) of each session."""
    out = mirl.pandas.sessions(frame, device="device", **options)

    def hours(column: str) -> List[float]:
        return list(((out[column] - START) / pd.Timedelta(hours=1)).round(6).tolist())

    return list(zip(out["kind"], hours("start"), hours("end"), out["startLevel"],
                    out["endLevel"]))


# One case per rule: (what it shows, events, the sessions expected).
CASES = [
    ("a single discharge from the last event at its peak", events((0, 80), (1, 79), (2, 80),
                                                                   (3, 70)),
     [("discharge", 2, 3, 80, 70)]),
    ("noise and whole-percent steps never split a discharge",
     events((0, 90), (1, 89), (2, 88), (3, 89), (4, 87), (5, 86), (6, 87), (7, 85), (8, 80)),
     [("discharge", 0, 8, 90, 80)]),
    ("hours on the charger at full belong to no session",
     events((0, 40), (1, 70), (2, 100), (3, 100), (6, 100), (7, 90), (8, 80)),
     [("charge", 0, 2, 40, 100), ("discharge", 6, 8, 100, 80)]),
    ("a plateau inside a slow discharge stays in it",
     events((0, 90), (3, 85), (5, 85), (7, 85), (9, 85), (12, 80)),
     [("discharge", 0, 12, 90, 80)]),
    ("a rise across a silence is a charge made offline",
     events((0, 80), (5, 60), (10, 95), (15, 75)),
     [("discharge", 0, 5, 80, 60), ("charge", 5, 10, 60, 95), ("discharge", 10, 15, 95, 75)]),
    ("the newest reading after the last whole bucket ends the session",
     events((0, 50), (4 + 50 / 60, 45), (5, 10)),
     [("discharge", 0, 5, 50, 10)]),
    ("a level that never moves by the hysteresis has no session",
     events((0, 55), (1, 56), (2, 55), (3, 56), (4, 55)), []),
]


@pytest.mark.parametrize("frame, expected", [(f, e) for _, f, e in CASES],
                         ids=[name for name, _, _ in CASES])
def test_one_rule_each(frame: pd.DataFrame,
                       expected: List[Tuple[str, float, float, float, float]]) -> None:
    assert spans(frame) == [(k, float(a), float(b), float(s), float(e))
                            for k, a, b, s, e in expected]


def test_session_columns() -> None:
    frame = events((0, 80), (1, 79), (2, 77), (3, 70), (4, 90))
    out = mirl.pandas.sessions(frame, device="device")
    assert list(out.columns) == mirl.pandas.SESSION_COLUMNS == [
        "device", "kind", "start", "end", "startLevel", "endLevel", "hours", "ratePerHour",
        "events", "bon", "offline", "counted", "decidedBy"]
    assert [str(out[c].dtype) for c in ("start", "ratePerHour", "events", "bon", "counted")] == [
        "datetime64[ns, UTC]", "float32", "int64", "Int64", "bool"]
    discharge, charge = out.iloc[0], out.iloc[1]
    assert (discharge["hours"], discharge["events"]) == (3.0, 4)
    assert discharge["ratePerHour"] == np.float32(-10 / 3)
    # The discharge is scored through the decay gradient; a charge has no score.
    assert discharge["bon"] == mirl.Gradient(-1.0, -20.0).bon_from_rate(-10 / 3)
    assert charge["kind"] == "charge" and charge["bon"] is pd.NA
    assert charge["ratePerHour"] == np.float32(20.0)


def test_devices_in_order_of_first_appearance_and_unordered_events() -> None:
    a = events((0, 80), (3, 70), device="a")
    b = events((0, 60), (2, 50), device="b")
    frame = pd.concat([b.iloc[[1]], a.iloc[[1]], b.iloc[[0]], a.iloc[[0]]], ignore_index=True)
    out = mirl.pandas.sessions(frame, device="device")
    assert out["device"].tolist() == ["b", "a"]
    assert out["startLevel"].tolist() == [60.0, 80.0]


def test_devices_without_sessions_give_no_rows() -> None:
    frame = pd.concat([events((0, 50), device="one event"),
                       events((0, np.nan), (1, np.nan), device="no level"),
                       events((0, 90), (2, 80), device="drains")], ignore_index=True)
    out = mirl.pandas.sessions(frame, device="device")
    assert out["device"].tolist() == ["drains"]
    whole = mirl.pandas.sessions(events((0, 90), (2, 80)).drop(columns="device"))
    assert whole["device"].tolist() == [""]


def test_hysteresis_keyword_reaches_the_split() -> None:
    # A rise of 5 is more than a rebound: it splits the discharge unless the hysteresis is wider.
    frame = events((0, 90), (1, 80), (2, 85), (3, 70))
    assert len(spans(frame)) == 3
    assert spans(frame, hysteresis=6.0) == [("discharge", 0.0, 3.0, 90.0, 70.0)]


@pytest.mark.parametrize("keyword, value", [
    ("hysteresis", 0.0), ("hysteresis", math.inf), ("recent_hours", -1.0),
    ("min_session_hours", math.nan), ("min_session_drop", -2.0), ("wear_threshold", -0.1)])
@pytest.mark.parametrize("function", [mirl.pandas.score, mirl.pandas.sessions],
                         ids=["score", "sessions"])
def test_bad_session_options_name_the_keyword(function: Callable[..., pd.DataFrame], keyword: str,
                                              value: float) -> None:
    with pytest.raises(ValueError, match=f"session option {keyword} must be"):
        function(events((0, 90), (2, 80)), device="device", **{keyword: value})


def score_columns(frame: pd.DataFrame, **options: Any) -> Tuple[Any, Dict[str, npt.NDArray[Any]]]:
    codes, labels = pd.factorize(frame["device"])
    dates = mirl.pandas.to_seconds(frame["creationDate"])
    return labels, mirl._mirl.score_fleet(codes.astype(np.int64), len(labels), dates,
                                          frame["batteryLevel"].to_numpy(np.float64), **options)


def test_the_scorer_fills_every_schema_column() -> None:
    _, columns = score_columns(events((0, 90), (2, 80)))
    missing = [name for name, _, _ in mirl._mirl.SCORE_COLUMNS
               if name != "device" and name not in columns]
    assert missing == []


def test_figures_come_from_the_qualifying_discharges() -> None:
    frame = fleets.generated_fleet(devices=30, seed=5)
    labels, columns = score_columns(frame)
    split = mirl.pandas.sessions(frame, device="device")
    drop = split["startLevel"] - split["endLevel"]
    # Long enough, or deep enough (10 points) over at least 6 minutes.
    qualifies = (split["kind"] == "discharge") & (drop >= 2.0) & (
        (split["hours"] >= 1.0) | ((drop >= 10.0) & (split["hours"] >= 0.1)))
    rated = 0
    for code, label in enumerate(labels):
        mine = qualifies & (split["device"] == label)
        rate = columns["dischargeRatePerHour"][code]
        if not mine.any():
            assert math.isnan(rate)
            assert columns["drainBON"][code] == mirl.INVALID_SCORE
            continue
        rated += 1
        assert columns["dischargeSessions"][code] == mine.sum()
        assert rate == pytest.approx(drop[mine].sum() / split["hours"][mine].sum(), rel=1e-12)
        assert columns["cycles"][code] == pytest.approx(drop[mine].sum() / 100, rel=1e-12)
        # The drain score's rate is minus the discharge rate, in 32 bits.
        assert columns["drainRatePerHour"][code] == np.float32(-rate)
    assert rated >= 10
    # The fleet percentile ranks the devices with a rate: the fastest has 100.
    rates = columns["dischargeRatePerHour"]
    percentile = columns["fleetPercentile"]
    assert np.isnan(percentile).tolist() == np.isnan(rates).tolist()
    assert percentile[np.nanargmax(rates)] == 100.0
    assert percentile[np.nanargmin(rates)] == pytest.approx(100.0 / rated)


def test_fleet_percentiles() -> None:
    assert mirl._mirl.fleet_percentiles([1.0, 3.0, np.nan, 2.0]) == pytest.approx(
        [100 / 3, 100.0, np.nan, 200 / 3], nan_ok=True)


def test_recent_hours_and_time_to_empty() -> None:
    # 10 points in 10 h, then 20 points in 5 h: the newest 5 h drain at 4 points an hour.
    frame = events((0, 100), (10, 90), (11, 95), (12, 100), (17, 80))
    _, columns = score_columns(frame, recent_hours=5.0)
    assert columns["dischargeRatePerHour"][0] == pytest.approx(30 / 15)
    assert columns["recentDischargeRatePerHour"][0] == pytest.approx(4.0)
    assert columns["hoursToEmpty"][0] == pytest.approx(80 / 4.0)
    _, longer = score_columns(frame, recent_hours=10.0)
    # 20 points in the newest 5 h and half of the 10 points of the 10 h before.
    assert longer["recentDischargeRatePerHour"][0] == pytest.approx(25 / 10)


@pytest.mark.parametrize("options, qualifying", [
    ({}, 2), ({"min_session_hours": 3.0}, 2), ({"min_session_hours": 6.0}, 2),
    ({"min_session_drop": 15.0}, 1), ({"min_session_hours": 6.0, "min_session_drop": 15.0}, 1),
    ({"min_session_hours": 6.0, "min_session_drop": 25.0}, 0)])
def test_minimum_session_keywords(options: Dict[str, float], qualifying: int) -> None:
    # 20 points in 2 h, then 10 points in 5 h: both deep enough to count however short, so
    # only the minimum drop and a minimum of hours above both leave them out.
    frame = events((0, 100), (2, 80), (3, 100), (8, 90))
    _, columns = score_columns(frame, **options)
    assert columns["dischargeSessions"][0] == qualifying
    assert math.isnan(columns["dischargeRatePerHour"][0]) == (qualifying == 0)


def test_sessions_refuse_bad_input() -> None:
    with pytest.raises(TypeError, match="mirl.pandas.sessions: expected a pandas DataFrame"):
        mirl.pandas.sessions([1, 2, 3])
    with pytest.raises(KeyError, match="no device column 'unit'"):
        mirl.pandas.sessions(events((0, 1)), device="unit")
    with pytest.raises(ValueError, match="mirl.pandas.sessions: the frame holds no events"):
        mirl.pandas.sessions(events((0, 1)).iloc[:0], device="device")
    with pytest.raises(ValueError, match="missing dates"):
        mirl.pandas.sessions(pd.DataFrame({"creationDate": [0.0, np.nan],
                                           "batteryLevel": [1.0, 2.0]}))


def test_equal_to_the_tool(tool: str, tmp_path: pathlib.Path) -> None:
    frame = fleets.generated_fleet(devices=20, seed=3)
    path = tmp_path / "events.csv"
    fleets.write_events_csv(frame, path)
    run = subprocess.run([tool, "sessions", str(path), "--device-column", "device"],
                         capture_output=True, text=True)
    if run.returncode != 0 and "subcommand" in run.stderr.lower():
        pytest.skip("this tool has no sessions subcommand")
    assert run.returncode == 0, run.stderr
    theirs = pd.read_csv(io.StringIO(run.stdout), na_values=["NA"], keep_default_na=False)
    ours = mirl.pandas.sessions(frame, device="device")
    assert len(theirs) == len(ours)
    assert list(ours.columns) == list(theirs.columns)
    for column in ours.columns:
        if str(ours[column].dtype).startswith("datetime64"):
            assert (pd.to_datetime(theirs[column], utc=True) == ours[column]).all(), column
        elif ours[column].dtype == object:
            assert theirs[column].astype(str).tolist() == ours[column].astype(str).tolist()
        else:
            assert np.allclose(theirs[column].astype(float), ours[column].astype(float),
                               rtol=1e-6, atol=0.006, equal_nan=True), column


def test_a_charge_made_offline_is_not_counted_as_the_tool_says(tool: str,
                                                               tmp_path: pathlib.Path) -> None:
    # A rise across a silence of three hours is a charge made offline: it says nothing of a rate.
    path = tmp_path / "offline.csv"
    path.write_text("creationDate,batteryLevel\n2026-03-01 00:00:00,90\n2026-03-01 02:00:00,60\n"
                    "2026-03-01 05:00:00,80\n2026-03-01 07:00:00,50\n")
    run = subprocess.run([tool, "sessions", str(path)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    theirs = pd.read_csv(io.StringIO(run.stdout), na_values=["NA"], keep_default_na=False)
    frame = pd.read_csv(path)
    frame["creationDate"] = pd.to_datetime(frame["creationDate"], utc=True)
    ours = mirl.pandas.sessions(frame)
    assert ours["kind"].tolist() == ["discharge", "charge", "discharge"]
    assert ours["counted"].tolist() == theirs["counted"].astype(bool).tolist() == [
        True, False, True]
    assert ours["offline"].tolist() == theirs["offline"].astype(bool).tolist()
