import io
import os
from typing import IO, List, Literal, NamedTuple, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt
import pandas as pd

from ._fleet import _Epoch as _FleetEpoch

_Path = Union[str, "os.PathLike[str]"]
# A path, several paths read as one fleet, or a file object read to its end (binary or text).
Source = Union[_Path, Sequence[_Path], IO[bytes], IO[str], io.BufferedIOBase, io.TextIOBase]
_ReadEpoch = _FleetEpoch

class Events(NamedTuple):
    devices: List[str]
    offsets: npt.NDArray[np.int64]
    dates: npt.NDArray[np.float64]
    levels: npt.NDArray[np.float64]

def read_events(source: Source, date_column: str = ..., level_column: str = ...,
                device_column: Optional[str] = ..., epoch: _ReadEpoch = ...,
                keep_going: bool = ..., jobs: int = ..., delimiter: Optional[str] = ..., *,
                state_column: Optional[str] = ..., state_map: Optional[str] = ...,
                header: bool = ..., columns: Optional[Sequence[str]] = ...,
                na_values: Optional[Sequence[str]] = ...,
                preset: Optional[str] = ...) -> Events: ...
def read_csv(source: Source, date_column: str = ..., level_column: str = ...,
             device_column: Optional[str] = ..., epoch: _ReadEpoch = ...,
             keep_going: bool = ..., jobs: int = ..., delimiter: Optional[str] = ..., *,
             state_column: Optional[str] = ..., state_map: Optional[str] = ...,
             header: bool = ..., columns: Optional[Sequence[str]] = ...,
             na_values: Optional[Sequence[str]] = ..., preset: Optional[str] = ...,
             index: Optional[str] = ...) -> pd.DataFrame: ...
