from typing import Any, Dict, List, Literal, Optional, Sequence, Tuple

import numpy as np
import pandas as pd

from ._fleet import to_seconds as to_seconds, to_timestamps as to_timestamps

COLUMNS: List[str]
FLAG_COLUMNS: List[str]
SESSION_COLUMNS: List[str]

def options(period: float = 900.0, min_decay: float = -1.0, max_decay: float = -20.0,
            linear: bool = False, jobs: int = 0, *, hysteresis: float = 2.0,
            min_session_hours: float = 1.0, min_session_drop: float = 2.0,
            recent_hours: float = 24.0, wear_threshold: float = 0.15) -> Dict[str, Any]: ...
def score(df: pd.DataFrame, device: Optional[str] = None, date: str = "creationDate",
          level: str = "batteryLevel", *, period: float = 900.0, min_decay: float = -1.0,
          max_decay: float = -20.0, linear: bool = False, hysteresis: float = 2.0,
          min_session_hours: float = 1.0, min_session_drop: float = 2.0,
          recent_hours: float = 24.0, wear_threshold: float = 0.15,
          epoch: Literal["unix", "reference"] = "unix", jobs: int = 0) -> pd.DataFrame: ...
def bucket(df: pd.DataFrame, device: Optional[str] = None, date: str = "creationDate",
           level: str = "batteryLevel", *, period: float = 900.0, fill: bool = True,
           align: bool = False, epoch: Literal["unix", "reference"] = "unix",
           jobs: int = 0) -> pd.DataFrame: ...
def forecast(df: pd.DataFrame, device: Optional[str] = None, date: str = "creationDate",
             level: str = "batteryLevel", *, period: float = 900.0,
             filter: Sequence[float] = (1.5, 0.0, -0.5), align: bool = False,
             epoch: Literal["unix", "reference"] = "unix", jobs: int = 0) -> pd.DataFrame: ...
def sessions(df: pd.DataFrame, device: Optional[str] = None, date: str = "creationDate",
             level: str = "batteryLevel", *, period: float = 900.0, min_decay: float = -1.0,
             max_decay: float = -20.0, linear: bool = False, hysteresis: float = 2.0,
             min_session_hours: float = 1.0, min_session_drop: float = 2.0,
             recent_hours: float = 24.0, wear_threshold: float = 0.15,
             epoch: Literal["unix", "reference"] = "unix", jobs: int = 0) -> pd.DataFrame: ...
