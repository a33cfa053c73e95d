"""The library's option table, where every keyword of the package takes its default."""

import numbers

import numpy as np

from . import _mirl

# One row per option: field, flag, keyword, default, check and help.
OPTIONS = _mirl.OPTIONS

# The default of each keyword; a list of numbers as a tuple, since a default is shared.
DEFAULTS = {row["keyword"]: tuple(row["default"]) if isinstance(row["default"], list)
            else row["default"] for row in OPTIONS if row["keyword"]}


class _Default(str):
    """A keyword's default that takes a column only where the input has it."""

    def __repr__(self):
        return f"{str(self)!r}"


# The device column's default: "device" where the header (or the frame) has one.
DEVICE = _Default(DEFAULTS["device_column"])


# The kinds of value the keywords take, checked at the boundary of every entry point: float("900"),
# int(1.5), bool("no") and list("NA") would each take a mistake for a value.
def _kind(value):
    kind = type(value)
    return f"{kind.__module__}.{kind.__qualname__}".replace("builtins.", "")


def _is_flag(value):
    return isinstance(value, (bool, np.bool_))


def require_numbers(where, **values):
    """Raises TypeError, naming the keyword, for a value that is no real number (a text, a
    flag)."""
    for name, value in values.items():
        if _is_flag(value) or not isinstance(value, (numbers.Real, np.number)) or \
                isinstance(value, np.complexfloating):
            raise TypeError(f"{where}: {name} must be a number, got {_kind(value)}")


def require_integers(where, **values):
    """Raises TypeError for a value that is no integer (of any width); None passes."""
    for name, value in values.items():
        if value is not None and (_is_flag(value) or
                                  not isinstance(value, (numbers.Integral, np.integer))):
            raise TypeError(f"{where}: {name} must be an integer, got {_kind(value)}")


def require_flags(where, **values):
    """Raises TypeError for a value that is neither True nor False."""
    for name, value in values.items():
        if not _is_flag(value):
            raise TypeError(f"{where}: {name} must be True or False, got {_kind(value)}")


def require_texts(where, **values):
    """Raises TypeError for a value that is no text (str)."""
    for name, value in values.items():
        if not isinstance(value, str):
            raise TypeError(f"{where}: {name} must be a text, got {_kind(value)}")


def numbers_of(where, name, values):
    """A sequence of numbers (a list, a tuple, an array of any numeric dtype) as floats."""
    if isinstance(values, (str, bytes)) or not hasattr(values, "__iter__"):
        raise TypeError(f"{where}: {name} must be a sequence of numbers, got {_kind(values)}")
    items = list(values)
    for item in items:
        if _is_flag(item) or not isinstance(item, (numbers.Real, np.number)) or \
                isinstance(item, np.complexfloating):
            raise TypeError(f"{where}: {name} must be a sequence of numbers, got "
                            f"{_kind(values)} holding {_kind(item)}")
    return [float(item) for item in items]


def texts_of(where, name, values):
    """A list of texts (None passes): a single text would be read as its characters."""
    if values is None:
        return None
    if isinstance(values, (str, bytes)) or not hasattr(values, "__iter__"):
        raise TypeError(f"{where}: {name} must be a list of texts, got {_kind(values)}")
    return list(values)
