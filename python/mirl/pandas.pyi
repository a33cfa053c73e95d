from typing import Any, Dict, List, Literal, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from ._fleet import to_seconds as to_seconds, to_timestamps as to_timestamps

# The epoch words of the library (mirl::io::kEpochWords).
_Epoch = Literal["unix", "reference", "unix-ms", "unix-us"]

COLUMNS: List[str]
FLAG_COLUMNS: List[str]
SESSION_COLUMNS: List[str]

def options(period: float = ..., min_decay: float = ..., max_decay: float = ...,
            linear: bool = ..., jobs: int = ..., *, hysteresis: float = ...,
            min_session_hours: float = ..., min_session_drop: float = ...,
            recent_hours: float = ..., wear_threshold: float = ...) -> Dict[str, Any]: ...
def score(df: pd.DataFrame, device: Optional[str] = ..., date: str = ...,
          level: str = ..., *, period: float = ..., min_decay: float = ...,
          max_decay: float = ..., linear: bool = ..., hysteresis: float = ...,
          min_session_hours: float = ..., min_session_drop: float = ...,
          recent_hours: float = ..., wear_threshold: float = ...,
          epoch: _Epoch = ..., jobs: int = ...) -> pd.DataFrame: ...
def bucket(df: pd.DataFrame, device: Optional[str] = ..., date: str = ...,
           level: str = ..., *, period: float = ..., fill: bool = True,
           align: bool = ..., epoch: _Epoch = ...,
           jobs: int = ...) -> pd.DataFrame: ...
def forecast(df: pd.DataFrame, device: Optional[str] = ..., date: str = ...,
             level: str = ..., *, period: float = ...,
             filter: Sequence[float] = ..., align: bool = ...,
             epoch: _Epoch = ..., jobs: int = ...) -> pd.DataFrame: ...
def sessions(df: pd.DataFrame, device: Optional[str] = ..., date: str = ...,
             level: str = ..., *, period: float = ..., min_decay: float = ...,
             max_decay: float = ..., linear: bool = ..., hysteresis: float = ...,
             min_session_hours: float = ..., min_session_drop: float = ...,
             recent_hours: float = ..., wear_threshold: float = ...,
             epoch: _Epoch = ..., jobs: int = ...) -> pd.DataFrame: ...
