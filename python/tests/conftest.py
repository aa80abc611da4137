import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))


@pytest.fixture(scope="session")
def reference():
    """Runs the C reference program built beside the module."""
    exe = os.environ.get("MINIZEL_PY_REFERENCE")
    if not exe:
        pytest.fail("MINIZEL_PY_REFERENCE must name the zel-py-reference program")

    def run(*args):
        out = subprocess.run([exe, *map(str, args)], check=True, capture_output=True, text=True)
        return [[float.fromhex(x) if x.startswith(("0x", "-0x")) else int(x) for x in line.split()]
                for line in out.stdout.splitlines()]

    return run
