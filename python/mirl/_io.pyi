import os
from typing import Literal, NamedTuple, Optional, Union

import numpy as np
import numpy.typing as npt
import pandas as pd

# The epoch words of the library (mirl::io::kEpochWords).
_Epoch = Literal["unix", "reference", "unix-ms", "unix-us"]

class Events(NamedTuple):
    devices: list
    offsets: npt.NDArray[np.int64]
    dates: npt.NDArray[np.float64]
    levels: npt.NDArray[np.float64]

def read_events(path: Union[str, os.PathLike], date_column: str = ..., level_column: str = ...,
                device_column: Optional[str] = ..., epoch: _Epoch = ..., keep_going: bool = ...,
                jobs: int = ..., delimiter: Optional[str] = ...) -> Events: ...
def read_csv(path: Union[str, os.PathLike], date_column: str = ..., level_column: str = ...,
             device_column: Optional[str] = ..., epoch: _Epoch = ..., keep_going: bool = ...,
             jobs: int = ..., delimiter: Optional[str] = ...) -> pd.DataFrame: ...
