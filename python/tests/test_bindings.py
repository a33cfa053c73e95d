"""Every binding against the C++ library's results on the same input, bit for bit, and the
bindings' own contract: no copy of float64 inputs, clear refusals, failures with name and
reason, the GIL released."""

import os
import pickle
import subprocess
import threading
from typing import Any, Callable, Sequence, Tuple, Type

import numpy as np
import numpy.typing as npt
import pandas as pd
import pytest

import mirl
import mirl.pandas

NAN = np.nan

Floats = npt.NDArray[np.float64]
# An operation run by the C++ library: its name, its input arrays and its numbers.
Reference = Callable[..., Floats]


@pytest.fixture(scope="session")
def reference(tmp_path_factory: pytest.TempPathFactory) -> Reference:
    """Runs an operation through the C++ library's own faces (number arrays, row tables)."""
    program = os.environ.get("MIRL_REFERENCE", "")
    if not program:
        pytest.skip("the C++ reference program is not built")
    folder = tmp_path_factory.mktemp("reference")

    def run(operation: str, *inputs: npt.ArrayLike, numbers: Sequence[float] = ()) -> Floats:
        paths = []
        for i, values in enumerate(inputs):
            path = folder / f"{operation}-{i}.f64"
            np.ascontiguousarray(values, dtype=np.float64).tofile(path)
            paths.append(str(path))
        out = folder / f"{operation}.out"
        subprocess.run([program, operation, str(out), *paths, *map(repr, numbers)], check=True)
        return np.fromfile(out, dtype=np.float64)

    return run


def same_bits(ours: npt.ArrayLike, theirs: npt.ArrayLike) -> None:
    ours = np.asarray(ours, dtype=np.float64)
    theirs = np.asarray(theirs, dtype=np.float64)
    assert ours.shape == theirs.shape
    assert ours.view(np.uint64).tolist() == theirs.view(np.uint64).tolist()


@pytest.fixture(scope="module")
def events() -> Tuple[Floats, Floats]:
    rng = np.random.default_rng(5)
    dates = np.cumsum(rng.integers(1, 1500, size=3000)).astype(np.float64) + 0.25
    dates[100] = dates[99]  # a repeated date
    levels = np.round(rng.uniform(-5, 105, size=3000), 1)
    levels[rng.random(3000) < 0.1] = NAN
    return dates, levels


@pytest.fixture(scope="module")
def series() -> Floats:
    rng = np.random.default_rng(6)
    x = rng.normal(50, 20, size=5000)
    x[rng.random(5000) < 0.2] = NAN
    x[:3] = NAN
    x[10] = np.inf
    x[4000:4100] = 0.0
    return x


