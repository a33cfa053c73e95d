"""The type stubs beside the package match what it holds: every public name has a stub, and
each stubbed function takes the parameters, by name, kind and order, that the module's own
function takes."""

import ast
import importlib
import inspect
import pathlib
import re
from typing import Any, List, Set, Tuple

import pytest

import mirl

PACKAGE = pathlib.Path(mirl.__file__).parent
MODULES = ["mirl", "mirl._mirl", "mirl._failure", "mirl._fleet", "mirl._io", "mirl._metrics",
           "mirl._options", "mirl.pandas", "mirl.dask"]


def stub_of(module_name: str) -> ast.Module:
    leaf = "__init__" if module_name == "mirl" else module_name.split(".")[-1]
    path = PACKAGE / f"{leaf}.pyi"
    assert path.is_file(), f"no stub {path.name} beside the package"
    return ast.parse(path.read_text())


def stub_parameters(function: ast.FunctionDef) -> List[Tuple[str, str]]:
    """(name, kind) of a stubbed function's parameters, `self` included."""
    args = function.args
    params = [(a.arg, "positional") for a in args.posonlyargs + args.args]
    if args.vararg:
        params.append((args.vararg.arg, "*"))
    params += [(a.arg, "keyword") for a in args.kwonlyargs]
    if args.kwarg:
        params.append((args.kwarg.arg, "**"))
    return params


def runtime_parameters(function: Any) -> List[Tuple[str, str]]:
    """The same for a runtime function: from its signature, or from the first line pybind11
    writes into the docstring of a compiled one."""
    try:
        signature = inspect.signature(function)
    except (TypeError, ValueError):
        text = function.__doc__.splitlines()[0]
        inside = text[text.index("(") + 1:text.rindex(") ->")]
        params, kind = [], "positional"
        # Split on the commas between parameters, not those inside default values.
        for part in re.split(r",\s*(?![^\[\(]*[\]\)])", inside):
            if not part:
                continue
            if part == "*":
                kind = "keyword"
                continue
            params.append((part.split(":")[0].strip(), kind))
        return params
    kinds = {inspect.Parameter.POSITIONAL_ONLY: "positional",
             inspect.Parameter.POSITIONAL_OR_KEYWORD: "positional",
             inspect.Parameter.VAR_POSITIONAL: "*", inspect.Parameter.KEYWORD_ONLY: "keyword",
             inspect.Parameter.VAR_KEYWORD: "**"}
    return [(p.name, kinds[p.kind]) for p in signature.parameters.values()]


def stubbed_names(tree: ast.Module) -> Set[str]:
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets if isinstance(t, ast.Name))
        elif isinstance(node, ast.ImportFrom):
            names.update(alias.asname or alias.name for alias in node.names)
    return names


@pytest.mark.parametrize("module_name", MODULES)
def test_every_public_name_has_a_stub(module_name: str) -> None:
    module = importlib.import_module(module_name)
    public = {name for name in vars(module) if not name.startswith("_")
              and not inspect.ismodule(getattr(module, name))
              and getattr(getattr(module, name), "__module__", module_name) in
              (module_name, "mirl._mirl", "mirl._failure", "mirl._fleet", "mirl._io",
               "builtins")}
    if module_name == "mirl":
        public.add("__version__")
    missing = public - stubbed_names(stub_of(module_name)) - {"annotations"}
    assert not missing, f"{module_name} has no stub for {sorted(missing)}"


@pytest.mark.parametrize("module_name", MODULES)
def test_stubbed_functions_take_the_runtime_parameters(module_name: str) -> None:
    module = importlib.import_module(module_name)
    checked = 0

    def check(node: ast.FunctionDef, owner: object, where: str) -> None:
        nonlocal checked
        runtime = getattr(owner, node.name, None)
        assert runtime is not None, f"{where}{node.name} is stubbed but absent"
        overloaded = any(isinstance(d, ast.Name) and d.id == "overload"
                         for d in node.decorator_list)
        is_property = any(isinstance(d, ast.Name) and d.id == "property"
                          for d in node.decorator_list)
        if is_property or node.name in ("__reduce__",):
            return
        expected = runtime_parameters(runtime)
        if not overloaded or len(stub_parameters(node)) == len(expected):
            assert stub_parameters(node) == expected, f"{where}{node.name}"
        checked += 1

    for node in stub_of(module_name).body:
        if isinstance(node, ast.FunctionDef):
            check(node, module, f"{module_name}.")
        elif isinstance(node, ast.ClassDef):
            cls = getattr(module, node.name)
            for member in node.body:
                if isinstance(member, ast.FunctionDef):
                    check(member, cls, f"{module_name}.{node.name}.")
    if module_name != "mirl":
        assert checked > 0


def test_the_stub_exports_what_the_package_exports() -> None:
    # `from mirl import *` under a type checker takes the stub's __all__: a declared but empty
    # one would export nothing.
    values = [node.value for node in stub_of("mirl").body if isinstance(node, ast.Assign)
              and any(isinstance(t, ast.Name) and t.id == "__all__" for t in node.targets)]
    assert len(values) == 1, "the stub gives __all__ no value"
    assert sorted(ast.literal_eval(values[0])) == sorted(mirl.__all__)
