"""Triangle meshes and height fields: resting contact, borrowed arrays, lifetimes, bad input."""
import gc
import weakref

import numpy as np
import pytest

import minizel as mz

LAYER = 0.0009765625
# y-up height field turned so that its heights run along world +z
Y_UP_TO_Z_UP = [[1, 0, 0], [0, 0, -1], [0, 1, 0]]


def floor_mesh(z=0.0, dtype=np.float32):
    """Two triangles covering [-5, 5]^2 at height z, facing +z."""
    v = np.array([[-5, -5, z], [5, -5, z], [5, 5, z], [-5, 5, z]], dtype=dtype)
    i = np.array([[0, 1, 2], [0, 2, 3]], dtype=np.uint32)
    return v, i


class Drop:
    """A unit box dropped onto a floor geom; rest() returns its final height.

    Every constant is a float32 value: `zel-py-reference drop` builds the
    same scene in C."""

    def __init__(self, make_floor, make_geom=lambda space: mz.Box((1, 1, 1), space)):
        self.world = mz.World()
        self.world.gravity = (0, 0, -9.8125)
        self.world.erp = 0.25
        self.world.random_seed = 7  # its own generator: results depend on nothing else
        self.world.cfm = 1.52587890625e-05
        self.world.contact_surface_layer = LAYER
        self.space = mz.SimpleSpace()
        self.group = mz.JointGroup()
        self.floor = make_floor(self.space)
        self.surface = mz.Surface(mode=mz.SurfaceMode.FrictionApprox1 |
                                  mz.SurfaceMode.FrictionApprox2, mu=0.5)
        self.body = mz.Body(self.world)
        self.body.mass = mz.Mass.box(1, (1, 1, 1))
        self.body.position = (0.125, -0.25, 0.8125)
        make_geom(self.space).body = self.body

    def run(self, steps):
        for _ in range(steps):
            self.world.step_contacts(self.space, self.group, self.surface, 1 / 64,
                                     max_contacts=4, quick=True)
        return float(self.body.position[2])

    def rest(self, steps=256):
        z = self.run(steps)
        assert np.abs(self.body.linear_vel).max() < 1e-3
        return z


def plane_floor(space):
    return mz.Plane((0, 0, 1), 0, space)


def mesh_floor(space):
    return mz.TriMesh(mz.TriMeshData(*floor_mesh()), space)


def field_floor(samples, offset, scale=1.0, copy=True):
    def make(space):
        hf = mz.Heightfield(mz.HeightfieldData(samples, 10, 10, scale=scale, offset=offset,
                                               thickness=1, copy=copy), space)
        hf.rotation = Y_UP_TO_Z_UP
        return hf
    return make


@pytest.mark.parametrize("floor,make", [
    ("mesh", mesh_floor), ("field", lambda space: field_floor(np.full((5, 7), 0.25, np.float32), 0.0)(space))])
def test_box_drop_equals_c(reference, floor, make):
    steps = 200
    pos, quat = reference("drop", floor, steps)
    drop = Drop(make)
    drop.rest(steps)
    assert drop.body.position.tolist() == pos
    assert drop.body.quaternion.tolist() == quat


def test_box_rests_on_a_mesh_floor_as_on_a_plane():
    on_plane = Drop(plane_floor).rest()
    on_mesh = Drop(mesh_floor).rest()
    # The box sinks into the surface layer, no further.
    assert 0.5 - 2 * LAYER < on_plane <= 0.5
    assert on_mesh == pytest.approx(on_plane, abs=1e-4)


@pytest.mark.parametrize("dtype,raw,scale", [
    (np.float32, 0.25, 1.0), (np.float64, 0.25, 1.0),
    (np.uint8, 10, 0.025), (np.int16, -40, -0.00625)])
@pytest.mark.parametrize("copy", [True, False])
def test_box_rests_on_a_flat_height_field(dtype, raw, scale, copy):
    samples = np.full((5, 7), raw, dtype=dtype)
    drop = Drop(field_floor(samples, offset=0.0, scale=scale, copy=copy))
    del samples
    gc.collect()
    # Resting in the surface layer above the field's height.
    assert 0.75 - 2 * LAYER < drop.rest() <= 0.75 + 1e-6


