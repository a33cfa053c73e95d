"""Every binding against the C++ kernels' results on the same input."""

import pickle

import numpy as np
import pytest

import mirl


class TestFailure:
    def test_library_failure_arrives_with_name_and_reason(self):
        with pytest.raises(mirl.Failure) as raised:
            mirl.date_sequence(0.0, 900.0, 0.0)
        assert raised.value.name == "DATERANGENEGPERIOD"
        assert raised.value.reason == "supplied period is zero (divide by zero)"
        assert isinstance(raised.value, ValueError)
        assert str(raised.value) == "DATERANGENEGPERIOD: supplied period is zero (divide by zero)"

    def test_failure_survives_pickling(self):
        # Dask ships a worker's failure to the client by pickling it.
        failure = pickle.loads(pickle.dumps(mirl.Failure("DiffArrayTooShort", "why")))
        assert (type(failure), failure.name, failure.reason) == (mirl.Failure,
                                                                  "DiffArrayTooShort", "why")


class TestDateSequences:
    def test_sequences(self):
        np.testing.assert_array_equal(mirl.date_sequence(0, 2250, 900), [0, 900, 1800, 2700])
        np.testing.assert_array_equal(mirl.date_sequence_count(0, 3, -900), [0, -900, -1800])
        np.testing.assert_array_equal(mirl.date_sequence_before(0, 1800, 900), [0, 900])
        assert mirl.date_sequence(0, 2250).dtype == np.float64

    def test_negative_range(self):
        with pytest.raises(mirl.Failure, match="Negative date range supplied"):
            mirl.date_sequence(0, -3600, 900)
