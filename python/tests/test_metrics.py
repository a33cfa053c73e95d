"""mirl.openmetrics against `mirl score --format openmetrics|prometheus` on the same events."""

import pathlib
import subprocess

import numpy as np
import pandas as pd
import pytest

import mirl
import mirl.pandas

import fleets


def tool_exposition(tool: str, path: pathlib.Path, fmt: str) -> str:
    return subprocess.run([tool, "score", "--format", fmt, "--device-column", "device",
                           str(path)], check=True, capture_output=True, text=True).stdout


@pytest.mark.parametrize("fmt", ["openmetrics", "prometheus"])
def test_the_tools_text_on_the_bundled_sample_and_a_generated_fleet(tool: str, sample: pathlib.Path,
                                                                    tmp_path: pathlib.Path,
                                                                    fmt: str) -> None:
    events = fleets.generated_fleet()
    path = tmp_path / "events.csv"
    fleets.write_events_csv(events, path)
    for frame, source in ((fleets.read_events_csv(sample), sample), (events, path)):
        ours = mirl.openmetrics(mirl.pandas.score(frame, device="device"), format=fmt)
        assert ours == tool_exposition(tool, source, fmt)


def test_hostile_names_and_missing_figures() -> None:
    frame = pd.DataFrame({
        "device": ['say "hi"\n', "bad\udcffbyte"],
        "date": [978307200.0, 978307200.0],
        "level": [50.0, 40.0],
    })
    text = mirl.openmetrics(mirl.pandas.score(frame, device="device", date="date",
                                              level="level"))
    assert text.endswith("\n# EOF\n")
    assert "NaN" not in text and "nan" not in text
    # One event each: no rates or scores, an event date, insufficient data flagged.
    assert "mirl_drain_bon{" not in text
    assert 'mirl_flag{device="say \\"hi\\"\\n",flag="insufficient-data"} 1\n' in text
    assert 'mirl_last_event_timestamp_seconds{device="bad\ufffdbyte"} 978307200\n' in text


def test_refusals() -> None:
    with pytest.raises(TypeError, match="DataFrame"):
        mirl.openmetrics([1, 2])
    score = mirl.pandas.score(pd.DataFrame({"device": ["a"], "date": [0.0], "level": [50.0]}),
                              device="device", date="date", level="level")
    with pytest.raises(ValueError, match="openmetrics or prometheus"):
        mirl.openmetrics(score, format="csv")
    with pytest.raises(mirl.Failure, match="no column hoursToEmpty"):
        mirl.openmetrics(score.drop(columns=["hoursToEmpty"]))
    with pytest.raises(ValueError, match="unknown flag 'loud'"):
        mirl.openmetrics(score.assign(flags=["loud"]))
