"""Python drives the library to the same bits as C does."""
import numpy as np

import minizel as mz

from scenes import Pile, pendulum


def test_pendulum_matches_c_bit_for_bit(reference):
    pos, rot, vel, angle = reference("pendulum")
    _, bob, hinge = pendulum()
    assert bob.position.tolist() == pos
    # The C rotation is three padded rows of four.
    assert bob.rotation.tolist() == np.array(rot).reshape(3, 4)[:, :3].tolist()
    assert bob.linear_vel.tolist() == vel
    assert hinge.angle == angle[0]


def test_pile_callback_pass_equals_builtin_pass_and_c():
    layers, steps = 3, 90
    by_callback, builtin = Pile(layers), Pile(layers)
    for s in range(steps):
        n1 = by_callback.step_python()
        n2 = builtin.step_builtin()
        assert n1 == n2, f"contact counts differ at step {s}"
    for a, b in zip(by_callback.bodies, builtin.bodies):
        assert a.position.tolist() == b.position.tolist()
        assert a.quaternion.tolist() == b.quaternion.tolist()


def test_pile_builtin_pass_equals_c(reference):
    layers, steps = 2, 120
    out = reference("pile", layers, steps)
    contacts, positions = int(out[0][0]), out[1:]
    pile = Pile(layers)
    total = sum(pile.step_builtin() for _ in range(steps))
    assert total == contacts
    assert [b.position.tolist() for b in pile.bodies] == positions
    # The pile has settled on the ground rather than passing through it.
    assert min(p[2] for p in positions) > 0.45


def test_pairs_without_bodies_make_no_contacts():
    plain, by_callback, builtin = Pile(1), Pile(1), Pile(1)
    # Static geoms overlapping the ground and each other: found by the space,
    # skipped by both passes.
    for pile in (by_callback, builtin):
        pile.static = [mz.Box((1, 1, 1), pile.space) for _ in range(2)]
        for g in pile.static:
            g.position = (10, 10, 0.25)
    pairs = []
    builtin.space.collide(lambda a, b: pairs.append((a, b)))
    assert any(a in builtin.static and b in builtin.static for a, b in pairs)
    for _ in range(3):
        n = plain.step_builtin()
        assert by_callback.step_python() == n
        assert builtin.step_builtin() == n
