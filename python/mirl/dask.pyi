from typing import Literal, Optional

import dask.dataframe as dd

def score(ddf: dd.DataFrame, device: str, date: str = "creationDate",
          level: str = "batteryLevel", *, period: float = 900.0, min_decay: float = -1.0,
          max_decay: float = -20.0, linear: bool = False, hysteresis: float = 2.0,
          min_session_hours: float = 1.0, min_session_drop: float = 2.0,
          recent_hours: float = 24.0, wear_threshold: float = 0.15,
          epoch: Literal["unix", "reference"] = "unix",
          npartitions: Optional[int] = None) -> dd.DataFrame: ...
def sessions(ddf: dd.DataFrame, device: str, date: str = "creationDate",
             level: str = "batteryLevel", *, period: float = 900.0, min_decay: float = -1.0,
             max_decay: float = -20.0, linear: bool = False, hysteresis: float = 2.0,
             min_session_hours: float = 1.0, min_session_drop: float = 2.0,
             recent_hours: float = 24.0, wear_threshold: float = 0.15,
             epoch: Literal["unix", "reference"] = "unix",
             npartitions: Optional[int] = None) -> dd.DataFrame: ...
