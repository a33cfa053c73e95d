"""mirl: battery-level modelling over numpy arrays, pandas and Dask."""

from ._failure import Failure as Failure
from ._io import Events as Events, read_csv as read_csv, read_events as read_events
from ._metrics import openmetrics as openmetrics
from ._mirl import (
    INVALID_SCORE as INVALID_SCORE,
    Direct as Direct,
    Drain as Drain,
    Gradient as Gradient,
    PostAdjust as PostAdjust,
    Prediction as Prediction,
    __version__ as __version__,
    bucket as bucket,
    bucket_dates as bucket_dates,
    bucket_for_dates as bucket_for_dates,
    bucket_indices as bucket_indices,
    correlation as correlation,
    covariance as covariance,
    date_sequence as date_sequence,
    date_sequence_before as date_sequence_before,
    date_sequence_count as date_sequence_count,
    dense_filter as dense_filter,
    diff as diff,
    forward_fill as forward_fill,
    lagged_vectors as lagged_vectors,
    mean as mean,
    predict as predict,
    predict_all as predict_all,
    product as product,
    r_square as r_square,
    sum as sum,
    sum_square as sum_square,
    sum_square_xy as sum_square_xy,
    zero_avoid as zero_avoid,
)

__all__ = [
    "Direct", "Drain", "Events", "Failure", "Gradient", "INVALID_SCORE", "PostAdjust",
    "Prediction", "bucket", "bucket_dates", "bucket_for_dates", "bucket_indices",
    "correlation", "covariance", "date_sequence", "date_sequence_before",
    "date_sequence_count", "dense_filter", "diff", "forward_fill", "lagged_vectors", "mean",
    "openmetrics", "predict", "predict_all", "product", "r_square", "read_csv", "read_events",
    "sum", "sum_square", "sum_square_xy", "zero_avoid", "__version__",
]
