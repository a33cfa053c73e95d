"""mirl.pandas.score against `mirl score` on the same events, and its refusals of bad input."""

import pathlib
from typing import Any, Callable, Dict, List, Tuple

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


class TestAgainstTheTool:
    def test_generated_fleet(self, tool: str, fleet: fleets.Fleet) -> None:
        events, path = fleet
        ours = mirl.pandas.score(events, device="device")
        assert list(ours.columns) == mirl.pandas.COLUMNS + mirl.pandas.FLAG_COLUMNS
        # Each flag's column says what the words say.
        for column, (_, word) in zip(mirl.pandas.FLAG_COLUMNS, mirl._mirl.FLAGS):
            assert ours[column].dtype == bool
            assert ours[column].tolist() == [word in text.split() for text in ours["flags"]]
        assert fleets.as_tool_csv(ours) == fleets.run_tool(tool, path, "--device-column",
                                                           "device")

    def test_bundled_sample(self, tool: str, sample: pathlib.Path) -> None:
        ours = mirl.pandas.score(fleets.read_events_csv(sample), device="device")
        assert fleets.as_tool_csv(ours) == fleets.run_tool(tool, sample, "--device-column",
                                                           "device")

    @pytest.mark.parametrize("args, options", [
        (["--linear"], {"linear": True}),
        (["--period", "600", "--min-decay", "-2", "--max-decay", "-12"],
         {"period": 600, "min_decay": -2, "max_decay": -12}),
    ])
    def test_options(self, tool: str, fleet: fleets.Fleet, args: List[str],
                     options: Dict[str, Any]) -> None:
        events, path = fleet
        ours = mirl.pandas.score(events, device="device", **options)
        assert fleets.as_tool_csv(ours) == fleets.run_tool(tool, path, "--device-column",
                                                           "device", *args)

    def test_one_device_without_device_column(self, tool: str,
                                              fleet: fleets.Fleet,
                                              tmp_path: pathlib.Path) -> None:
        events, _ = fleet
        one = events[events["device"] == "dev-001"].drop(columns="device")
        path = tmp_path / "one.csv"
        fleets.write_events_csv(one, path)
        assert fleets.as_tool_csv(mirl.pandas.score(one)) == fleets.run_tool(tool, path)


