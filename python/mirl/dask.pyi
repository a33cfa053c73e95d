from typing import Literal, Optional

import dask.dataframe as dd

def score(ddf: dd.DataFrame, device: str, date: str = "creationDate",
          level: str = "batteryLevel", *, period: float = 900.0, min_decay: float = -1.0,
          max_decay: float = -20.0, linear: bool = False,
          epoch: Literal["unix", "reference"] = "unix",
          npartitions: Optional[int] = None) -> dd.DataFrame: ...
