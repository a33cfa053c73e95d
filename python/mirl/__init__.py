"""mirl: battery-level modelling over numpy arrays, pandas and Dask.

Dates are float64 seconds since 2001-01-01 00:00:00 UTC (`mirl.pandas.to_seconds` converts
pandas timestamps); levels are float64 percent, NaN marking a missing level. Inputs that are 1-D
float64 arrays are read in place, without copying; integer arrays of any width are converted
once, as lists of numbers are; other dtypes are refused with a TypeError.
Results are new arrays. Library failures arrive as `mirl.Failure` (a `ValueError` carrying
`name` and `reason`). Kernels over whole arrays release the GIL.

`mirl.pandas.score` and `mirl.dask.score` run the `mirl score` pipeline on a DataFrame; import
`mirl.pandas` or `mirl.dask` for them.

>>> dates, levels = mirl.bucket(event_dates, event_levels, period=900)
>>> mirl.Gradient(min_decay=-1, max_decay=-21).bon(mirl.forward_fill(levels))
"""

from ._failure import Failure
from ._io import Events, read_csv, read_events
from ._metrics import openmetrics
from ._mirl import (
    INVALID_SCORE,
    Direct,
    Drain,
    Gradient,
    PostAdjust,
    Prediction,
    __version__,
    bucket,
    bucket_dates,
    bucket_for_dates,
    bucket_indices,
    correlation,
    covariance,
    date_sequence,
    date_sequence_before,
    date_sequence_count,
    dense_filter,
    diff,
    forward_fill,
    lagged_vectors,
    mean,
    predict,
    predict_all,
    product,
    r_square,
    sum,
    sum_square,
    sum_square_xy,
    zero_avoid,
)

__all__ = [name for name in dir() if not name.startswith("_")] + ["__version__"]
