"""mirl.dask.score on a LocalCluster of worker processes: equal to `mirl score` and to
mirl.pandas.score, complete when a worker dies mid-run, and refusing bad input."""

import math
import os
import signal
import pathlib
import time
from typing import Iterator, Optional, Tuple

import dask
import dask.dataframe as dd
import pandas as pd
import pytest
from distributed import Client, LocalCluster

import mirl
import mirl.dask
import mirl.pandas

import fleets

# Every wait in this file is bounded by this many seconds.
TIMEOUT = 60


@pytest.fixture(scope="module")
def client() -> Iterator[Client]:
    with dask.config.set({"distributed.scheduler.allowed-failures": 5}):
        cluster = LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                               dashboard_address=None, memory_limit="1GiB")
        client = Client(cluster, timeout=TIMEOUT)
        try:
            client.wait_for_workers(3, timeout=TIMEOUT)
            yield client
        finally:
            client.close(timeout=TIMEOUT)
            cluster.close(timeout=TIMEOUT)


@pytest.fixture(scope="module")
def fleet(tmp_path_factory: pytest.TempPathFactory) -> fleets.Fleet:
    events = fleets.generated_fleet(devices=120, seed=11)
    path = tmp_path_factory.mktemp("fleet") / "events.csv"
    fleets.write_events_csv(events, path)
    return events, path


def slowly(part: pd.DataFrame) -> pd.DataFrame:
    # Holds each input partition long enough for a worker to be killed while the run is on.
    time.sleep(0.15)
    return part


def test_equal_to_the_tool_and_to_pandas(client: Client, tool: str, fleet: fleets.Fleet) -> None:
    events, path = fleet
    ours = mirl.dask.score(dd.from_pandas(events, npartitions=9), device="device")
    assert isinstance(ours, dd.DataFrame)
    computed = ours.compute()
    assert fleets.as_tool_csv(computed) == fleets.run_tool(tool, path, "--device-column",
                                                           "device")
    pd.testing.assert_frame_equal(computed, mirl.pandas.score(events, device="device"))


def test_bundled_sample(client: Client, tool: str, sample: pathlib.Path) -> None:
    events = fleets.read_events_csv(sample)
    ours = mirl.dask.score(dd.from_pandas(events, npartitions=2), device="device").compute()
    assert fleets.as_tool_csv(ours) == fleets.run_tool(tool, sample, "--device-column", "device")


def test_more_partitions_than_devices(client: Client, fleet: fleets.Fleet) -> None:
    events, _ = fleet
    few = events[events["device"].isin(["dev-001", "dev-002"])]
    ours = mirl.dask.score(dd.from_pandas(few, npartitions=4), device="device", npartitions=6)
    pd.testing.assert_frame_equal(ours.compute(), mirl.pandas.score(few, device="device"))


def test_worker_killed_mid_run(client: Client, fleet: fleets.Fleet) -> None:
    events, _ = fleet
    expected = mirl.pandas.score(events, device="device")
    slow = dd.from_pandas(events, npartitions=24).map_partitions(slowly)
    future = client.compute(mirl.dask.score(slow, device="device"))
    pids = client.run(os.getpid)
    victim = sorted(pids)[0]
    deadline = time.monotonic() + TIMEOUT
    # Kill once the victim holds finished work, so that work is lost and must be redone.
    while not client.has_what().get(victim) and not future.done():
        assert time.monotonic() < deadline, "the victim never received work"
        time.sleep(0.02)
    assert not future.done()
    os.kill(pids[victim], signal.SIGKILL)
    result = future.result(timeout=TIMEOUT)
    pd.testing.assert_frame_equal(result, expected)


class TestBadInput:
    @pytest.fixture
    def events(self, fleet: fleets.Fleet) -> dd.DataFrame:
        return dd.from_pandas(fleet[0].head(50), npartitions=2)

    def test_missing_columns(self, client: Client, events: dd.DataFrame) -> None:
        with pytest.raises(KeyError, match="no device column 'dev'"):
            mirl.dask.score(events, device="dev")

    def test_wrong_dtype(self, client: Client, events: dd.DataFrame) -> None:
        with pytest.raises(TypeError, match="level column 'batteryLevel' must hold numbers"):
            mirl.dask.score(events.assign(batteryLevel="x"), device="device")

    def test_empty_frame(self, client: Client, events: dd.DataFrame) -> None:
        empty = events[events["batteryLevel"] > 1000]
        with pytest.raises(ValueError, match="the frame holds no events"):
            mirl.dask.score(empty, device="device").compute()

    def test_not_a_dask_frame(self, client: Client, fleet: fleets.Fleet) -> None:
        with pytest.raises(TypeError, match="expected a Dask DataFrame"):
            mirl.dask.score(fleet[0], device="device")


def test_frame_indexed_by_device_needs_no_shuffle(client: Client, fleet: fleets.Fleet) -> None:
    events, _ = fleet
    indexed = dd.from_pandas(events, npartitions=5).set_index("device")
    assert indexed.known_divisions
    ours = mirl.dask.score(indexed, device="device")
    added = set(ours.__dask_graph__()) - set(indexed.__dask_graph__())
    assert added and not any("shuffle" in str(key) for key in added)
    # Rows come in the indexed frame's own order; the values are the same.
    expected = mirl.pandas.score(events, device="device").set_index("device")
    computed = ours.compute().set_index("device").loc[expected.index]
    pd.testing.assert_frame_equal(computed, expected)


