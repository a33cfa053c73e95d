"""mirl.pandas.bucket and mirl.pandas.forecast against `mirl bucket` and `mirl forecast` on the
same events (read back from their JSON), and their refusals of bad input."""

import json
import pathlib
import subprocess
from typing import Any, Dict, Iterable, List, Optional, Tuple

import numpy as np
import pandas as pd
import pytest

import mirl
import mirl.pandas

import fleets


@pytest.fixture(scope="module")
def fleet(tmp_path_factory: pytest.TempPathFactory) -> fleets.Fleet:
    events = fleets.generated_fleet()
    path = tmp_path_factory.mktemp("fleet") / "events.csv"
    fleets.write_events_csv(events, path)
    return events, path


def tool_rows(tool: str, command: str, path: pathlib.Path, *args: str) -> List[Dict[str, Any]]:
    result = subprocess.run([tool, command, "--format", "json", *args, str(path)], check=True,
                            capture_output=True, text=True)
    rows: List[Dict[str, Any]] = json.loads(result.stdout)
    return rows


def iso(stamps: Iterable[Any]) -> List[Optional[str]]:
    return [None if pd.isna(t) else t.strftime("%Y-%m-%dT%H:%M:%SZ") for t in stamps]


def number(x: float) -> Optional[float]:
    return None if np.isnan(x) else float(x)


class TestAgainstTheTool:
    @pytest.mark.parametrize("args, options", [
        ([], {}),
        (["--align"], {"align": True}),
        (["--period", "600", "--align"], {"period": 600, "align": True}),
    ])
    def test_bucket(self, tool: str, fleet: fleets.Fleet, args: List[str],
                    options: Dict[str, Any]) -> None:
        events, path = fleet
        ours = mirl.pandas.bucket(events, device="device", **options)
        rows = tool_rows(tool, "bucket", path, "--fill", *args)
        assert len(ours) == len(rows)
        assert list(ours["device"]) == [r["device"] for r in rows]
        assert iso(ours["creationDate"]) == [r["creationDate"] for r in rows]
        assert [number(x) for x in ours["batteryLevel"]] == [r["batteryLevel"] for r in rows]
        assert list(ours["measured"]) == [r["measured"] for r in rows]
        unfilled = mirl.pandas.bucket(events, device="device", fill=False, **options)
        plain = tool_rows(tool, "bucket", path, *args)
        assert [number(x) for x in unfilled["batteryLevel"]] == [r["batteryLevel"] for r in plain]
        assert (unfilled["measured"] == ~unfilled["batteryLevel"].isna()).all()

    @pytest.mark.parametrize("args, options", [
        ([], {}),
        (["--align", "--filter", "1,0"], {"align": True, "filter": [1, 0]}),
    ])
    def test_forecast(self, tool: str, fleet: fleets.Fleet,
                      sample: pathlib.Path, args: List[str], options: Dict[str, Any]) -> None:
        for frame, path in [fleet, (mirl.read_csv(sample, device_column="device"), sample)]:
            ours = mirl.pandas.forecast(frame, device="device", **options)
            rows = tool_rows(tool, "forecast", path, *args)
            assert list(ours.columns) == [name for name, _, _ in mirl._mirl.FORECAST_COLUMNS]
            assert list(ours["device"]) == [r["device"] for r in rows]
            assert iso(ours["creationDate"]) == [r["creationDate"] for r in rows]
            for column in ("batteryLevel", "lastLevel", "predictionBON"):
                assert [None if np.isnan(x) else float(np.float32(x) if column == "predictionBON"
                                                       else x)
                        for x in ours[column]] == pytest.approx(
                    [r[column] for r in rows], rel=1e-6), column