class TestScoreFrame:
    def test_columns_and_dtypes(self, fleet: fleets.Fleet) -> None:
        events, _ = fleet
        ours = mirl.pandas.score(events, device="device")
        assert list(ours["device"]) == list(pd.unique(events["device"]))
        assert str(ours["firstDate"].dtype) == "datetime64[ns, UTC]"
        assert str(ours["drainBON"].dtype) == "Int64"
        single = ours[ours["events"] == 1]
        assert len(single) > 0
        assert single["drainBON"].isna().all()
        assert (single["flags"].str.contains("insufficient-data")).all()

    def test_columns_come_from_the_library_schema(self, fleet: fleets.Fleet) -> None:
        events, _ = fleet
        ours = mirl.pandas.score(events, device="device")
        schema = [(name, dtype) for name, dtype, in_csv in mirl._mirl.SCORE_COLUMNS if in_csv]
        assert list(ours.columns) == [name for name, _ in schema] + mirl.pandas.FLAG_COLUMNS
        for name, dtype in schema:
            assert str(ours[name].dtype) == dtype, name
        # The flag words are the library's table, in its order.
        assert [word for _, word in mirl._mirl.FLAGS] == [
            "insufficient-data", "flat", "fast-drain", "worsening", "level-out-of-range"]

    def test_thread_count_does_not_change_scores(self, fleet: fleets.Fleet) -> None:
        events, _ = fleet
        pd.testing.assert_frame_equal(mirl.pandas.score(events, device="device", jobs=1),
                                      mirl.pandas.score(events, device="device", jobs=8))

    def test_threads_group_large_fleets_alike(self) -> None:
        # Past a million events the grouping itself is split between threads.
        rng = np.random.default_rng(3)
        n = 3_000_000
        devices = rng.integers(0, 500, size=n)
        events = pd.DataFrame({
            "device": devices,
            "creationDate": np.sort(rng.integers(0, 10**8, size=n)).astype(np.float64),
            "batteryLevel": np.where(rng.random(n) < 0.05, np.nan, rng.integers(0, 101, size=n))})
        events.loc[n // 2, "creationDate"] = events.loc[n // 2 - 1, "creationDate"]
        one = mirl.pandas.score(events, device="device", jobs=1)
        assert list(one["device"]) == list(pd.unique(events["device"]))
        pd.testing.assert_frame_equal(one, mirl.pandas.score(events, device="device", jobs=7))

    def test_dates_as_epoch_numbers_and_naive_timestamps(self, fleet: fleets.Fleet) -> None:
        events, _ = fleet
        expected = mirl.pandas.score(events, device="device")
        unix = events.assign(creationDate=events["creationDate"].astype("int64") / 1e9)
        pd.testing.assert_frame_equal(mirl.pandas.score(unix, device="device"), expected)
        reference = unix.assign(creationDate=unix["creationDate"] - 978307200)
        pd.testing.assert_frame_equal(
            mirl.pandas.score(reference, device="device", epoch="reference"), expected)
        naive = events.assign(creationDate=events["creationDate"].dt.tz_localize(None))
        pd.testing.assert_frame_equal(mirl.pandas.score(naive, device="device"), expected)
        berlin = events.assign(creationDate=events["creationDate"].dt.tz_convert("Europe/Berlin"))
        pd.testing.assert_frame_equal(mirl.pandas.score(berlin, device="device"), expected)

    def test_timestamps_to_seconds_exact(self) -> None:
        stamps = pd.Series(pd.to_datetime(["1901-12-13 20:45:52.123456789", "2000-12-31 23:59:59.5",
                                           "2001-01-01", "2262-04-11 23:47:16.854775807"]))
        seconds = mirl.pandas.to_seconds(stamps)
        ns = stamps.astype("int64").to_numpy() - 978307200 * 10**9
        expected = [float(n // 10**9) + float(n % 10**9) / 1e9 for n in ns.tolist()]
        assert seconds.tolist() == expected
        round_trip = mirl.pandas.to_timestamps(seconds[1:3])
        assert list(round_trip) == list(stamps[1:3].dt.tz_localize("UTC"))

    def test_integer_and_nullable_levels(self) -> None:
        dates = pd.date_range("2026-03-01", periods=8, freq="7min", tz="UTC")
        ints = pd.DataFrame({"creationDate": dates, "batteryLevel": np.arange(90, 82, -1)})
        floats = ints.assign(batteryLevel=ints["batteryLevel"].astype(float))
        nullable = ints.assign(batteryLevel=pd.array([90, None, 88, 87, 86, 85, 84, 83],
                                                     dtype="Int64"))
        with_nan = floats.assign(batteryLevel=[90, np.nan, 88, 87, 86, 85, 84, 83])
        pd.testing.assert_frame_equal(mirl.pandas.score(ints), mirl.pandas.score(floats))
        pd.testing.assert_frame_equal(mirl.pandas.score(nullable), mirl.pandas.score(with_nan))


class TestBadInput:
    @pytest.fixture
    def events(self) -> pd.DataFrame:
        return pd.DataFrame({
            "device": ["a", "a", "b"],
            "creationDate": pd.to_datetime(["2026-03-01 00:00", "2026-03-01 01:00",
                                            "2026-03-01 00:30"], utc=True),
            "batteryLevel": [90.0, 80.0, 50.0]})

    def test_missing_columns(self, events: pd.DataFrame) -> None:
        with pytest.raises(KeyError, match="no device column 'dev'"):
            mirl.pandas.score(events, device="dev")
        with pytest.raises(KeyError, match="no level column 'level'"):
            mirl.pandas.score(events, device="device", level="level")

    @pytest.mark.parametrize("column, values, message", [
        ("creationDate", ["2026-03-01", "x", "y"], "date column 'creationDate' must hold"),
        ("batteryLevel", ["90", "80", "50"], "level column 'batteryLevel' must hold numbers"),
        ("batteryLevel", [True, False, True], "level column 'batteryLevel' must hold numbers"),
    ])
    def test_wrong_dtypes(self, events: pd.DataFrame, column: str, values: List[Any],
                          message: str) -> None:
        with pytest.raises(TypeError, match=message):
            mirl.pandas.score(events.assign(**{column: values}), device="device")

    def test_empty_frame(self, events: pd.DataFrame) -> None:
        with pytest.raises(ValueError, match="the frame holds no events"):
            mirl.pandas.score(events.iloc[:0], device="device")

    def test_missing_dates_and_devices(self, events: pd.DataFrame) -> None:
        with pytest.raises(ValueError, match="missing dates"):
            mirl.pandas.score(events.assign(creationDate=[events["creationDate"][0], pd.NaT,
                                                          events["creationDate"][2]]),
                              device="device")
        with pytest.raises(ValueError, match="device column 'device' has missing values"):
            mirl.pandas.score(events.assign(device=["a", None, "b"]), device="device")

    def test_unusable_options(self, events: pd.DataFrame) -> None:
        with pytest.raises(ValueError, match="max_decay"):
            mirl.pandas.score(events, device="device", min_decay=-20, max_decay=-1)
        with pytest.raises(ValueError, match="period"):
            mirl.pandas.score(events, device="device", period=0)
        # One check, the library's, with the keyword names.
        with pytest.raises(ValueError, match="max_decay must be below min_decay"):
            mirl._mirl.check_options(900.0, -1.0, -1.0)
        with pytest.raises(ValueError, match="period: must be a positive number of seconds"):
            mirl._mirl.check_options(float("nan"), -1.0, -20.0)

    def test_a_huge_thread_count_is_cut_to_the_cores(self, events: pd.DataFrame) -> None:
        pd.testing.assert_frame_equal(mirl.pandas.score(events, device="device", jobs=1),
                                      mirl.pandas.score(events, device="device", jobs=100_000))

    def test_dates_spanning_too_many_buckets(self, events: pd.DataFrame) -> None:
        far = events.assign(creationDate=pd.to_datetime(
            ["2026-03-01", "2026-03-01", "2250-01-01"], utc=True))
        with pytest.raises(ValueError, match="device 'b'|device 'a'"):
            mirl.pandas.score(far.assign(device=["a", "b", "b"]), device="device", period=1)

    def test_not_a_frame(self) -> None:
        with pytest.raises(TypeError, match="expected a pandas DataFrame"):
            mirl.pandas.score({"creationDate": [1.0]})


ENTRY_POINTS: List[Callable[..., Any]] = [mirl.pandas.score, mirl.pandas.sessions, mirl.pandas.bucket,
                mirl.pandas.forecast]


@pytest.mark.parametrize("entry", ENTRY_POINTS, ids=lambda f: str(f.__name__))
@pytest.mark.parametrize("keyword, value", [("period", "900"), ("period", b"900"),
                                            ("period", None), ("jobs", "1")])
def test_a_string_where_a_number_is_asked_is_a_type_error(entry: Callable[..., pd.DataFrame],
                                                          keyword: str, value: object) -> None:
    events = pd.DataFrame({"creationDate": [0.0, 900.0], "batteryLevel": [50.0, 49.0]})
    with pytest.raises(TypeError, match=f"{keyword} must be (a number|an integer), got "):
        entry(events, **{keyword: value})
    # Integers of numpy's widths are numbers.
    entry(events, period=np.int64(900), jobs=np.int32(1))


def test_a_dask_frame_is_named_by_its_module() -> None:
    dd = pytest.importorskip("dask.dataframe")
    events = pd.DataFrame({"creationDate": [0.0, 900.0], "batteryLevel": [50.0, 49.0]})
    for entry in ENTRY_POINTS:
        with pytest.raises(TypeError, match=r"got dask\.dataframe\.\w+; use mirl\.dask"):
            entry(dd.from_pandas(events, npartitions=1))


def two_devices() -> pd.DataFrame:
    # Two devices draining at different rates, their events interleaved as an export holds them.
    hours = np.arange(12, dtype=np.float64)
    frames = [pd.DataFrame({"device": name, "creationDate": 3600.0 * hours + offset,
                            "batteryLevel": 95.0 - rate * hours})
              for name, rate, offset in (("a", 2.0, 0.0), ("b", 6.0, 600.0))]
    events = pd.concat(frames).sort_values("creationDate", kind="stable")
    return events.reset_index(drop=True).assign(
        creationDate=lambda f: pd.to_datetime(f["creationDate"] + 1.7e9, unit="s", utc=True))


@pytest.mark.parametrize("entry", ENTRY_POINTS, ids=lambda f: str(f.__name__))
def test_the_device_column_is_read_by_default(entry: Callable[..., pd.DataFrame]) -> None:
    events = two_devices()
    by_device = entry(events, device="device")
    assert by_device["device"].nunique() == 2
    pd.testing.assert_frame_equal(entry(events), by_device)
    # Indexed by device, as read_csv(index="device") makes it: the same devices.
    indexed = events.set_index("device")
    pd.testing.assert_frame_equal(entry(indexed), by_device)
    pd.testing.assert_frame_equal(entry(indexed, device="device"), by_device)
    # Several devices scored as one would answer numbers of no device: refused.
    for frame in (events, indexed):
        with pytest.raises(ValueError, match=r"device=None takes the frame as one device, but "
                                             r"its 'device' (column|index) holds 2 devices"):
            entry(frame, device=None)
    # A frame of one device stays one device either way.
    one = events[events["device"] == "a"]
    pd.testing.assert_frame_equal(entry(one, device=None), entry(one.drop(columns="device")))
