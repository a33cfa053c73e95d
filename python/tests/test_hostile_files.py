"""Files and names a careless exporter or a log rotation hands the readers: device names that
are no UTF-8, paths holding a NUL, and a file cut while it is read. Each gives distinct names,
a ValueError or a mirl.Failure, never merged devices, another file read, or a dead process."""

import os
import pathlib
import subprocess
import sys
import textwrap
from typing import Callable

import pytest

import mirl

HEADER = b"creationDate,batteryLevel,device\n"


def write(tmp_path: pathlib.Path, data: bytes, name: str = "ev.csv") -> pathlib.Path:
    path = tmp_path / name
    path.write_bytes(data)
    return path


def test_names_that_are_no_utf8_stay_distinct_and_keep_their_bytes(tmp_path: pathlib.Path) -> None:
    # Latin-1 names whose bytes are no UTF-8, one well-formed name, and a lone byte: four devices.
    raw = [b"caf\xe9", b"caf\xe8", "café".encode(), b"\xff"]
    body = b"".join(b"1700000000,50,%s\n1700003600,40,%s\n" % (name, name) for name in raw)
    path = write(tmp_path, HEADER + body)
    events = mirl.read_events(path, device_column="device")
    assert len(set(events.devices)) == 4
    assert [name.encode("utf-8", "surrogateescape") for name in events.devices] == raw
    frame = mirl.read_csv(path, device_column="device")
    assert list(frame["device"].unique()) == events.devices
    assert list(frame["device"].cat.categories) == sorted(events.devices)
    assert frame.groupby("device", observed=True).size().tolist() == [2, 2, 2, 2]


def test_a_message_naming_bytes_that_are_no_utf8_is_a_failure_that_shows_them(
        tmp_path: pathlib.Path) -> None:
    # A date outside datetime64[ns] on a device whose name is no UTF-8: the message names it.
    path = write(tmp_path, HEADER + b"1000-01-01T00:00:00Z,50,caf\xe9\n")
    with pytest.raises(mirl.Failure, match=r"caf\\xe9"):
        mirl.read_csv(path, device_column="device")


@pytest.mark.parametrize("read", [mirl.read_events, mirl.read_csv])
@pytest.mark.parametrize("suffix", ["\0x", "\0"])
def test_a_path_with_a_nul_byte_is_a_value_error_not_a_shorter_path(tmp_path: pathlib.Path,
                                                                    read: Callable[..., object],
                                                                    suffix: str) -> None:
    path = write(tmp_path, HEADER + b"1700000000,50,a\n1700003600,40,a\n")
    for given in (str(path) + suffix, pathlib.PurePath(str(path) + suffix)):
        with pytest.raises(ValueError, match="embedded null byte") as raised:
            read(given)
        assert not isinstance(raised.value, mirl.Failure)


def test_a_file_cut_while_it_is_read_is_a_failure_never_a_signal(tmp_path: pathlib.Path) -> None:
    # In a process of its own, so that a SIGBUS shows as its status instead of ending the tests.
    path = write(tmp_path, HEADER + b"".join(
        b"%d,%d,d%d\n" % (1700000000 + 60 * i, 90 - i % 80, i % 3) for i in range(1_000_000)))
    script = textwrap.dedent(f"""
        import os, threading, time
        import mirl
        path = {str(path)!r}
        original = open(path, "rb").read()
        outcomes = set()
        for delay in [i / 2000 for i in range(40)]:
            with open(path, "wb") as file:
                file.write(original)
            cut = threading.Timer(delay, os.truncate, (path, 0))
            cut.start()
            try:
                mirl.read_events(path, device_column="device", jobs=2)
                outcomes.add("read")
            except mirl.Failure as failure:
                message = str(failure)
                if message.endswith("changed while being read"):
                    outcomes.add("changed")
                elif "empty file" in message:
                    outcomes.add("empty")
                else:
                    outcomes.add(message)
            cut.join()
        print(sorted(outcomes))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=100)
    assert done.returncode == 0, done.stderr
    outcomes = set(eval(done.stdout))  # the list the script printed
    # Cut before the read (an empty file), during it, or after: never another outcome.
    assert outcomes <= {"read", "changed", "empty"}, outcomes
    assert "changed" in outcomes