class TestFrames:
    def test_dtypes_from_the_schema(self, sample: pathlib.Path) -> None:
        events = mirl.read_csv(sample, device_column="device")
        buckets = mirl.pandas.bucket(events, device="device")
        assert list(buckets.columns) == ["device", "creationDate", "batteryLevel", "measured"]
        assert str(buckets["creationDate"].dtype) == "datetime64[ns, UTC]"
        assert buckets["batteryLevel"].dtype == np.float64
        assert buckets["measured"].dtype == bool
        forecasts = mirl.pandas.forecast(events, device="device")
        for name, dtype, _ in mirl._mirl.FORECAST_COLUMNS:
            if name != "device":
                assert str(forecasts[name].dtype) == dtype, name
        # Without a device column the frame is one device, and has no device column.
        one = mirl.pandas.bucket(events[events["device"] == "device-2"].drop(columns="device"))
        assert list(one.columns) == ["creationDate", "batteryLevel", "measured"]
        assert len(one) == (buckets["device"] == "device-2").sum()

    def test_aligned_buckets_join_devices_on_time(self) -> None:
        start = pd.Timestamp("2026-03-01 00:07:00", tz="UTC")
        events = pd.DataFrame({
            "device": ["a"] * 12 + ["b"] * 12,
            "creationDate": [start + pd.Timedelta(seconds=600 * i) for i in range(12)] +
                            [start + pd.Timedelta(seconds=1140 + 640 * i) for i in range(12)],
            "batteryLevel": [90.0 - i for i in range(12)] + [60.0 - i for i in range(12)],
        })
        unaligned = mirl.pandas.bucket(events, device="device")
        by = {d: set(g["creationDate"]) for d, g in unaligned.groupby("device")}
        assert not by["a"] & by["b"]
        aligned = mirl.pandas.bucket(events, device="device", align=True)
        assert (aligned["creationDate"].dt.minute % 15 == 0).all()
        assert (aligned["creationDate"].dt.second == 0).all()
        joined = aligned[aligned.device == "a"].merge(aligned[aligned.device == "b"],
                                                      on="creationDate")
        assert len(joined) >= 6
        assert aligned["creationDate"].iloc[0] == pd.Timestamp("2026-03-01 00:00", tz="UTC")

    def test_a_device_without_a_forecast(self) -> None:
        events = pd.DataFrame({"device": ["one", "two", "two", "two"],
                               "creationDate": [0.0, 0.0, 900.0, 1800.0],
                               "batteryLevel": [50.0, 80.0, 79.0, 78.0]})
        forecasts = mirl.pandas.forecast(events, device="device", epoch="reference")
        assert pd.isna(forecasts["creationDate"][0]) and np.isnan(forecasts["batteryLevel"][0])
        assert forecasts["lastLevel"][0] == 50.0
        assert forecasts["creationDate"][1] == pd.Timestamp("2001-01-01 00:45", tz="UTC")


class TestRefusals:
    @pytest.fixture
    def events(self) -> pd.DataFrame:
        return pd.DataFrame({"device": ["a", "a", "far", "far"],
                             "creationDate": [0.0, 1000.0, 0.0, 1e9],
                             "batteryLevel": [80.0, 79.0, 50.0, 40.0]})

    @pytest.mark.parametrize("call, options, message", [
        ("bucket", {"align": True, "period": 900.5}, "whole number of seconds"),
        ("forecast", {"align": True, "period": 0.25}, "whole number of seconds"),
        ("bucket", {"period": float("nan")}, "period: must be a positive"),
        ("forecast", {"filter": []}, "filter: no coefficients"),
        ("forecast", {"filter": [1.0, float("inf")]}, "is not a number"),
        ("bucket", {"period": 1}, "device 'far': dates from"),
        ("bucket", {"jobs": -1}, "jobs must be"),
    ])
    def test_bad_options(self, events: pd.DataFrame, call: str, options: Dict[str, Any],
                         message: str) -> None:
        with pytest.raises(ValueError, match=message):
            getattr(mirl.pandas, call)(events, device="device", epoch="reference", **options)

    def test_bad_frames(self, events: pd.DataFrame) -> None:
        with pytest.raises(KeyError, match="no level column 'level'"):
            mirl.pandas.bucket(events, device="device", level="level")
        with pytest.raises(TypeError, match="expected a pandas DataFrame"):
            mirl.pandas.forecast(events.to_dict())
        with pytest.raises(ValueError, match="holds no events"):
            mirl.pandas.bucket(events.iloc[:0], device="device")
