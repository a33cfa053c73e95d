from typing import Literal, Optional, Sequence

import dask.dataframe as dd

# The epoch words of the library (mirl::io::kEpochWords).
_Epoch = Literal["unix", "reference", "unix-ms", "unix-us"]

def score(ddf: dd.DataFrame, device: Optional[str] = ..., date: str = ...,
          level: str = ..., *, period: float = ..., min_decay: float = ...,
          max_decay: float = ..., linear: bool = ..., hysteresis: float = ...,
          min_session_hours: float = ..., min_session_drop: float = ...,
          recent_hours: float = ..., wear_threshold: float = ...,
          epoch: _Epoch = ...,
          npartitions: Optional[int] = None) -> dd.DataFrame: ...
def sessions(ddf: dd.DataFrame, device: Optional[str] = ..., date: str = ...,
             level: str = ..., *, period: float = ..., min_decay: float = ...,
             max_decay: float = ..., linear: bool = ..., hysteresis: float = ...,
             min_session_hours: float = ..., min_session_drop: float = ...,
             recent_hours: float = ..., wear_threshold: float = ...,
             epoch: _Epoch = ...,
             npartitions: Optional[int] = None) -> dd.DataFrame: ...
def bucket(ddf: dd.DataFrame, device: Optional[str] = ..., date: str = ...,
           level: str = ..., *, period: float = ..., fill: bool = ..., align: bool = ...,
           epoch: _Epoch = ...,
           npartitions: Optional[int] = ...) -> dd.DataFrame: ...
def forecast(ddf: dd.DataFrame, device: Optional[str] = ..., date: str = ...,
             level: str = ..., *, period: float = ..., filter: Sequence[float] = ...,
             align: bool = ..., epoch: _Epoch = ...,
             npartitions: Optional[int] = ...) -> dd.DataFrame: ...
