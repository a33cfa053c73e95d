"""mirl.read_csv and mirl.read_events: the library's reader as a DataFrame and as numpy arrays."""

import gzip
import io
import os
import pathlib
import subprocess
import tempfile
import threading
import warnings

from typing import Any, Callable, Dict, List, Tuple, Union

import numpy as np
import pandas as pd
import pytest

import mirl

HEADER = "creationDate,batteryLevel,device\n"


def write(tmp_path: pathlib.Path, text: Union[str, bytes], name: str = "in.csv") -> pathlib.Path:
    path = tmp_path / name
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return path


def test_read_csv_types_and_order(tmp_path: pathlib.Path) -> None:
    path = write(tmp_path, HEADER + "1700000000,50,b\n1700000060,,a\n"
                 "2023-11-14 22:15:00 +0100,49.5,b\n\"1700000180\",NA,\"q\"\"uoted\nname\"\n")
    frame = mirl.read_csv(path, device_column="device")
    assert list(frame.columns) == ["device", "creationDate", "batteryLevel"]
    assert isinstance(frame["device"].dtype, pd.CategoricalDtype)
    # Categories sorted and ordered (so that Dask's set_index takes them), rows grouped in order
    # of first appearance.
    assert frame["device"].cat.ordered
    assert list(frame["device"].cat.categories) == ["a", "b", 'q"uoted\nname']
    assert list(frame["device"]) == ["b", "b", "a", 'q"uoted\nname']
    assert str(frame["creationDate"].dtype) == "datetime64[ns, UTC]"
    assert frame["batteryLevel"].dtype == np.float64
    assert frame["creationDate"].iloc[0] == pd.Timestamp(1700000000, unit="s", tz="UTC")
    assert frame["creationDate"].iloc[1] == pd.Timestamp("2023-11-14 21:15:00", tz="UTC")
    assert frame["creationDate"].iloc[2] == pd.Timestamp(1700000060, unit="s", tz="UTC")
    assert frame["batteryLevel"].iloc[0] == 50.0 and frame["batteryLevel"].iloc[1] == 49.5
    assert np.isnan(frame["batteryLevel"].iloc[2]) and np.isnan(frame["batteryLevel"].iloc[3])

    # The device column is read by default; with device_column=None the whole file is one
    # device, and the frame has no device column.
    assert mirl.read_csv(path, jobs=1).equals(frame)
    whole = mirl.read_csv(path, jobs=1, device_column=None)
    assert list(whole.columns) == ["creationDate", "batteryLevel"]
    assert len(whole) == 4
    assert (whole["creationDate"].diff().dropna() != pd.Timedelta(0)).all()


def test_read_events_arrays(tmp_path: pathlib.Path) -> None:
    path = write(tmp_path, "when,level,unit\n900,5,x\n1800,6,y\n2700.5,7,x\n")
    events = mirl.read_events(path, date_column="when", level_column="level",
                              device_column="unit", epoch="reference")
    assert events.devices == ["x", "y"]
    assert events.offsets.tolist() == [0, 2, 3]
    assert events.dates.dtype == np.float64 and events.levels.dtype == np.float64
    assert events.dates.tolist() == [900.0, 2700.5, 1800.0]
    assert events.levels.tolist() == [5.0, 7.0, 6.0]
    unix = mirl.read_events(path, date_column="when", level_column="level")
    assert unix.devices == [""]
    assert unix.dates.tolist() == [900.0 - 978307200.0, 1800.0 - 978307200.0,
                                   2700.5 - 978307200.0]
    frame = mirl.read_csv(path, date_column="when", level_column="level", epoch="reference")
    assert frame["when"].iloc[2] == pd.Timestamp("2001-01-01 00:45:00.5", tz="UTC")


