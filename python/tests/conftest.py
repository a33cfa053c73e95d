"""Shared fixtures of the Python suites."""

import os
import pathlib
import shutil

import pytest


@pytest.fixture(scope="session")
def tool() -> str:
    """The built `mirl` tool, or a skip when this build has none."""
    path = os.environ.get("MIRL_TOOL") or shutil.which("mirl")
    if not path or not pathlib.Path(path).exists():
        pytest.skip("the mirl tool is not built")
    return path


@pytest.fixture(scope="session")
def sample() -> pathlib.Path:
    """The bundled sample of events, or a skip when it is missing."""
    path = pathlib.Path(os.environ.get("MIRL_SAMPLE", ""))
    if not path.is_file():
        pytest.skip("examples/events.csv is missing")
    return path