def penetration(box, floor):
    contacts = mz.collide(box, floor, 4)
    assert contacts
    return max(c.depth for c in contacts)


@pytest.mark.parametrize("vertices", [
    np.array(floor_mesh()[0]),
    np.array(floor_mesh(dtype=np.float64)[0]),
    # every other column of a wider array: rows 16 bytes apart, read in place
    np.hstack([floor_mesh()[0], np.zeros((4, 1), np.float32)])[:, :3],
])
def test_vertices_are_read_in_place(vertices):
    data = mz.TriMeshData(vertices, floor_mesh()[1])
    assert np.shares_memory(data.vertices, vertices)
    mesh = mz.TriMesh(data)
    box = mz.Box((1, 1, 1))
    box.position = (0, 0, 0.45)
    assert penetration(box, mesh) == pytest.approx(0.05, abs=1e-5)
    vertices[:, 2] = 0.1
    data.update()
    assert penetration(box, mesh) == pytest.approx(0.15, abs=1e-5)


def test_reversed_rows_are_copied_and_read_correctly():
    v, i = floor_mesh()
    v[:, 2] = [0, 0, 0.2, 0.2]  # a ramp: the order of the rows matters
    data = mz.TriMeshData(v[::-1], 3 - i)
    assert not np.shares_memory(data.vertices, v)
    mesh = mz.TriMesh(data)
    for t in range(2):
        np.testing.assert_array_equal(mesh.triangle(t), v[i[t]])


def test_other_layouts_are_copied_once():
    v, i = floor_mesh()
    data = mz.TriMeshData(v.tolist(), i.astype(np.int64).T.copy().T,
                          normals=[[0, 0, 1], [0, 0, 1]])
    assert data.vertices.dtype == np.float64 and data.indices.dtype == np.uint32
    assert data.normals.shape == (2, 3)
    mesh = mz.TriMesh(data)
    assert mesh.triangle_count == 2
    np.testing.assert_array_equal(mesh.triangle(1), v[[0, 2, 3]])
    with pytest.raises(IndexError):
        mesh.triangle(2)


def test_arrays_live_as_long_as_a_geom_reads_them():
    drop = Drop(plane_floor)
    drop.floor.destroy()
    v, i = floor_mesh()
    alive = weakref.ref(v)
    data = mz.TriMeshData(v, i)
    data.preprocess()
    mz.TriMesh(data, drop.space)  # the wrapper goes at once: the space keeps the geom
    del v, i, data
    gc.collect()
    junk = [np.full((4, 3), 1e6, np.float32) for _ in range(100)]  # reuse freed memory
    assert alive() is not None
    assert drop.rest() == pytest.approx(0.5, abs=2 * LAYER)
    drop.space.destroy()
    del junk
    gc.collect()
    assert alive() is None


def test_data_outlives_its_python_name_and_refuses_early_destroy():
    data = mz.TriMeshData(*floor_mesh())
    mesh = mz.TriMesh(data)
    with pytest.raises(ValueError, match="still used"):
        data.destroy()
    assert mesh.data is data
    mesh.destroy()
    data.destroy()
    with pytest.raises(mz.DestroyedError, match="mesh data"):
        data.update()
    with pytest.raises(mz.DestroyedError, match="mesh data"):
        mz.TriMesh(data)
    with pytest.raises(mz.DestroyedError, match="geom"):
        mesh.triangle_count

    field = mz.HeightfieldData(np.zeros((2, 2)), 1, 1)
    hf = mz.Heightfield(field)
    with pytest.raises(ValueError, match="still used"):
        field.destroy()
    space = mz.SimpleSpace()
    space.add(hf)
    del hf
    gc.collect()
    with pytest.raises(ValueError, match="still used"):
        field.destroy()
    space.destroy()  # destroys the geom with it, which lets the data go
    field.destroy()
    with pytest.raises(mz.DestroyedError, match="height-field data"):
        field.set_bounds(0, 1)


V, I = floor_mesh()