@pytest.mark.parametrize("npartitions", [None, 5])
def test_sessions_equal_to_pandas(client: Client, fleet: fleets.Fleet,
                                  npartitions: Optional[int]) -> None:
    events, _ = fleet
    ours = mirl.dask.sessions(dd.from_pandas(events, npartitions=7), device="device",
                              npartitions=npartitions, hysteresis=3.0)
    assert isinstance(ours, dd.DataFrame)
    assert list(ours.columns) == mirl.pandas.SESSION_COLUMNS
    pd.testing.assert_frame_equal(ours.compute(),
                                  mirl.pandas.sessions(events, device="device", hysteresis=3.0))


def test_sessions_of_a_frame_indexed_by_device(client: Client, fleet: fleets.Fleet) -> None:
    events, _ = fleet
    indexed = dd.from_pandas(events, npartitions=4).set_index("device")
    ours = mirl.dask.sessions(indexed, device="device").compute()
    # Of events at one instant the first counts, so pandas reads the rows in the order the
    # index left them in.
    theirs = mirl.pandas.sessions(indexed.compute().reset_index(), device="device")
    pd.testing.assert_frame_equal(ours, theirs)


def test_fleet_percentile_ranks_the_whole_frame() -> None:
    # Each partition ranks its own devices (two partitions of two devices here, each with its
    # own 50 and 100); once gathered, the rank is over all the devices, from their rates.
    gathered = pd.DataFrame({"device": ["a", "b", "c", "d", "e"],
                             "fleetPercentile": [50.0, 100.0, 50.0, 100.0, float("nan")],
                             "_mirl_first": [3, 0, 1, 2, 4],
                             "_mirl_rate": [1.0, 4.0, 2.0, 3.0, float("nan")]})
    ranked = mirl.dask._in_order(gathered)  # type: ignore[attr-defined]
    assert list(ranked.columns) == ["device", "fleetPercentile"]
    assert ranked["device"].tolist() == ["b", "c", "d", "a", "e"]
    assert ranked["fleetPercentile"].tolist()[:4] == [100.0, 50.0, 75.0, 25.0]
    assert math.isnan(ranked["fleetPercentile"].iloc[4])


PIPELINES = ["score", "sessions", "bucket", "forecast"]


@pytest.fixture(scope="module")
def read_fleet(fleet: fleets.Fleet) -> pd.DataFrame:
    # The README's route: the library's reader, its device column an ordered categorical.
    return mirl.read_csv(fleet[1])


@pytest.mark.parametrize("name", PIPELINES)
@pytest.mark.parametrize("npartitions", [1, 3, 8])
def test_every_pipeline_equals_pandas_on_any_partitioning(client: Client, read_fleet: pd.DataFrame,
                                                          name: str, npartitions: int) -> None:
    ours, theirs = getattr(mirl.dask, name), getattr(mirl.pandas, name)
    expected = theirs(read_fleet, device="device")
    ddf = dd.from_pandas(read_fleet, npartitions=npartitions)
    pd.testing.assert_frame_equal(ours(ddf, device="device").compute(), expected)
    # Indexed by device (`dd.from_pandas(mirl.read_csv(...)).set_index("device")` as written):
    # the answer of pandas on the frame as the index orders it.
    indexed = ddf.set_index("device")
    pd.testing.assert_frame_equal(ours(indexed, device="device").compute(),
                                  theirs(indexed.compute().reset_index(), device="device"))
    # Without a device column the frame is one device, as in pandas.
    whole = read_fleet.drop(columns="device").head(3000)
    pd.testing.assert_frame_equal(
        ours(dd.from_pandas(whole, npartitions=npartitions)).compute(), theirs(whole))


@pytest.mark.parametrize("name", PIPELINES)
def test_every_pipeline_on_a_glob_of_csv_files(client: Client,
                                               fleet: fleets.Fleet,
                                               tmp_path: pathlib.Path, name: str) -> None:
    events, _ = fleet
    # Files cut by rows, not by device: a device's events lie in several of them.
    for i, start in enumerate(range(0, len(events), len(events) // 4 + 1)):
        fleets.write_events_csv(events.iloc[start:start + len(events) // 4 + 1],
                                tmp_path / f"part-{i}.csv")
    ddf = dd.read_csv(str(tmp_path / "part-*.csv"), dtype={"device": str})
    ddf["creationDate"] = dd.to_datetime(ddf["creationDate"], format=fleets.DATE_FORMAT,
                                         utc=True)
    in_memory = pd.concat([fleets.read_events_csv(path)
                           for path in sorted(tmp_path.glob("part-*.csv"))], ignore_index=True)
    expected = getattr(mirl.pandas, name)(in_memory, device="device")
    pd.testing.assert_frame_equal(getattr(mirl.dask, name)(ddf, device="device").compute(),
                                  expected)


@pytest.mark.parametrize("name", PIPELINES)
def test_the_device_column_is_read_by_default(client: Client, read_fleet: pd.DataFrame,
                                              name: str) -> None:
    ours, theirs = getattr(mirl.dask, name), getattr(mirl.pandas, name)
    ddf = dd.from_pandas(read_fleet, npartitions=3)
    pd.testing.assert_frame_equal(ours(ddf).compute(), theirs(read_fleet, device="device"))
    indexed = ddf.set_index("device")
    pd.testing.assert_frame_equal(ours(indexed).compute(),
                                  theirs(indexed.compute().reset_index(), device="device"))
    # Several devices scored as one would answer numbers of no device: refused, as in pandas.
    for frame, where in ((ddf, "column"), (indexed, "index")):
        with pytest.raises(ValueError, match=f"device=None takes the frame as one device, but "
                                             f"its 'device' {where} holds 120 devices"):
            ours(frame, device=None).compute()