class TestAgainstTheLibrary:
    def test_bucketing(self, reference: Reference, events: Tuple[Floats, Floats]) -> None:
        dates, levels = events
        for period in (900.0, 600.5):
            buckets, bucketed = mirl.bucket(dates, levels, period=period)
            theirs = reference("bucket", dates, levels, numbers=(period,))
            same_bits(np.concatenate([buckets, bucketed]), theirs)
        given = np.arange(-1800.0, dates[-1] + 5000, 700.0)
        theirs = reference("bucket_for_dates", dates, levels, given, numbers=(900.0,))
        same_bits(mirl.bucket_for_dates(dates, levels, given, 900.0), theirs[len(given):])
        indices = mirl.bucket_indices(dates, given, 900.0)
        assert indices.dtype == np.int64
        picked = np.where(indices >= 0, levels[np.maximum(indices, 0)], NAN)
        same_bits(picked, theirs[len(given):])

    def test_conditioning(self, reference: Reference, series: Floats) -> None:
        same_bits(mirl.forward_fill(series), reference("forward_fill", series))
        same_bits(mirl.diff(series), reference("diff", series))
        for rate, low, high in ((2.5, 5.0, 100.0), (1.0, 10.0, 30.0)):
            same_bits(mirl.zero_avoid(series, rate, low, high),
                      reference("zero_avoid", series, numbers=(rate, low, high)))

    @pytest.mark.parametrize("k", [1, 3, 16, 96])
    def test_forecasting(self, reference: Reference, series: Floats, k: int) -> None:
        filled = np.nan_to_num(mirl.forward_fill(series), nan=50.0, posinf=60.0)
        flt = np.random.default_rng(k).normal(0, 0.3, size=k)
        theirs = reference("predict_all", filled, flt)
        same_bits(mirl.predict_all(filled, flt), theirs[:-1])
        same_bits([mirl.predict(filled, flt)], theirs[-1:])

    def test_statistics(self, reference: Reference) -> None:
        rng = np.random.default_rng(8)
        x = rng.normal(3, 2, size=10001)
        y = 0.5 * x + rng.normal(0, 1, size=10001)
        theirs = reference("statistics", x, y)
        ours = [mirl.sum(x), mirl.mean(x), mirl.sum_square(x), mirl.sum_square_xy(x, y),
                mirl.covariance(x, y), mirl.correlation(x, y), mirl.r_square(x, y)]
        same_bits(np.concatenate([ours, mirl.product(x, y)]), theirs)

    def test_curves(self, reference: Reference) -> None:
        levels = np.concatenate([np.linspace(-10, 110, 2401), [NAN, np.inf]])
        predicted = np.concatenate([np.linspace(-30, 5, 2401), [40.0, NAN]])
        theirs = reference("curves", levels, predicted).reshape(-1, 4).T
        same_bits(mirl.Direct().lookup(levels), theirs[0])
        same_bits(mirl.Prediction().lookup(predicted, levels), theirs[1])
        same_bits(mirl.PostAdjust().adjust(np.full(len(levels), 50), levels), theirs[2])
        same_bits(mirl.Drain(-20, -1).lookup(predicted), theirs[3])

    def test_gradient(self, reference: Reference, events: Tuple[Floats, Floats]) -> None:
        dates, levels = events
        filled = mirl.forward_fill(levels)[5:900]
        when = dates[5:900]
        rates = np.concatenate([np.linspace(-30, 3, 661), [NAN]])
        theirs = reference("gradient", filled, when, rates).reshape(2, -1)
        for gradient, row in zip((mirl.Gradient(-1, -21), mirl.Gradient(-1, -21, curve=None)),
                                 theirs):
            ours = [gradient.rate(filled), gradient.bon(filled),
                    gradient.rate_between(when, filled), gradient.bon_between(when, filled)]
            same_bits(np.concatenate([ours, gradient.bon_from_rate(rates)]), row)


class TestWorkedExamples:
    def test_bucketing(self) -> None:
        buckets, levels = mirl.bucket([0.0, 3600.0], [80.0, 70.0], period=900)
        np.testing.assert_array_equal(buckets, [0, 900, 1800, 2700])
        np.testing.assert_array_equal(levels, [80, NAN, NAN, NAN])
        np.testing.assert_array_equal(mirl.bucket_indices([0., 100., 950., 2000.],
                                                          [0., 900., 1800.]), [0, 2, 3])
        empty = mirl.bucket([], [])
        assert [len(a) for a in empty] == [0, 0]
        np.testing.assert_array_equal(mirl.bucket_dates(0, 3600, 900), [0, 900, 1800, 2700])

    def test_conditioning(self) -> None:
        np.testing.assert_array_equal(mirl.forward_fill([NAN, 3., NAN, NAN, 5., NAN]),
                                      [NAN, 3, 3, 3, 5, 5])
        np.testing.assert_array_equal(mirl.zero_avoid([50., 12., 0., 0.], 10, 5, 100),
                                      [50, 25, 15, 5])
        np.testing.assert_array_equal(mirl.diff([1., 4., 9., 16.]), [3, 5, 7])

    def test_forecasting(self) -> None:
        np.testing.assert_array_equal(mirl.predict_all([10., 20., 30., 40.], [.5, .25, .25]),
                                      [22.5, 32.5])
        assert mirl.predict([10., 20., 30., 40.], [.5, .25, .25], offset=-1) == 22.5
        np.testing.assert_array_equal(mirl.dense_filter([0, 2, 5], [1., 2., 3.]),
                                      [1, 0, 2, 0, 0, 3])
        np.testing.assert_array_equal(mirl.lagged_vectors(np.arange(6.0), [0, 1, 3]),
                                      [[3, 4, 5], [2, 3, 4], [0, 1, 2]])
        assert mirl.covariance([1., 2., 3., 4.], [2., 4., 6., 8.]) == 10 * (1 / 9) ** 0.5

    def test_scoring(self) -> None:
        linear = mirl.Gradient(min_decay=-1, max_decay=-21, curve=None)
        assert linear.linear and linear.drain is None
        np.testing.assert_array_equal(linear.bon_from_rate(np.array([-11., -1., -0.5, 3., -40.])),
                                      [51, 100, 101, 101, 1])
        assert linear.bon_from_rate(NAN) == mirl.INVALID_SCORE == 2147483647
        # Swapped, equal or infinite decays are refused as score refuses them.
        for low, high in ((-21, -1), (-5, -5), (-1, float("-inf"))):
            with pytest.raises(mirl.Failure, match="mirl.Gradient: ") as raised:
                mirl.Gradient(low, high)
            with pytest.raises(ValueError) as scored:
                mirl.pandas.score(pd.DataFrame({"creationDate": [0.0, 900.0],
                                                "batteryLevel": [50.0, 49.0]}),
                                  min_decay=low, max_decay=high)
            assert raised.value.reason.split(": ", 1)[1] in str(scored.value)
        assert mirl.Gradient().rate([100., 99., 98., 97., 96.]) == -4.0
        assert mirl.Gradient().rate_between([36000., 43200.], [80., 70.]) == -5.0
        assert mirl.Gradient(curve=np.full(11, 0.5)).bon_from_rate(-5.0) == 51
        assert mirl.Prediction().lookup(30.0, 80.0) == mirl.Prediction().lookup(0.0, 50.0)
        assert mirl.PostAdjust(np.full(5, 0.125)).adjust(50, 40.0) == 63
        drain = mirl.Drain(-20, -1, samples=[0.0, 0.5, 1.0])
        assert drain.lookup(-10.5) == 51.0
        drain.range_max = 201
        assert drain.lookup(-10.5) == 101.0
        assert mirl.Direct().lookup(NAN) != mirl.Direct().lookup(NAN)
        assert len(mirl.Direct().samples) > 1