@pytest.mark.parametrize("text, reason", [
    (HEADER + "1700000000,50,a\nsoon,49,a\n", "in.csv:3: creationDate 'soon' is not a date"),
    (HEADER + "1700000000,+-50,a\n", "in.csv:2: batteryLevel '+-50' is not a number"),
    (HEADER + "1700000000,50\n", "in.csv:2: ragged line: 2 fields where the header has 3"),
    (HEADER + "1700000000,50,\"a\n", "in.csv:2: unterminated quoted field"),
    ("date,level\n1,2\n", "in.csv:1: no column 'creationDate' in the header"),
    ("", "in.csv: empty file, expected a header line"),
])
def test_bad_input_raises_the_readers_message(tmp_path: pathlib.Path, text: str,
                                              reason: str) -> None:
    write(tmp_path, text)
    os.chdir(tmp_path)
    readers: Tuple[Callable[..., Any], ...] = (mirl.read_csv, mirl.read_events)
    for read in readers:
        with pytest.raises(mirl.Failure) as raised:
            read("in.csv", device_column="device")
        assert raised.value.name == "ReadFailure"
        assert raised.value.reason == reason


def test_refused_options(tmp_path: pathlib.Path) -> None:
    path = write(tmp_path, HEADER + "1700000000,50,a\n")
    with pytest.raises(mirl.Failure, match="named for both the level and the device"):
        mirl.read_csv(path, device_column="batteryLevel")
    with pytest.raises(mirl.Failure, match="epoch must be 'unix', 'reference', 'unix-ms' or"):
        mirl.read_events(path, epoch="mars")  # type: ignore[arg-type]
    with pytest.raises(mirl.Failure, match="jobs must be 0"):
        mirl.read_events(path, jobs=-1)
    with pytest.raises(mirl.Failure, match="delimiter must be ',', ';' or a tab, not '|'"):
        mirl.read_events(path, delimiter="|")
    with pytest.raises(mirl.Failure, match="delimiter must be ',', ';' or a tab, not ';;'"):
        mirl.read_events(path, delimiter=";;")
    with pytest.raises(FileNotFoundError):
        mirl.read_events(tmp_path / "missing.csv")
    far = write(tmp_path, HEADER + "1700000000,50,a\n2300-01-01 00:00:00 +0000,5,b\n", "far.csv")
    with pytest.raises(mirl.Failure, match="device 'b' lies outside the years datetime64"):
        mirl.read_csv(far, device_column="device")
    assert mirl.read_events(far, device_column="device").devices == ["a", "b"]


