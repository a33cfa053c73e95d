"""The package's keywords take their defaults from the library's option table, the stubs
hold no copy of them, and a refused option is named by its keyword, by the library itself."""

import ast
import inspect
import pathlib
from typing import Any, Callable, Dict, List, Tuple

import numpy as np
import pytest

import mirl
import mirl.dask
import mirl.pandas

PACKAGE = pathlib.Path(mirl.__file__).parent
TABLE = {row["keyword"]: row for row in mirl._mirl.OPTIONS if row["keyword"]}
# The frame functions name their columns by the reader's options under shorter keywords.
FRAME_KEYWORDS = {"device": "device_column", "date": "date_column", "level": "level_column"}
FUNCTIONS = [("mirl", mirl.read_events), ("mirl", mirl.read_csv),
             ("pandas", mirl.pandas.options), ("pandas", mirl.pandas.score),
             ("pandas", mirl.pandas.sessions), ("pandas", mirl.pandas.bucket),
             ("pandas", mirl.pandas.forecast), ("dask", mirl.dask.score),
             ("dask", mirl.dask.sessions), ("dask", mirl.dask.bucket),
             ("dask", mirl.dask.forecast)]


def same(default: Any, table_default: Any) -> bool:
    if isinstance(table_default, list):
        return list(default) == table_default
    # A text default may be a str of its own kind (a marker that the column is read where the
    # header has it).
    kinds_agree = type(default) is type(table_default) or (
        isinstance(default, str) and isinstance(table_default, str))
    return bool(default == table_default) and kinds_agree


@pytest.mark.parametrize("where, function", FUNCTIONS, ids=lambda f: str(getattr(f, "__name__", f)))
def test_keyword_defaults_are_the_option_table(where: str, function: Callable[..., Any]) -> None:
    checked = 0
    for name, parameter in inspect.signature(function).parameters.items():
        row = TABLE.get(FRAME_KEYWORDS.get(name, name))
        if row is None or parameter.default is inspect.Parameter.empty:
            continue
        assert same(parameter.default, row["default"]), \
            f"{function.__qualname__}({name}={parameter.default!r}): the table says " \
            f"{row['default']!r}"
        checked += 1
    assert checked > 0


STUBS = ["__init__.pyi", "_io.pyi", "pandas.pyi", "dask.pyi", "_mirl.pyi"]


@pytest.mark.parametrize("stub", STUBS)
def test_stubs_leave_option_defaults_to_the_table(stub: str) -> None:
    tree = ast.parse((PACKAGE / stub).read_text())
    for node in ast.walk(tree):
        if not isinstance(node, ast.FunctionDef):
            continue
        args = node.args
        positional = args.posonlyargs + args.args
        pairs = list(zip(positional[len(positional) - len(args.defaults):], args.defaults))
        pairs += [(a, d) for a, d in zip(args.kwonlyargs, args.kw_defaults) if d is not None]
        for arg, default in pairs:
            if FRAME_KEYWORDS.get(arg.arg, arg.arg) not in TABLE:
                continue
            assert isinstance(default, ast.Constant) and default.value is Ellipsis, \
                f"{stub}: {node.name}({arg.arg}=...) copies a default of the option table"


@pytest.mark.parametrize("keywords, message", [
    ({"min_session_hours": -1.0}, "session option min_session_hours must be 0 or more"),
    ({"recent_hours": 0.0}, "session option recent_hours must be positive"),
    ({"max_decay": 0.0}, "max_decay must be below min_decay"),
    ({"period": float("nan")}, "period: must be a positive number of seconds"),
])
def test_refused_options_are_named_by_their_keywords(keywords: Dict[str, Any],
                                                     message: str) -> None:
    with pytest.raises(ValueError, match=message):
        mirl.pandas.options(**keywords)


def test_reader_epoch_words_are_the_tools() -> None:
    with pytest.raises(mirl.Failure, match="epoch must be 'unix', 'reference', 'unix-ms' or "
                                           "'unix-us', not 'mars'"):
        mirl.read_events(pathlib.Path(__file__), epoch="mars")  # type: ignore[arg-type]


