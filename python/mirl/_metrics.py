"""mirl.openmetrics: a score frame as the metrics exposition `mirl score --format openmetrics`
writes, for Prometheus (node_exporter's textfile collector or any scrape)."""

import numpy as np
import pandas as pd

from . import _fleet, _mirl

_FORMATS = ("openmetrics", "prometheus")


def _seconds(column):
    """UTC timestamps as seconds since 2001-01-01 UTC, NaN for NaT."""
    stamps = pd.to_datetime(column, utc=True)
    ns = stamps.to_numpy(dtype="datetime64[ns]")
    missing = np.isnat(ns)
    whole = ns.astype(np.int64)
    seconds = (whole // _fleet._NS - _fleet.REFERENCE_UNIX_SECONDS).astype(np.float64) + \
        (whole % _fleet._NS) / 1e9
    seconds[missing] = np.nan
    return seconds


def _flag_masks(column):
    bits = dict((word, bit) for bit, word in _fleet._FLAG_WORDS)
    masks = {}
    out = np.empty(len(column), dtype=np.float64)
    for i, words in enumerate(column):
        text = "" if words is None or words is pd.NA or (isinstance(words, float) and
                                                          np.isnan(words)) else str(words)
        if text not in masks:
            mask = 0
            for word in text.split():
                if word not in bits:
                    raise ValueError(f"openmetrics: unknown flag {word!r} in the flags column")
                mask |= bits[word]
            masks[text] = float(mask)
        out[i] = masks[text]
    return out


def openmetrics(frame, format="openmetrics"):
    """The metrics exposition of a score frame (`mirl.pandas.score`'s, or one with its
    columns), as `mirl score --format openmetrics` writes it; `format="prometheus"` for the text
    exposition format 0.0.4. One gauge family per numeric column, `mirl_flag{device,flag}` 0 or 1
    per flag word, the dates as Unix seconds; a missing figure is left out, never NaN. Device
    names are escaped as the format asks, whatever they hold."""
    if not isinstance(frame, pd.DataFrame):
        raise TypeError(f"openmetrics: a pandas DataFrame is needed, not {type(frame).__name__}")
    if format not in _FORMATS:
        raise ValueError(f"openmetrics: the format is openmetrics or prometheus, not {format!r}")
    if "device" not in frame.columns:
        raise ValueError("openmetrics: the score frame has no column 'device'")
    devices = [d if isinstance(d, bytes) else str(d).encode("utf-8", "surrogateescape")
               for d in frame["device"]]
    columns = {}
    for name, dtype, in_csv in _mirl.SCORE_COLUMNS:
        if not in_csv or name == "device" or name not in frame.columns:
            continue
        column = frame[name]
        if name == "flags":
            columns[name] = _flag_masks(column)
        elif name in _mirl.SCORE_WORDS:
            index = {word: float(i) for i, word in enumerate(_mirl.SCORE_WORDS[name])}
            columns[name] = np.array([index.get(str(w), np.nan) for w in column], dtype=np.float64)
        elif dtype.startswith("datetime64"):
            columns[name] = _seconds(column)
        else:
            columns[name] = column.to_numpy(dtype=np.float64, na_value=np.nan)
    return _mirl.score_exposition(devices, columns, format == "openmetrics")
