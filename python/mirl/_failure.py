"""The Python face of the library's named failure."""


class Failure(ValueError):
    """A failure raised by the mirl library: carries the failure's `name` and `reason` texts.

    >>> try:
    ...     mirl.date_sequence(0, 900, 0)
    ... except mirl.Failure as failure:
    ...     print(failure.name, "/", failure.reason)
    DATERANGENEGPERIOD / supplied period is zero (divide by zero)
    """

    def __init__(self, name: str, reason: str):
        super().__init__(f"{name}: {reason}")
        self.name = name
        self.reason = reason

    # Dask ships failures between processes: rebuild from the two texts, not from the message.
    def __reduce__(self):
        return (type(self), (self.name, self.reason))