class TestArrays:
    def test_float64_inputs_are_not_copied(self) -> None:
        levels = np.array([NAN, 1.0, NAN, 2.0])
        assert mirl.forward_fill(levels, inplace=True) is levels
        np.testing.assert_array_equal(levels, [NAN, 1, 1, 2])
        strided = np.zeros(8)[::2]
        with pytest.raises(TypeError, match="unit stride"):
            mirl.forward_fill(strided, inplace=True)

    def test_results_own_their_memory(self) -> None:
        out = mirl.diff(np.arange(5.0))
        assert out.flags.owndata is False and out.base is not None
        assert out.flags.writeable
        del out  # the capsule frees the vector; ASan builds catch a double free

    @pytest.mark.parametrize("bad, message", [
        (np.arange(4.0)[::2], "dates must be a 1-D float64 array with unit stride, got a strided"),
        (np.zeros(4, dtype=bool), "got bool"),
        (np.zeros((2, 2)), "got a 2-D float64 array"),
        (np.zeros(4, dtype=np.float32), "got float32"),
        ("abcd", "must be a float64 array, got <class 'str'>"),
        (["a", "b"], "a 1-D sequence of numbers"),
        (np.array(["2026-03-01"], dtype="datetime64[ns]"), "got datetime64"),
    ])
    def test_wrong_inputs(self, bad: Any, message: str) -> None:
        with pytest.raises(TypeError, match=message.replace("(", r"\(").replace(")", r"\)")):
            mirl.bucket(bad, np.zeros(4))

    def test_an_unpickled_float64_array_is_read_in_place(self) -> None:
        # Its dtype is float64, though not numpy's own float64 object (Dask hands arrays over
        # so); a big-endian one is another dtype and refused.
        series = pickle.loads(pickle.dumps(pd.Series(np.arange(4.0))))
        values = series.to_numpy()
        assert values.dtype is not np.dtype(np.float64)
        np.testing.assert_array_equal(mirl.diff(values), [1, 1, 1])
        with pytest.raises(TypeError, match="got >f8"):
            mirl.diff(np.arange(4.0).astype(">f8"))

    def test_lists_are_converted(self) -> None:
        np.testing.assert_array_equal(mirl.diff([1, 2, 4]), [1, 2])

    @pytest.mark.parametrize("dtype", [np.int8, np.int16, np.int32, np.int64, np.uint8,
                                       np.uint16, np.uint32, np.uint64])
    def test_integer_arrays_are_taken_as_lists_of_ints_are(self,
                                                           dtype: Type[np.integer[Any]]) -> None:
        dates, levels = [0, 60, 120], [90, 80, 70]
        expected = mirl.bucket(dates, levels, period=60)
        got = mirl.bucket(np.array(dates, dtype=dtype), np.array(levels, dtype=dtype),
                          period=60)
        for ours, theirs in zip(got, expected):
            np.testing.assert_array_equal(ours, theirs)
        np.testing.assert_array_equal(mirl.diff(np.array([1, 2, 4], dtype=dtype)), [1, 2])

    def test_length_mismatch(self) -> None:
        with pytest.raises(ValueError, match="dates and levels must have the same length"):
            mirl.bucket(np.zeros(3), np.zeros(2))
        with pytest.raises(ValueError, match="same length"):
            mirl.Prediction().lookup(np.zeros(3), np.zeros(2))

    def test_read_only_array_refused_in_place(self) -> None:
        levels = np.zeros(3)
        levels.flags.writeable = False
        with pytest.raises(TypeError, match="writable"):
            mirl.forward_fill(levels, inplace=True)
        mirl.forward_fill(levels)  # reading is fine

    def test_negative_scores_refused(self) -> None:
        with pytest.raises(TypeError, match="scores must be non-negative"):
            mirl.PostAdjust().adjust(np.array([-1]), np.array([50.0]))

    def test_gil_released_in_long_kernels(self) -> None:
        # While a kernel runs in another thread, this thread keeps running Python code only if
        # the kernel let the GIL go; held, it would not get a single turn until the call ends.
        x = np.random.default_rng(1).random(10_000_000)
        x[::3] = NAN
        started = threading.Event()

        def work() -> None:
            started.set()
            for _ in range(3):
                mirl.forward_fill(x)

        thread = threading.Thread(target=work)
        thread.start()
        started.wait(timeout=10)
        turns = 0
        while thread.is_alive():
            turns += 1
        thread.join(timeout=60)
        assert turns > 1000


