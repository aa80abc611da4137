"""Wrappers keep their owners alive; destroyed objects raise, never crash."""
import gc
import itertools

import pytest

import minizel as mz


def build():
    """A world with a body, a hinge to the static world, a grouped joint, and
    a space with a geom on the body: every kind of owner and owned."""
    objs = {}
    objs["world"] = w = mz.World()
    objs["body"] = b = mz.Body(w)
    objs["hinge"] = h = mz.Hinge(w)
    h.attach(b, None)
    objs["group"] = g = mz.JointGroup()
    objs["ball"] = j = mz.Ball(w, g)
    j.attach(b, None)
    objs["space"] = s = mz.SimpleSpace()
    objs["geom"] = geom = mz.Sphere(0.5, s)
    geom.body = b
    objs["ground"] = mz.Plane((0, 0, 1), 0, s)
    return objs


def test_body_outlives_its_worlds_python_object():
    w = mz.World()
    w.gravity = (0, 0, -10)
    b = mz.Body(w)
    del w
    gc.collect()
    b.world.step(0.1)
    assert b.position[2] == pytest.approx(-0.1, rel=1e-6)  # v = -1 after one step
    assert b.world.alive


NAMES = ["world", "body", "hinge", "group", "ball", "space", "geom"]
# Every 97th of the 5040 orders (97 is prime to 5040, so the sample spreads
# over all first choices), and both ends: 53 orders.
ORDERS = list(itertools.permutations(NAMES))[::97] + [tuple(reversed(NAMES))]


@pytest.mark.parametrize("order", ORDERS)
def test_release_in_any_order(order):
    objs = build()
    objs["world"].quick_step(0.01)
    for name in order:
        del objs[name]
        gc.collect()
        # Whatever is left still works.
        for o in objs.values():
            if isinstance(o, mz.Body):
                o.position
            elif isinstance(o, mz.Joint):
                o.bodies
            elif isinstance(o, mz.Geom):
                o.aabb


# (what is destroyed, which wrappers raise afterwards)
DESTROY_CASES = [
    ("world", ["world", "body", "hinge", "ball"]),
    ("body", ["body"]),
    ("hinge", ["hinge"]),
    ("group", ["ball", "group"]),
    ("space", ["space", "geom", "ground"]),
    ("geom", ["geom"]),
]


def use(o):
    if isinstance(o, mz.World):
        o.step(0.01)
    elif isinstance(o, mz.Body):
        o.position = (1, 2, 3)
    elif isinstance(o, mz.Joint):
        o.enabled = True
    elif isinstance(o, mz.JointGroup):
        o.empty()
    elif isinstance(o, mz.Space):
        len(o)
    else:
        o.aabb


@pytest.mark.parametrize("victim,dead", DESTROY_CASES)
def test_destroy_then_use_raises(victim, dead):
    objs = build()
    objs[victim].destroy()
    objs[victim].destroy()  # a second destroy does nothing
    # Groups last: using one empties it.
    for name, o in sorted(objs.items(), key=lambda kv: isinstance(kv[1], mz.JointGroup)):
        if name in dead:
            assert not o.alive
            with pytest.raises(mz.DestroyedError, match="destroyed"):
                use(o)
        else:
            use(o)


def test_destroyed_body_leaves_its_geom_and_joint_free():
    objs = build()
    objs["body"].destroy()
    assert objs["geom"].body is None
    assert objs["hinge"].bodies == (None, None)
    objs["world"].step(0.01)


def test_emptied_group_invalidates_its_joints_only():
    objs = build()
    objs["group"].empty()
    with pytest.raises(mz.DestroyedError):
        objs["ball"].bodies
    assert objs["hinge"].bodies[0] is objs["body"]
    assert objs["body"].num_joints == 1


def test_space_without_cleanup_hands_its_geoms_back():
    s = mz.SimpleSpace()
    s.cleanup = False
    g = mz.Box((1, 1, 1), s)
    s.destroy()
    assert g.alive and g.space is None
    g.position = (1, 0, 0)
    mz.SimpleSpace().add(g)


def test_geom_met_in_a_callback_finds_its_body():
    w = mz.World()
    s = mz.SimpleSpace()
    b = mz.Body(w)
    mz.Sphere(1, s).body = b  # no wrapper of the sphere survives
    mz.Plane((0, 0, 1), 0, s)
    gc.collect()
    seen = []
    s.collide(lambda g1, g2: seen.extend([g1.body, g2.body]))
    assert b in seen and seen.count(None) == 1
    assert {type(x).__name__ for x in s_members(s)} == {"Sphere", "Plane"}


def s_members(s):
    out = []
    s.collide(lambda g1, g2: out.extend([g1, g2]))
    return out


def test_transform_keeps_its_geom():
    t = mz.GeomTransform()
    t.geom = mz.Box((1, 2, 3))
    gc.collect()
    assert t.geom.lengths.tolist() == [1, 2, 3]
    with pytest.raises(ValueError, match="no space"):
        t.geom = mz.Sphere(1, mz.SimpleSpace())


def test_wrapper_identity_is_kept_while_alive():
    objs = build()
    assert objs["hinge"].bodies[0] is objs["body"]
    assert objs["geom"].body is objs["body"]


def test_grouped_joint_outlives_its_world():
    objs = build()
    objs["world"].destroy()
    ball, group = objs["ball"], objs["group"]
    objs["hinge"].destroy()  # freed with the world already: nothing to do
    objs["body"].destroy()
    with pytest.raises(ValueError, match="group"):
        ball.destroy()  # cut loose by the world: only the group frees it
    group.empty()
    with pytest.raises(mz.DestroyedError, match="world"):
        mz.Ball(objs["world"], group)
    group.destroy()
