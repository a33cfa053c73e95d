"""Input the kernels would take without a word and answer garbage for: each call is refused
with the failure the C++ operation or the tool gives (a mirl.Failure, which is a ValueError, or
a TypeError), naming the binding and the argument."""

from typing import Callable, Sequence, Tuple

import numpy as np
import pandas as pd
import pytest

import mirl
import mirl.pandas

NAN = np.nan
INF = np.inf
DATES = np.array([0.0, 3600.0])
LEVELS = np.array([80.0, 70.0])

ZERO_PERIOD = ("DATERANGENEGPERIOD", "supplied period is zero (divide by zero)")
NEGATIVE_RANGE = ("DATERANGENEGPERIOD", "Negative date range supplied")


def invalid(reason: str) -> Tuple[str, str]:
    return ("InvalidArgument", reason)


@pytest.mark.parametrize("call, failure", [
    # Bucket periods: the tool refuses all but a positive, finite one.
    (lambda: mirl.bucket(DATES, LEVELS, NAN),
     invalid("mirl.bucket: period must be a positive number of seconds, got nan")),
    (lambda: mirl.bucket(DATES, LEVELS, INF),
     invalid("mirl.bucket: period must be a positive number of seconds, got inf")),
    (lambda: mirl.bucket(DATES, LEVELS, -900.0),
     invalid("mirl.bucket: period must be a positive number of seconds, got -900")),
    (lambda: mirl.bucket(DATES, LEVELS, 0.0), ZERO_PERIOD),
    (lambda: mirl.bucket_for_dates(DATES, LEVELS, [0.0, 900.0], NAN),
     invalid("mirl.bucket_for_dates: period must be a positive number of seconds, got nan")),
    (lambda: mirl.bucket_for_dates(DATES, LEVELS, [0.0, 900.0], 0.0), ZERO_PERIOD),
    (lambda: mirl.bucket_indices(DATES, [0.0, 900.0], 0.0), ZERO_PERIOD),
    (lambda: mirl.bucket_indices(DATES, [0.0, 900.0], -1.0),
     invalid("mirl.bucket_indices: period must be a positive number of seconds, got -1")),
    (lambda: mirl.bucket_indices(DATES, [0.0, 900.0], NAN),
     invalid("mirl.bucket_indices: period must be a positive number of seconds, got nan")),
    (lambda: mirl.bucket_indices(DATES, [0.0, 900.0], INF),
     invalid("mirl.bucket_indices: period must be a positive number of seconds, got inf")),
    # Entries that pair one by one, in arrays of different lengths.
    (lambda: mirl.r_square([1.0, 2.0, 3.0], [1.0, 2.0]),
     invalid("mirl.r_square: response and regression must have the same length, got 3 and 2")),
    (lambda: mirl.r_square([1.0, 2.0], [1.0, 2.0, 3.0]),
     invalid("mirl.r_square: response and regression must have the same length, got 2 and 3")),
    (lambda: mirl.product([1.0, 2.0], [1.0, 2.0, 3.0]),
     invalid("mirl.product: x and y must have the same length, got 2 and 3")),
    (lambda: mirl.bucket(np.zeros(3), np.zeros(2)),
     invalid("mirl.bucket: dates and levels must have the same length, got 3 and 2")),
    # A filter of no coefficients forecasts 0 from anything.
    (lambda: mirl.predict_all([10.0, 20.0, 30.0], []),
     invalid("mirl.predict_all: filter must hold at least one entry")),
    (lambda: mirl.predict([10.0, 20.0, 30.0], []),
     invalid("mirl.predict: filter must hold at least one entry")),
    # Date sequences: an end before the start, NaN anywhere.
    (lambda: mirl.date_sequence(0, -3600, -900), NEGATIVE_RANGE),
    (lambda: mirl.date_sequence(0, -400, 900), NEGATIVE_RANGE),
    (lambda: mirl.date_sequence(0, 3600, NAN),
     invalid("mirl.date_sequence: period must be a number, got nan")),
    (lambda: mirl.date_sequence(NAN, 3600, 900),
     invalid("mirl.date_sequence: start must be a number, got nan")),
    (lambda: mirl.date_sequence_before(0, NAN, 900),
     invalid("mirl.date_sequence_before: end must be a number, got nan")),
    (lambda: mirl.date_sequence_count(0, 3, NAN),
     invalid("mirl.date_sequence_count: period must be a number, got nan")),
    (lambda: mirl.bucket_dates(0, 3600, NAN),
     invalid("mirl.bucket_dates: period must be a number, got nan")),
])
def test_kernels_refuse_what_they_would_answer_garbage_for(call: Callable[[], object],
                                                           failure: Tuple[str, str]) -> None:
    with pytest.raises(mirl.Failure) as raised:
        call()
    assert (raised.value.name, raised.value.reason) == failure
    assert isinstance(raised.value, ValueError)


def test_what_stays_accepted() -> None:
    # The library's own forms keep working: y longer than x where the statistic allows it, a
    # sequence of one date for a span shorter than half a period, an infinite sequence period.
    assert mirl.covariance([1.0, 2.0], [1.0, 2.0, 3.0]) == -4.0
    np.testing.assert_array_equal(mirl.date_sequence(0, 400, 900), [0.0])
    np.testing.assert_array_equal(mirl.date_sequence(0, 3600, INF), [0.0])
    np.testing.assert_array_equal(mirl.date_sequence_count(0, 3, -900), [0, -900, -1800])
    np.testing.assert_array_equal(mirl.bucket_indices([0.0, 950.0], [0.0, 900.0], 900.0), [0, 1])
    assert mirl.predict([10.0, 20.0, 30.0, 40.0], [1.0]) == 40.0


def frame(dates: Sequence[float], levels: Sequence[complex]) -> pd.DataFrame:
    return pd.DataFrame({"creationDate": dates, "batteryLevel": levels})


@pytest.mark.parametrize("date", [1e300, INF, 1e15, -1e15])
@pytest.mark.parametrize("function", [mirl.pandas.score, mirl.pandas.sessions],
                         ids=["score", "sessions"])
def test_pandas_score_refuses_dates_outside_the_years_0000_to_9999(
        function: Callable[..., pd.DataFrame], date: float) -> None:
    with pytest.raises(mirl.Failure, match="outside the years 0000 to 9999"):
        function(frame([1.7e9, date], [50.0, 40.0]))


@pytest.mark.parametrize("level", [INF, -INF])
@pytest.mark.parametrize("function", [mirl.pandas.score, mirl.pandas.sessions],
                         ids=["score", "sessions"])
def test_pandas_score_refuses_infinite_levels(function: Callable[..., pd.DataFrame],
                                              level: float) -> None:
    with pytest.raises(mirl.Failure, match="not a level"):
        function(frame([1.7e9, 1.7e9 + 3600], [level, 40.0]))


@pytest.mark.parametrize("function", [mirl.pandas.score, mirl.pandas.sessions],
                         ids=["score", "sessions"])
def test_pandas_score_refuses_complex_levels(function: Callable[..., pd.DataFrame]) -> None:
    with pytest.raises(TypeError, match="level column 'batteryLevel'"):
        function(frame([1.7e9, 1.7e9 + 3600], [50.0 + 1j, 40.0]))