def test_frames_read_plain_number_dates_in_every_epoch_of_the_reader() -> None:
    import pandas as pd

    # Two hours of drain, 2026-03-02 00:00 UTC on, in each epoch's units.
    unix = 1772409600.0 + 600.0 * pd.RangeIndex(13).to_numpy()
    levels = [90.0 - i for i in range(13)]
    expected = mirl.pandas.score(pd.DataFrame({"creationDate": unix, "batteryLevel": levels}))
    scale = {"unix-ms": 1e3, "unix-us": 1e6}
    for epoch, factor in scale.items():
        frame = pd.DataFrame({"creationDate": unix * factor, "batteryLevel": levels})
        pd.testing.assert_frame_equal(mirl.pandas.score(frame, epoch=epoch), expected)  # type: ignore[arg-type]
    reference = pd.DataFrame({"creationDate": unix - 978307200.0, "batteryLevel": levels})
    pd.testing.assert_frame_equal(mirl.pandas.score(reference, epoch="reference"), expected)
    with pytest.raises(ValueError, match="mirl.pandas.score: epoch must be 'unix', 'reference', "
                                         "'unix-ms' or 'unix-us', not 'mars'"):
        mirl.pandas.score(reference, epoch="mars")  # type: ignore[arg-type]


# (keyword, a value of the wrong kind, what the message says the keyword takes): texts and
# floats are no integers, texts are no flags, a text is no list of numbers or of texts, and a
# number is no text.
WRONG_KINDS: List[Tuple[str, object, str]] = [
    ("period", "900", "a number"), ("period", True, "a number"),
    ("hysteresis", "1", "a number"), ("jobs", "1", "an integer"), ("jobs", 1.5, "an integer"),
    ("npartitions", "2", "an integer"), ("npartitions", 2.0, "an integer"),
    ("linear", "False", "True or False"), ("fill", "no", "True or False"),
    ("align", 1, "True or False"), ("keep_going", "no", "True or False"),
    ("header", "no", "True or False"), ("filter", "10", "a sequence of numbers"),
    ("filter", ["1", "0"], "a sequence of numbers"), ("filter", 1.0, "a sequence of numbers"),
    ("na_values", "NA", "a list of texts"), ("columns", "date,level", "a list of texts"),
    ("epoch", 1, "a text"), ("date_column", 1, "a text"), ("delimiter", 44, "a text"),
    ("preset", 1, "a text"),
]
# Every entry point that takes options, by the name its messages start with.
ENTRY_POINTS: List[Tuple[str, Callable[..., Any]]] = [
    ("mirl.read_csv", mirl.read_csv), ("mirl.read_events", mirl.read_events),
    ("mirl.pandas.score", mirl.pandas.score), ("mirl.pandas.sessions", mirl.pandas.sessions),
    ("mirl.pandas.bucket", mirl.pandas.bucket), ("mirl.pandas.forecast", mirl.pandas.forecast),
    ("mirl.dask.score", mirl.dask.score), ("mirl.dask.sessions", mirl.dask.sessions),
    ("mirl.dask.bucket", mirl.dask.bucket), ("mirl.dask.forecast", mirl.dask.forecast)]


def events_for(where: str, tmp_path: pathlib.Path) -> Any:
    """Two events in the form the entry point takes: a file, a frame or a Dask frame."""
    import pandas as pd

    frame = pd.DataFrame({"creationDate": [0.0, 900.0], "batteryLevel": [50.0, 49.0]})
    if where.startswith("mirl.read_"):
        path = tmp_path / "events.csv"
        path.write_text("creationDate,batteryLevel\n1700000000,50\n1700000900,49\n")
        return path
    if where.startswith("mirl.dask."):
        import dask.dataframe as dd

        return dd.from_pandas(frame, npartitions=1)
    return frame


@pytest.mark.parametrize("where, entry", ENTRY_POINTS, ids=[w for w, _ in ENTRY_POINTS])
def test_every_entry_point_refuses_an_option_of_the_wrong_kind(where: str,
                                                               entry: Callable[..., Any],
                                                               tmp_path: pathlib.Path) -> None:
    if where.startswith("mirl.dask."):
        pytest.importorskip("dask.dataframe")
    events = events_for(where, tmp_path)
    keywords = inspect.signature(entry).parameters
    checked = 0
    for keyword, value, kind in WRONG_KINDS:
        if keyword not in keywords:
            continue
        with pytest.raises(TypeError, match=f"^{where}: {keyword} must be {kind}, got "):
            entry(events, **{keyword: value})
        checked += 1
    assert checked >= 2
    # numpy's integers of any width, and its bools, are what they say.
    accepted = {"period": np.int32(900), "jobs": np.int8(1), "npartitions": np.uint16(1),
                "linear": np.bool_(False), "fill": np.bool_(True), "align": np.bool_(False),
                "keep_going": np.bool_(False), "filter": np.array([1, 0], dtype=np.int16),
                "na_values": ["NA"]}
    given = {k: v for k, v in accepted.items() if k in keywords}
    done = entry(events, **given)
    if where.startswith("mirl.dask."):
        done.compute()
