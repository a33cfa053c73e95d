from typing import Literal, Optional, Sequence

import dask.dataframe as dd

def score(ddf: dd.DataFrame, device: Optional[str] = ..., date: str = "creationDate",
          level: str = "batteryLevel", *, period: float = 900.0, min_decay: float = -1.0,
          max_decay: float = -20.0, linear: bool = False, hysteresis: float = 2.0,
          min_session_hours: float = 1.0, min_session_drop: float = 2.0,
          recent_hours: float = 24.0, wear_threshold: float = 0.15,
          epoch: Literal["unix", "reference"] = "unix",
          npartitions: Optional[int] = None) -> dd.DataFrame: ...
def sessions(ddf: dd.DataFrame, device: Optional[str] = ..., date: str = "creationDate",
             level: str = "batteryLevel", *, period: float = 900.0, min_decay: float = -1.0,
             max_decay: float = -20.0, linear: bool = False, hysteresis: float = 2.0,
             min_session_hours: float = 1.0, min_session_drop: float = 2.0,
             recent_hours: float = 24.0, wear_threshold: float = 0.15,
             epoch: Literal["unix", "reference"] = "unix",
             npartitions: Optional[int] = None) -> dd.DataFrame: ...
def bucket(ddf: dd.DataFrame, device: Optional[str] = ..., date: str = ...,
           level: str = ..., *, period: float = ..., fill: bool = ..., align: bool = ...,
           epoch: Literal["unix", "reference"] = ...,
           npartitions: Optional[int] = ...) -> dd.DataFrame: ...
def forecast(ddf: dd.DataFrame, device: Optional[str] = ..., date: str = ...,
             level: str = ..., *, period: float = ..., filter: Sequence[float] = ...,
             align: bool = ..., epoch: Literal["unix", "reference"] = ...,
             npartitions: Optional[int] = ...) -> dd.DataFrame: ...
