"""`mypy --strict` (Debian's) over code that uses the package as its users write it: the
README's and docs/python.md's Python examples, the typed example script and these tests, against
the stubs."""

import os
import pathlib
import re
import subprocess
import sys
from typing import List

import pytest

import mirl

ROOT = pathlib.Path(__file__).resolve().parents[2]
TESTS = pathlib.Path(__file__).resolve().parent

# The pages, the example script and mypy's settings are the source tree's: a copy of the tests run
# against an installed package elsewhere (scripts/check-python-install) has none of them.
pytestmark = pytest.mark.skipif(not (ROOT / "python" / "mypy.ini").is_file(),
                                reason="outside the source tree: no README or mypy settings")


def readme_examples() -> List[str]:
    # The front page's example and the Python guide's.
    blocks = []
    for page in ("README.md", "docs/python.md"):
        text = (ROOT / page).read_text(encoding="utf-8")
        blocks += re.findall(r"```python\n(.*?)```", text, re.S)
    return blocks


def test_the_readme_has_python_examples() -> None:
    # Guards the extraction below: a changed fence would otherwise check nothing.
    assert len(readme_examples()) >= 3
    assert any("mirl.read_csv(" in block for block in readme_examples())


@pytest.fixture(scope="module")
def cache(tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    # One cache for both runs: numpy's, Dask's and pytest's own types are read once.
    return tmp_path_factory.mktemp("mypy-cache")


def mypy(cache: pathlib.Path, files: List[str], *flags: str) -> None:
    pytest.importorskip("mypy", reason="Debian's python3-mypy is not installed (scripts/setup)")
    package = pathlib.Path(mirl.__file__).resolve().parent.parent
    environment = dict(os.environ, MYPYPATH=f"{package}{os.pathsep}{TESTS}")
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", str(ROOT / "python" / "mypy.ini"),
         "--cache-dir", str(cache), "--no-error-summary", *flags, *files],
        capture_output=True, text=True, env=environment, timeout=600)
    assert run.returncode == 0, run.stdout + run.stderr


def test_mypy_strict_over_the_readme_and_the_typed_example(tmp_path: pathlib.Path,
                                                           cache: pathlib.Path) -> None:
    # A package of their own, which mypy's settings name.
    package = tmp_path / "readme"
    package.mkdir()
    (package / "__init__.py").write_text("", encoding="utf-8")
    files = []
    for i, block in enumerate(readme_examples()):
        path = package / f"example_{i}.py"
        path.write_text(block, encoding="utf-8")
        files.append(str(path))
    mypy(cache, files + [str(ROOT / "examples" / "typed_analysis.py")])


def test_mypy_strict_over_the_tests(cache: pathlib.Path) -> None:
    # Strict as it stands: every test and helper annotated (pytest's fixtures have types), every
    # call into mirl checked against the stubs.
    mypy(cache, sorted(str(path) for path in TESTS.glob("*.py")))