def test_keep_going_warns_what_it_skipped(tmp_path: pathlib.Path) -> None:
    lines = [HEADER, "1700000000,50,a\n", "1700000060,49,\"b\n"]
    lines += [f"{1700000120 + i},48,a\n" for i in range(100)]
    lines += [f"bad{i},1,a\n" for i in range(12)]
    path = write(tmp_path, "".join(lines) + "creationDate,batteryLevel,device,x\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        frame = mirl.read_csv(path, device_column="device", keep_going=True)
    assert len(frame) == 101
    messages = [str(w.message) for w in caught]
    assert messages[0] == f"{path}:3: unterminated quoted field (skipped)"
    assert messages[1] == f"{path}:104: creationDate 'bad0' is not a date (skipped)"
    assert messages[10] == "... and 4 more"
    assert messages[11] == f"{path}: 14 bad lines skipped"
    assert all(w.category is UserWarning and w.filename == __file__ for w in caught)


def test_keep_going_counts_the_lines_a_runaway_quote_swallowed(tmp_path: pathlib.Path) -> None:
    # The quote opened on line 3 closes on line 5: one record, three lines lost.
    text = HEADER + "1700000000,50,a\n1700000060,49,\"b\n1700000070,48,a\n1700000080,47,\"c\"d\n"
    path = write(tmp_path, text + "1700000090,46,a\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        frame = mirl.read_csv(path, device_column="device", keep_going=True)
    assert len(frame) == 2
    assert [str(w.message) for w in caught] == [
        f"{path}:3-5: text after a closing quote (skipped)", f"{path}: 3 bad lines skipped"]


def test_header_warnings_go_through_warnings(tmp_path: pathlib.Path) -> None:
    path = write(tmp_path, "creationDate,batteryLevel,creationDate\n1700000000,5,x\n")
    with pytest.warns(UserWarning, match="column 'creationDate' appears 2 times"):
        assert len(mirl.read_events(path).dates) == 1


def test_reading_releases_the_gil(tmp_path: pathlib.Path) -> None:
    text = HEADER + "".join(f"{1700000000 + i},50,d{i % 97}\n" for i in range(200000))
    path = write(tmp_path, text)
    ticks = []
    stop = threading.Event()

    def tick() -> None:
        while not stop.is_set():
            ticks.append(1)
            stop.wait(0.0005)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        for _ in range(5):
            before = len(ticks)
            mirl.read_events(path, device_column="device", jobs=1)
            if len(ticks) > before:
                break
    finally:
        stop.set()
        ticker.join()
    assert len(ticks) > 0


def test_the_sample_reads_as_the_tool_reads_it(sample: pathlib.Path, tool: str) -> None:
    frame = mirl.read_csv(sample, device_column="device")
    events = mirl.read_events(sample, device_column="device")
    assert list(frame["device"].unique()) == events.devices
    assert list(frame["device"].cat.categories) == sorted(events.devices)
    assert len(frame) == len(events.dates) == events.offsets[-1]
    seconds = (frame["creationDate"].astype("int64").to_numpy() / 1e9) - 978307200.0
    assert np.array_equal(seconds, events.dates)
    # The tool reads the same devices (its score has one row per device, in the same order).
    out = subprocess.run([tool, "score", str(sample), "--device-column", "device"],
                         check=True, capture_output=True, text=True).stdout
    rows = [line.split(",")[0] for line in out.splitlines()[1:]]
    assert rows == events.devices


def test_other_input_forms_read_as_the_csv(tmp_path: pathlib.Path, sample: pathlib.Path) -> None:
    import gzip

    plain = mirl.read_csv(sample, device_column="device")
    text = sample.read_text()
    rows = [line.split(",") for line in text.splitlines()]
    when = pd.to_datetime([r[1] for r in rows[1:]], format="%Y-%m-%d %H:%M:%S %z", utc=True)
    millis = "".join(f"{r[0]},{ns // 1_000_000},{r[2]}\n"
                     for r, ns in zip(rows[1:], when.asi8.tolist()))
    ndjson = "".join(f'{{"device": "{r[0]}", "creationDate": "{r[1]}", "batteryLevel": '
                     f'{r[2] or "null"}}}\n' for r in rows[1:])
    forms: List[Tuple[Any, Dict[str, Any]]] = [
        (write(tmp_path, gzip.compress(text.encode()), "events.csv.gz"), {}),
        (write(tmp_path, text.replace(",", "\t"), "events.tsv"), {"delimiter": "\t"}),
        (write(tmp_path, text.replace(",", ";"), "events-semicolons.csv"), {}),
        (write(tmp_path, ",".join(rows[0]) + "\n" + millis, "ms.csv"), {"epoch": "unix-ms"}),
        (write(tmp_path, ndjson, "events.ndjson"), {}),
    ]
    for path, options in forms:
        frame = mirl.read_csv(path, device_column="device", **options)
        pd.testing.assert_frame_equal(frame, plain, obj=str(path))


def _inputs(path: pathlib.Path, gz: pathlib.Path) -> List[Tuple[str, Callable[[], Any]]]:
    # Each kind of source read_csv takes, as (name, a function making it fresh).
    return [
        ("str", lambda: str(path)),
        ("pathlib", lambda: path),
        ("os.PathLike", lambda: type("Own", (), {"__fspath__": lambda self: str(path)})()),
        ("binary file", lambda: open(path, "rb")),
        ("text file", lambda: open(path, encoding="utf-8")),
        ("BytesIO", lambda: io.BytesIO(path.read_bytes())),
        ("StringIO", lambda: io.StringIO(path.read_text(encoding="utf-8"))),
        ("gzip stream", lambda: gzip.open(gz)),
        ("gzip text stream", lambda: gzip.open(gz, "rt", encoding="utf-8")),
        ("gzip file as bytes", lambda: open(gz, "rb")),
        ("gzip bytes in a buffer", lambda: io.BytesIO(gz.read_bytes())),
        ("unbuffered file", lambda: io.FileIO(path)),
        ("spooled temporary file", lambda: spooled(path.read_bytes())),
        ("gzip path", lambda: gz),
        ("list of one path", lambda: [path]),
        ("tuple of one path", lambda: (path,)),
    ]


def spooled(content: bytes) -> "tempfile.SpooledTemporaryFile[bytes]":
    file: "tempfile.SpooledTemporaryFile[bytes]" = tempfile.SpooledTemporaryFile()
    file.write(content)
    file.seek(0)
    return file


@pytest.mark.parametrize("read", [mirl.read_csv, mirl.read_events])
def test_every_kind_of_input_reads_as_the_path(tmp_path: pathlib.Path,
                                               read: Callable[..., Any]) -> None:
    path = write(tmp_path, HEADER + "1700000000,50,b\n1700000060,,a\n1700000120,49.5,b\n")
    gz = tmp_path / "events.csv.gz"
    gz.write_bytes(gzip.compress(path.read_bytes()))
    expected = read(path)
    for name, make in _inputs(path, gz):
        source = make()
        got = read(source)
        if hasattr(source, "close"):
            source.close()
        if read is mirl.read_csv:
            assert got.equals(expected), name
        else:
            assert got.devices == expected.devices, name
            for field in ("offsets", "dates", "levels"):
                np.testing.assert_array_equal(getattr(got, field), getattr(expected, field), name)


def test_sources_that_cannot_be_read_raise_as_python_does(tmp_path: pathlib.Path) -> None:
    path = write(tmp_path, HEADER + "1700000000,50,b\n")
    # Content as bytes is refused, as pandas refuses it, naming the way that works.
    for content in (path.read_bytes(), bytearray(path.read_bytes()), memoryview(b"x")):
        with pytest.raises(TypeError, match="io.BytesIO"):
            mirl.read_csv(content)  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="builtins.int"):
        mirl.read_csv(3)  # type: ignore[arg-type]
    with pytest.raises(FileNotFoundError):
        mirl.read_csv(tmp_path / "missing.csv")
    with pytest.raises(IsADirectoryError):
        mirl.read_csv(tmp_path)
    with pytest.raises(FileNotFoundError):
        mirl.read_csv([path, tmp_path / "missing.csv"])
    if os.geteuid() != 0:
        path.chmod(0)
        with pytest.raises(PermissionError):
            mirl.read_csv(path)


def test_the_source_options_of_the_tool(tmp_path: pathlib.Path) -> None:
    # No header, the fields named by position, a numeric state mapped, a missing-value word.
    path = write(tmp_path, "1700000000\t50\t2\tx\n1700000060\tgone\t3\ty\n")
    frame = mirl.read_csv(path, header=False, columns=["date", "level", "state", "-"],
                          state_map="2=charging,3=discharging", na_values=["gone"])
    assert list(frame.columns) == ["creationDate", "batteryLevel", "state"]
    assert list(frame["state"]) == ["charging", "discharging"]
    assert frame["batteryLevel"].iloc[0] == 50 and np.isnan(frame["batteryLevel"].iloc[1])
    # A state column where the header has it; state_column=None reads none.
    named = write(tmp_path, HEADER.rstrip("\n") + ",state\n1700000000,50,a,charging\n",
                  "state.csv")
    assert list(mirl.read_csv(named)["state"]) == ["charging"]
    assert "state" not in mirl.read_csv(named, state_column=None).columns
    # A preset: UPower's history, tab-separated without a header.
    upower = write(tmp_path, "1700000000\t50.0\tdischarging\n1700000060\t49.0\tcharging\n",
                   "history-charge-x.dat")
    read = mirl.read_csv(upower, preset="upower")
    assert list(read["batteryLevel"]) == [50.0, 49.0]
    assert list(read["state"]) == ["discharging", "charging"]
    # Several paths: one fleet, devices in order of first appearance.
    other = write(tmp_path, HEADER + "1700000300,40,c\n1700000360,30,b\n", "other.csv")
    both = mirl.read_csv([named, other], state_column=None)
    assert list(both["device"].unique()) == ["a", "c", "b"]
    # index="device" makes the device column the index.
    indexed = mirl.read_csv(other, index="device")
    assert indexed.index.name == "device" and list(indexed.columns) == ["creationDate",
                                                                         "batteryLevel"]
    with pytest.raises(mirl.Failure, match="header=False"):
        mirl.read_csv(path, columns=["date", "level"])
    with pytest.raises(mirl.Failure, match="columns"):
        mirl.read_csv(path, header=False)
