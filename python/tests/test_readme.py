"""The README's Python examples run, and its pendulum is the C pendulum."""
import pathlib
import re

import pytest

README = pathlib.Path(__file__).parents[2] / "README.md"


def python_blocks():
    return re.findall(r"```python\n(.*?)```", README.read_text(), re.S)


def test_pendulum_example_matches_c(reference, monkeypatch):
    plt = pytest.importorskip("matplotlib.pyplot")
    monkeypatch.setattr(plt, "show", lambda: None)
    env = {}
    exec(python_blocks()[0], env)
    pos, rot, vel, angle = reference("pendulum")
    assert env["bob"].position.tolist() == pos
    assert env["angles"][-1] == angle[0]
    assert len(plt.gca().lines[0].get_ydata()) == 240
    plt.close("all")


def test_pile_example_prints_contacts_per_step(capsys):
    exec(python_blocks()[1], {})
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 60
    counts = [int(re.fullmatch(r"step \d+: (\d+) contacts", l).group(1)) for l in lines]
    # Resting on the ground and on each other by the end.
    assert counts[-1] >= 9
