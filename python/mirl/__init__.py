"""mirl: battery-level modelling over numpy arrays, pandas and Dask.

Dates are float64 seconds since 2001-01-01 00:00:00 UTC (`mirl.to_reference_seconds` converts
pandas timestamps); levels are float64 percent, NaN marking a missing level. Inputs are read in
place without copying when they are 1-D float64 arrays; results are new arrays. Library failures
arrive as `mirl.Failure` (a `ValueError` carrying `name` and `reason`).

`mirl.pandas.score` and `mirl.dask.score` run the `mirl score` pipeline on a DataFrame; import
`mirl.pandas` or `mirl.dask` for them.
"""

from ._failure import Failure
from ._mirl import __version__
from ._mirl import date_sequence, date_sequence_before, date_sequence_count

__all__ = [
    "Failure",
    "__version__",
    "date_sequence",
    "date_sequence_before",
    "date_sequence_count",
]
