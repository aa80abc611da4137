"""The type stubs describe the module that is built."""
import ast
import pathlib

import minizel as mz

STUBS = pathlib.Path(__file__).parent.parent / "minizel" / "_minizel.pyi"


def stub_classes():
    tree = ast.parse(STUBS.read_text())
    out = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            members = set()
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    members.add(item.name)
                elif isinstance(item, ast.AnnAssign):
                    members.add(item.target.id)
            out[node.name] = members
    return out


def test_every_public_class_and_member_is_in_the_stubs():
    stubs = stub_classes()
    for name in mz.__all__:
        obj = getattr(mz, name)
        if not isinstance(obj, type) or issubclass(obj, BaseException):
            continue
        assert name in stubs, f"{name} missing from the stubs"
        if hasattr(obj, "__members__"):  # an enum: its values
            own = set(obj.__members__)
        else:
            own = {k for k in vars(obj)
                   if not k.startswith("_") or k in ("__len__", "__contains__")}
        missing = own - stubs[name] - {"__init__"}
        assert not missing, f"{name}: {sorted(missing)} missing from the stubs"
        extra = stubs[name] - own - {"__init__"}
        assert not extra, f"{name}: stubs list {sorted(extra)} the module lacks"
