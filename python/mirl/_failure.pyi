from typing import Any, Tuple, Type

class Failure(ValueError):
    name: str
    reason: str
    def __init__(self, name: str, reason: str) -> None: ...
    def __reduce__(self) -> Tuple[Type["Failure"], Tuple[str, str]]: ...
