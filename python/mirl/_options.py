"""The library's option table, where every keyword of the package takes its default."""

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