@pytest.mark.parametrize("args,error,match", [
    ((V[:, :2], I), ValueError, r"vertices: expected an \(n, 3\) array, got an array of shape \(4, 2\)"),
    ((V.ravel(), I), ValueError, "vertices.*shape"),
    (("abc", I), TypeError, "vertices: expected"),
    ((V.astype(complex), I), TypeError, "dtype complex"),
    ((V, I.astype(np.float32)), TypeError, "indices: expected .* integers"),
    ((V, I[:, :2]), ValueError, r"indices.*shape \(2, 2\)"),
    ((V, I + 2), ValueError, "index 4 of triangle 0 is out of range for 4 vertices"),
    ((V, I.astype(np.int32) - 1), ValueError, "index -1"),
    ((V, I, np.zeros((3, 3))), ValueError, r"normals: expected one per triangle \(2\), got 3"),
])
def test_bad_mesh_input_raises(args, error, match):
    with pytest.raises(error, match=match):
        mz.TriMeshData(*args)


@pytest.mark.parametrize("samples,kw,error,match", [
    (np.zeros(4), {}, ValueError, r"samples: expected a 2-D array .* shape \(4,\)"),
    (np.zeros((1, 5)), {}, ValueError, "at least 2 x 2"),
    ([["a", "b"], ["c", "d"]], {}, TypeError, "samples"),
    (np.zeros((2, 2)), {"width": 0}, ValueError, "width must be a positive"),
    (np.zeros((2, 2)), {"depth": float("nan")}, ValueError, "depth must be a positive"),
    (np.zeros((2, 2)), {"thickness": -1}, ValueError, "thickness"),
])
def test_bad_height_field_input_raises(samples, kw, error, match):
    args = {"width": 1, "depth": 1, **kw}
    with pytest.raises(error, match=match):
        mz.HeightfieldData(samples, **args)


def unit_cube_hull():
    planes = np.array([[1, 0, 0, .5], [-1, 0, 0, .5], [0, 1, 0, .5], [0, -1, 0, .5],
                       [0, 0, 1, .5], [0, 0, -1, .5]], np.float32)
    points = np.array([[x, y, z] for x in (-.5, .5) for y in (-.5, .5) for z in (-.5, .5)],
                      np.float32)  # index 4x + 2y + z
    polygons = np.array([4, 4, 6, 7, 5, 4, 0, 1, 3, 2, 4, 2, 3, 7, 6, 4, 0, 4, 5, 1,
                         4, 1, 5, 7, 3, 4, 0, 2, 6, 4], np.uint32)
    return planes, points, polygons


def test_a_convex_cube_rests_like_a_box_and_keeps_its_arrays():
    box_z = Drop(plane_floor).rest()
    arrays = unit_cube_hull()
    alive = weakref.ref(arrays[1])

    def hull(space):
        g = mz.Convex(*arrays, space)
        assert np.shares_memory(g.points, arrays[1])
        return g

    drop = Drop(plane_floor, hull)  # the hull's wrapper is gone: the space holds it
    del arrays
    gc.collect()
    assert alive() is not None
    assert drop.rest() == pytest.approx(box_z, abs=1e-4)
    drop.space.destroy()
    gc.collect()
    assert alive() is None


P, Q, R = unit_cube_hull()


@pytest.mark.parametrize("args,error,match", [
    ((P[:, :3], Q, R), ValueError, r"planes: expected a \(k, 4\) array"),
    ((P, Q[:, :2], R), ValueError, r"points: expected an \(n, 3\)"),
    ((P, Q, R.astype(float)), TypeError, "polygons: expected .* integers"),
    ((P, Q, R[:-1]), ValueError, "face 5 lists 4 points, which is fewer than 3 or more than remain"),
    ((P, Q, R[:25]), ValueError, "face 5 of 6 is missing"),
    ((P, Q, np.where(R == 7, 8, R)), ValueError, "point index 8 of face 0 is out of range for 8"),
    ((P, Q, np.r_[2, 0, 1, R[3:]]), ValueError, "face 0 lists 2 points"),
])
def test_bad_hull_input_raises(args, error, match):
    with pytest.raises(error, match=match):
        mz.Convex(*args)
