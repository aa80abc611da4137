"""Bad input raises Python exceptions with clear messages."""
import numpy as np
import pytest

import minizel as mz


@pytest.fixture
def scene():
    w = mz.World()
    return w, mz.Body(w), mz.Hinge(w), mz.Box((1, 1, 1))


# (attribute, value, exception, message fragment)
BODY_CASES = [
    ("position", (1, 2), ValueError, r"expected 3 numbers, got an array of shape \(2,\)"),
    ("position", (1, 2, 3, 4), ValueError, r"got an array of shape \(4,\)"),
    ("position", np.zeros((3, 1)), ValueError, r"shape \(3, 1\)"),
    ("position", "abc", TypeError, "position: expected 3 numbers, got str"),
    ("position", None, TypeError, "got NoneType"),
    ("position", [1, "x", 3], TypeError, "got list"),
    ("rotation", np.eye(4), ValueError, r"3x3 matrix, got an array of shape \(4, 4\)"),
    ("rotation", [1, 2, 3], ValueError, r"shape \(3,\)"),
    ("quaternion", (1, 0, 0), ValueError, "4 numbers"),
    ("linear_vel", {}, TypeError, "got dict"),
]


@pytest.mark.parametrize("attr,value,exc,msg", BODY_CASES)
def test_body_rejects(scene, attr, value, exc, msg):
    _, body, _, _ = scene
    before = body.position.tolist()
    with pytest.raises(exc, match=msg):
        setattr(body, attr, value)
    assert body.position.tolist() == before


def test_arrays_of_other_dtypes_and_layouts_are_accepted(scene):
    _, body, _, _ = scene
    body.position = np.array([1, 2, 3], dtype=np.int64)
    assert body.position.dtype == np.float32 and body.position.tolist() == [1, 2, 3]
    r = np.asfortranarray([[0.0, 0, 1], [0, 1, 0], [-1, 0, 0]])  # column-major float64
    body.rotation = r
    assert np.array_equal(body.rotation, r.astype(np.float32))


@pytest.mark.parametrize("call,exc,msg", [
    (lambda w, b, h, g: mz.Sphere(-1), ValueError, "radius must be"),
    (lambda w, b, h, g: mz.Box((1, 0, float("nan"))), ValueError, "box lengths"),
    (lambda w, b, h, g: mz.Plane((0, 0, 0), 1), ValueError, "normal"),
    (lambda w, b, h, g: setattr(mz.Plane((0, 0, 1), 0), "body", b), TypeError, "plane"),
    (lambda w, b, h, g: mz.Plane((0, 0, 1), 0).position, TypeError, "plane"),
    (lambda w, b, h, g: h.attach(b, b), ValueError, "itself"),
    (lambda w, b, h, g: h.attach(mz.Body(mz.World()), None), ValueError, "own world"),
    (lambda w, b, h, g: h.attach("body", None), TypeError, ""),
    (lambda w, b, h, g: setattr(h, "axis", (0, 1)), ValueError, "axis: expected 3"),
    (lambda w, b, h, g: mz.Contact(w, None, 5, mz.Surface()), TypeError, ""),
    (lambda w, b, h, g: mz.Null(w).set_param(mz.Param.Vel, 1), TypeError, "no parameters"),
    (lambda w, b, h, g: w.step(0), ValueError, "step size"),
    (lambda w, b, h, g: w.step("1"), TypeError, ""),
    (lambda w, b, h, g: mz.collide(g, g, 0), ValueError, "max_contacts"),
    (lambda w, b, h, g: setattr(b, "mass", mz.Mass()), ValueError, "not a valid mass"),
    (lambda w, b, h, g: mz.Mass.capsule(1, 4, 1, 1), ValueError, "direction"),
    (lambda w, b, h, g: g.__setattr__("offset_position", (0, 0, 1)), ValueError, "needs a body"),
    (lambda w, b, h, g: mz.SimpleSpace().remove(g), ValueError, "not in this space"),
])
def test_bad_calls(scene, call, exc, msg):
    with pytest.raises(exc, match=msg):
        call(*scene)


def test_geom_in_two_spaces_is_refused():
    g = mz.Sphere(1, mz.SimpleSpace())
    with pytest.raises(ValueError, match="already in a space"):
        mz.HashSpace().add(g)


def test_callback_exception_stops_the_pass_and_propagates():
    s = mz.SimpleSpace()
    for x in range(4):
        mz.Sphere(1, s).position = (x * 0.5, 0, 0)
    calls = []

    def near(g1, g2):
        calls.append(1)
        raise KeyError("from the callback")

    with pytest.raises(KeyError, match="from the callback"):
        s.collide(near)
    assert len(calls) == 1
    s.collide(lambda a, b: calls.append(2))  # the space still works
    assert calls.count(2) == 6


@pytest.mark.parametrize("change", [
    lambda s, g1, g2: g1.destroy(),
    lambda s, g1, g2: s.destroy(),
    lambda s, g1, g2: s.remove(g2),
    lambda s, g1, g2: s.add(mz.Sphere(1)),
    lambda s, g1, g2: s.collide(lambda a, b: None),
])
def test_space_cannot_change_while_it_collides(change):
    s = mz.SimpleSpace()
    for x in range(3):
        mz.Sphere(1, s).position = (x * 0.5, 0, 0)
    with pytest.raises(RuntimeError, match="collid"):
        s.collide(lambda g1, g2: change(s, g1, g2))
    assert len(s) == 3
    n = []
    s.collide(lambda a, b: n.append(1))
    assert len(n) == 3