class TestFailure:
    @pytest.mark.parametrize("call, name, reason", [
        (lambda: mirl.date_sequence(0.0, 900.0, 0.0), "DATERANGENEGPERIOD",
         "supplied period is zero (divide by zero)"),
        (lambda: mirl.bucket_dates(0, -3600, 900), "DATERANGENEGPERIOD",
         "Negative date range supplied"),
        (lambda: mirl.diff([]), "DiffArrayTooShort", "Cannot diff an array of length 0"),
        (lambda: mirl.predict([1.0], [0.5, 0.5]), "DATERANGENEGPERIOD",
         "not enough data provided to apply model - check window sizes and source data"),
    ])
    def test_library_failures(self, call: Callable[[], object], name: str, reason: str) -> None:
        with pytest.raises(mirl.Failure) as raised:
            call()
        assert (raised.value.name, raised.value.reason) == (name, reason)
        assert isinstance(raised.value, ValueError)
        assert str(raised.value) == f"{name}: {reason}"

    def test_invalid_argument_from_the_library(self) -> None:
        with pytest.raises(mirl.Failure) as raised:
            mirl.dense_filter([2, 1], [1.0, 2.0])
        assert raised.value.name == "InvalidArgument"

    def test_failure_survives_pickling(self) -> None:
        # Dask ships a worker's failure to the client by pickling it.
        failure = pickle.loads(pickle.dumps(mirl.Failure("DiffArrayTooShort", "why")))
        assert (type(failure), failure.name, failure.reason) == (mirl.Failure,
                                                                  "DiffArrayTooShort", "why")


class TestDateSequences:
    def test_sequences(self) -> None:
        np.testing.assert_array_equal(mirl.date_sequence(0, 2250, 900), [0, 900, 1800, 2700])
        np.testing.assert_array_equal(mirl.date_sequence_count(0, 3, -900), [0, -900, -1800])
        np.testing.assert_array_equal(mirl.date_sequence_before(0, 1800, 900), [0, 900])


def test_docstrings() -> None:
    for name in mirl.__all__:
        thing = getattr(mirl, name)
        if callable(thing):
            assert thing.__doc__, name
