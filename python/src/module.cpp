// The minizel Python module: classes over the C interface.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "handles.h"

namespace zelpy {

namespace {

using Vec3 = std::array<float, 3>;
using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

std::string shapeText(const py::array &a) {
  // Formats a shape the way Python prints a tuple, for use in error messages: a (4, 3) array gives
  // "(4, 3)" and a scalar array with no dimensions gives "()".
  std::string s = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) {
    if (i) s += ", ";
    s += std::to_string(a.shape(i));
  }
  // Python writes a one-element tuple with a trailing comma, so an array of five numbers reads
  // "(5,)" and not "(5)".
  if (a.ndim() == 1) s += ",";
  return s + ")";
}

// Any sequence or array of numbers as a float32 array, else TypeError.
FloatArray asFloats(py::handle o, const char *what, const char *expected) {
  // These three are refused before conversion because NumPy would accept some of them: the string
  // "12" can be parsed into the number 12, and None becomes NaN. Without this test a wrong
  // argument would turn into a plausible value instead of a TypeError.
  if (py::isinstance<py::str>(o) || py::isinstance<py::bytes>(o) || o.is_none())
    throw py::type_error(std::string(what) + ": expected " + expected + ", got " +
                         std::string(py::str(py::type::handle_of(o).attr("__name__"))));
  // Conversion here is lenient: forcecast lets lists, integers and float64 arrays narrow to
  // float32, and c_style makes the result contiguous, which the memcpy and flat indexing in vecN
  // and mat3 rely on. A failed conversion gives an empty handle, not an exception, so it is tested
  // below and reported with the argument's name and Python type.
  FloatArray a = FloatArray::ensure(o);
  if (!a) {
    PyErr_Clear();
    throw py::type_error(std::string(what) + ": expected " + expected + ", got " +
                         std::string(py::str(py::type::handle_of(o).attr("__name__"))));
  }
  return a;
}

// Reads exactly N numbers into a std::array. The wording of the error covers N = 3 and N = 4, the
// sizes used in this module; another N would need its own text.
template <int N>
std::array<float, N> vecN(py::handle o, const char *what) {
  const char *expected = N == 3 ? "3 numbers" : "4 numbers";
  FloatArray a = asFloats(o, what, expected);
  // The shape must be one-dimensional and of exact length. A column of shape (3, 1) is refused
  // although it holds three numbers, and so is a vector of four where three are expected; nothing
  // is truncated or padded.
  if (a.ndim() != 1 || a.shape(0) != N)
    throw py::value_error(std::string(what) + ": expected " + expected +
                          ", got an array of shape " + shapeText(a));
  std::array<float, N> v{};
  std::memcpy(v.data(), a.data(), sizeof(float) * N);
  return v;
}
Vec3 vec3(py::handle o, const char *what) { return vecN<3>(o, what); }

// A 3x3 rotation into the library's padded rows.
void mat3(py::handle o, const char *what, dMat3 out) {
  // Checks shape but not content: any 3x3 array passes, orthonormal or not. That is why the
  // inertia setter of Mass can share this helper with the rotation setters. A bad shape throws
  // before out is written, so the destination keeps its old values.
  FloatArray a = asFloats(o, what, "a 3x3 matrix");
  if (a.ndim() != 2 || a.shape(0) != 3 || a.shape(1) != 3)
    throw py::value_error(std::string(what) + ": expected a 3x3 matrix, got an array of shape " +
                          shapeText(a));
  const float *p = a.data();
  for (int i = 0; i < 3; ++i) {
    // The source has three scalars per row and the destination four, so the strides differ: row 1,
    // column 2 moves from p[5] to out[6]. The padding slots 3, 7 and 11 are zeroed below, which
    // lets callers pass an uninitialised dMat3.
    for (int j = 0; j < 3; ++j) out[4 * i + j] = p[3 * i + j];
    out[4 * i + 3] = 0;
  }
}

// Results are fresh arrays: a view into a body's pose would dangle once the
// body is destroyed, and three or nine floats cost less than the wrapper.
py::array_t<float> arr3(const dScalar *v) {
  // Copies the first three scalars, so a padded dVec3 can be passed directly and its fourth scalar
  // is ignored. The byte count is given in floats, which requires dScalar to be a float; a
  // double-precision dScalar would need a converting loop here and in arr4.
  py::array_t<float> a(3);
  std::memcpy(a.mutable_data(), v, 3 * sizeof(float));
  return a;
}
py::array_t<float> arr4(const dScalar *v) {
  py::array_t<float> a(4);
  std::memcpy(a.mutable_data(), v, 4 * sizeof(float));
  return a;
}
// The inverse of mat3: drops the padding scalar of each row, so m[6] (row 1, column 2) lands in
// p[5]. An element loop is needed because one memcpy of nine floats would carry padding into the
// result.
py::array_t<float> arrMat3(const dScalar *m) {
  py::array_t<float> a({3, 3});
  float *p = a.mutable_data();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p[3 * i + j] = m[4 * i + j];
  return a;
}

void checkFinite(float v, const char *what) {
  // Rejects NaN as well as both infinities, since isfinite is false for all of them.
  if (!std::isfinite(v)) throw py::value_error(std::string(what) + " must be finite");
}
void checkPositive(float v, const char *what) {
  // The comparison is written as !(v > 0) so that NaN is rejected too: each ordered comparison
  // with NaN is false, whereas v <= 0 would let it through. The second test stops positive
  // infinity.
  if (!(v > 0) || !std::isfinite(v))
    throw py::value_error(std::string(what) + " must be a positive finite number");
}
void checkNonNegative(float v, const char *what) {
  // Same NaN-catching form as checkPositive, but zero passes. Geom sizes use this check, so a
  // sphere of radius 0 can be made, while the mass helpers that check their sizes demand more than
  // 0.
  if (!(v >= 0) || !std::isfinite(v))
    throw py::value_error(std::string(what) + " must be a non-negative finite number");
}

// ---------------------------------------------------------------- wrappers of C handles

// A body's vector property: a fresh array from the getter; the setter checks
// the body is alive before it reads the value, so a dead body raises
// DestroyedError rather than a complaint about the value.
template <typename Get>
auto bodyVec3Getter(Get get) {
  // The getter returns a pointer to scalars, which arr3 copies before the lambda returns. The
  // handle comes from b.h(), so a destroyed body, or one whose world is gone, raises before the
  // library is called.
  return [get](Body &b) { return arr3(get(b.h())); };
}
template <typename Set>
auto bodyVec3Setter(Set set, const char *name) {
  // The closure stores name as a bare pointer, so the text must outlive the property. String
  // literals meet that; a temporary std::string's c_str() would not. vecProp below keeps its own
  // std::string instead.
  return [set, name](Body &b, py::object o) {
    dBodyID id = b.h();
    Vec3 v = vec3(o, name);
    set(id, v[0], v[1], v[2]);
  };
}

// Finds or makes the Python-side wrapper of a C body. One live wrapper per body means that two
// lookups of the same body compare identical in Python, and that clearing id in Body::destroy is
// seen by every holder. A null handle gives a null pointer, which Python sees as None.
std::shared_ptr<Body> wrapBody(const std::shared_ptr<World> &w, dBodyID id) {
  if (id == nullptr) return nullptr;
  auto it = w->bodies.find(id);
  // An entry may be present yet expired, because the map holds weak references. lock() then
  // returns null, and the code falls through to make a new wrapper that overwrites the stale
  // entry.
  if (it != w->bodies.end())
    if (auto b = it->second.lock()) return b;
  auto b = std::make_shared<Body>();
  b->id = id;
  // The wrapper holds its world strongly while the world's map holds the wrapper weakly. A strong
  // reference in both directions would be a cycle, and neither object would ever be released.
  b->world = w;
  w->bodies[id] = b;
  return b;
}

// These empty types exist so that each geom kind can be bound as its own Python class. Geom has a
// virtual destructor and is therefore polymorphic, which lets pybind11 turn a returned
// shared_ptr<Geom> into the Python class of its real type: a callback receives a Sphere and not a
// bare Geom.
struct SphereGeom : Geom {};
struct BoxGeom : Geom {};
struct CapsuleGeom : Geom {};
struct CylinderGeom : Geom {};
struct PlaneGeom : Geom {};
struct RayGeom : Geom {};
struct TransformGeom : Geom {};
struct TriMeshGeom : Geom {};
struct HeightfieldGeom : Geom {};
struct ConvexGeom : Geom {};

// Picks the wrapper type from the library's class code, for geoms whose wrapper has to be remade.
// A new geom kind needs a case here as well as a binding; without the case its remade wrapper is a
// plain Geom, which still has the common properties but none of the kind's own.
std::shared_ptr<Geom> newGeomOfClass(int cls) {
  switch (cls) {
    case dClassSphere: return std::make_shared<SphereGeom>();
    case dClassBox: return std::make_shared<BoxGeom>();
    case dClassCapsule: return std::make_shared<CapsuleGeom>();
    case dClassCylinder: return std::make_shared<CylinderGeom>();
    case dClassPlane: return std::make_shared<PlaneGeom>();
    case dClassRay: return std::make_shared<RayGeom>();
    case dClassTransform: return std::make_shared<TransformGeom>();
    case dClassTriMesh: return std::make_shared<TriMeshGeom>();
    case dClassHeightfield: return std::make_shared<HeightfieldGeom>();
    case dClassConvex: return std::make_shared<ConvexGeom>();
    default: return std::make_shared<Geom>();
  }
}

// The wrapper of a member of `s` (the existing one while it lives).
std::shared_ptr<Geom> wrapMember(const std::shared_ptr<Space> &s, dGeomID id) {
  // A member's wrapper may be collected while the geom lives on in the space, so the lookup can
  // fail even for a geom that was made from Python. In that case a new wrapper is built from the
  // class code and the handle.
  auto it = s->geoms.find(id);
  if (it != s->geoms.end())
    if (auto g = it->second.lock()) return g;
  auto g = newGeomOfClass(dGeomGetClass(id));
  g->id = id;
  g->space = s;
  // When the earlier wrapper died, Geom::~Geom moved its shape data into the space. The new
  // wrapper takes that data back, so the mesh or height-field record stays claimed without a gap
  // and the data property works again. The entry is erased because the data has a single holder at
  // a time.
  auto kept = s->shapes.find(id);
  if (kept != s->shapes.end()) {
    g->shape = std::move(kept->second);
    s->shapes.erase(kept);
  }
  // The geom's body keeps it company; find its wrapper through the body's
  // world, whose wrappers know it.
  s->geoms[id] = g;
  return g;
}

// Wraps a geom the library has just created, turning a null handle into MemoryError. The space
// argument must be the one the C geom was created in: with a space, the wrapper leaves freeing to
// it, and without one the wrapper's destructor destroys the geom. A mismatch would free the geom
// twice or not at all.
template <class G>
std::shared_ptr<G> adopt(dGeomID id, const std::shared_ptr<Space> &space) {
  if (id == nullptr) throw std::bad_alloc();
  auto g = std::make_shared<G>();
  g->id = id;
  if (space) {
    // The geom keeps its space alive through a shared pointer, while the space records the geom
    // weakly. Dropping the Python geom thus leaves the C geom in the space, and wrapMember can
    // find it again later.
    g->space = space;
    space->geoms[id] = g;
  }
  return g;
}

// Maps "no space" to the null handle the create functions take. A space that has been destroyed
// raises here, while the arguments are being evaluated, so no C geom has been created yet.
dSpaceID spaceOrNull(const std::shared_ptr<Space> &s) { return s ? s->h() : nullptr; }

// ---------------------------------------------------------------- shape data

// A mesh-data record and the arrays it reads: the library borrows them, so
// they live exactly as long as the record does.
struct TriMeshData {
  dTriMeshDataID id = nullptr;
  py::object vertices, indices, normals;
  // Counts DataUse claims, not Python references. It guards destroy() alone: reaching zero does
  // not free the record, which stays usable for further geoms until destroy() or the last shared
  // pointer goes.
  int users = 0;  // geoms that read the record now
  TriMeshData() = default;
  TriMeshData(const TriMeshData &) = delete;
  TriMeshData &operator=(const TriMeshData &) = delete;
  // No test of users is needed here, since each claim holds a shared pointer to this object and it
  // cannot be destructed while one stands. The body of a destructor runs before the members are
  // released, so the C record goes before the arrays it reads.
  ~TriMeshData() {
    if (id != nullptr) dGeomTriMeshDataDestroy(id);
  }
  dTriMeshDataID h() const {
    if (id == nullptr) throw DestroyedError("the mesh data has been destroyed");
    return id;
  }
  void destroy() {
    if (id == nullptr) return;
    // pybind11 turns std::invalid_argument into ValueError, so Python sees a refusal and the
    // record is left as it was. A second destroy() returns at the test above without an error.
    if (users > 0) throw std::invalid_argument("the mesh data is still used by a geom");
    dGeomTriMeshDataDestroy(id);
    id = nullptr;
    // The arrays are let go after the record that points into them has been destroyed. Doing it in
    // the other order could free their memory while the record still held the pointers.
    vertices = indices = normals = py::none();
  }
};

// A height-field record; `samples` is the borrowed array (none when copied).
struct HeightfieldData {
  // Follows the same ownership rules as TriMeshData: h() raises once the record is gone, destroy()
  // is refused while a geom claims it and can be repeated, and the samples outlive the record that
  // reads them.
  dHeightfieldDataID id = nullptr;
  py::object samples;
  int users = 0;
  HeightfieldData() = default;
  HeightfieldData(const HeightfieldData &) = delete;
  HeightfieldData &operator=(const HeightfieldData &) = delete;
  ~HeightfieldData() {
    if (id != nullptr) dGeomHeightfieldDataDestroy(id);
  }
  dHeightfieldDataID h() const {
    if (id == nullptr) throw DestroyedError("the height-field data has been destroyed");
    return id;
  }
  void destroy() {
    if (id == nullptr) return;
    // A height-field geom holds a DataUse for as long as its C geom exists, even after its wrapper
    // was collected and the claim moved to the space. The count therefore also covers geoms that
    // Python can no longer name directly.
    if (users > 0) throw std::invalid_argument("the height-field data is still used by a geom");
    dGeomHeightfieldDataDestroy(id);
    id = nullptr;
    samples = py::none();
  }
};

// One geom's claim on a record: the geom holds it for as long as the C geom
// exists, and the record refuses to be destroyed while any claim stands.
template <class D>
struct DataUse {
  // Stored in Geom::shape as a shared_ptr<void>. The pointer's control block remembers the real
  // type, so dropping that untyped pointer still runs the destructor below and gives the claim
  // back.
  std::shared_ptr<D> data;
  // The count is raised through the member and not through the parameter d, which is empty after
  // the move.
  explicit DataUse(std::shared_ptr<D> d) : data(std::move(d)) { ++data->users; }
  // The destructor body runs before the member data is released, so the record is still there to
  // be decremented, even when this claim held the last reference to it.
  ~DataUse() { --data->users; }
};

// Gets the typed record back out of a geom's untyped shape pointer. D must match the type given to
// adoptWithData when the geom was made, because static_cast from void cannot check it; each caller
// pairs its geom class with one record type.
template <class D>
std::shared_ptr<D> usedData(const Geom &g) {
  // Called for its exception: Geom::destroy clears shape, so without this line a destroyed geom
  // would report None instead of raising DestroyedError.
  g.h();
  auto *use = static_cast<DataUse<D> *>(g.shape.get());
  return use ? use->data : nullptr;
}

std::string typeName(py::handle o) {
  return std::string(py::str(py::type::handle_of(o).attr("__name__")));
}

// An array of numbers from any array or sequence, else TypeError.
py::array numericArray(py::handle o, const char *what, const char *expected) {
  // Unlike asFloats this keeps the element type of the input, because the mesh and height-field
  // builders choose between in-place reading and copying by dtype. Strings, bytes and None are
  // refused first, for the same reason as there.
  if (py::isinstance<py::str>(o) || py::isinstance<py::bytes>(o) || o.is_none())
    throw py::type_error(std::string(what) + ": expected " + expected + ", got " + typeName(o));
  py::array a = py::array::ensure(o);
  if (!a) {
    PyErr_Clear();
    throw py::type_error(std::string(what) + ": expected " + expected + ", got " + typeName(o));
  }
  // NumPy kind codes: f is floating point, i signed and u unsigned integer. Everything else is
  // refused, for example booleans (b), complex numbers (c) and object arrays (O), which a forced
  // cast further on might otherwise convert silently.
  const char kind = a.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u')
    throw py::type_error(std::string(what) + ": expected " + expected + ", got an array of dtype " +
                         std::string(py::str(a.dtype())));
  return a;
}

// An (n, 3) array whose rows the library can read in place: three packed
// elements each, rows a positive multiple of the element size apart.
bool rowsReadable(const py::array &a) {
  // For packed float32 rows the strides are (12, 4) and the array passes. The first three columns
  // of a four-column array have strides (16, 4) and pass too. A Fortran-ordered array of 10 rows
  // has strides (4, 40) and fails, as does a reversed one, whose row stride is negative. The array
  // must have two dimensions, which checkRows establishes before the calls.
  const py::ssize_t item = a.itemsize();
  // The INT_MAX limit is there because the row stride is later cast to int for the library, and
  // the last term demands that the first element be aligned to its own size.
  return a.strides(1) == item && a.strides(0) >= 3 * item && a.strides(0) % item == 0 &&
         a.strides(0) <= INT_MAX && reinterpret_cast<std::uintptr_t>(a.data()) % item == 0;
}

template <class T>
py::array packed(const py::array &a) {
  // Returns the same array when it already has type T and C order, and a converted copy otherwise.
  // In the first case the caller's memory is shared, which is what makes in-place reading
  // possible.
  return py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(a);
}

void checkRows(const py::array &a, const char *what, const char *expected) {
  if (a.ndim() != 2 || a.shape(1) != 3)
    throw py::value_error(std::string(what) + ": expected " + expected +
                          ", got an array of shape " + shapeText(a));
  // Limits the rows so that three times their number still fits an int: at most 715827882 rows,
  // whose tripled count is 2147483646. makeTriMeshData passes 3 * nt as an int and depends on
  // this.
  if (a.shape(0) > INT_MAX / 3) throw py::value_error(std::string(what) + ": too many rows");
}

// Validates all three inputs before creating anything in the library, then builds the record over
// arrays that are either the caller's own or packed copies. The arrays kept in the record must be
// exactly those whose pointers were passed, since they are what keeps that memory alive.
std::shared_ptr<TriMeshData> makeTriMeshData(py::object v, py::object i, py::object n) {
  py::array verts = numericArray(v, "vertices", "an (n, 3) array of numbers");
  checkRows(verts, "vertices", "an (n, 3) array");
  // Decides whether vertices are read in place. float32 and float64 stay as they are when
  // rowsReadable accepts their layout and are repacked in the same type when it does not; other
  // number types become float64. The comparison is by dtype object, so a byte-swapped float32
  // counts as another type and is converted.
  const bool isDouble = verts.dtype().is(py::dtype::of<double>());
  if (!verts.dtype().is(py::dtype::of<float>()) && !isDouble)
    verts = packed<double>(verts);  // integers and half floats: exact as doubles
  else if (!rowsReadable(verts))
    verts = isDouble ? packed<double>(verts) : packed<float>(verts);
  const int nv = static_cast<int>(verts.shape(0));

  py::array idx = numericArray(i, "indices", "an (m, 3) array of integers");
  // Floating-point indices are refused even when they are whole numbers such as 2.0, because the
  // later cast to uint32 would silently truncate a value like 1.7 to 1.
  if (idx.dtype().kind() == 'f')
    throw py::type_error("indices: expected an (m, 3) array of integers, got an array of dtype " +
                         std::string(py::str(idx.dtype())));
  checkRows(idx, "indices", "an (m, 3) array");
  // Every index must name a vertex: the library trusts them.
  {
    // The range test runs on 64-bit signed values, before anything is narrowed to uint32. There,
    // -1 is still negative and is reported as such; after the cast it would read 4294967295. With
    // 4 vertices the accepted indices are 0 to 3. An empty triangle list passes.
    py::array wide = py::array_t<int64_t, py::array::forcecast>::ensure(idx);
    // unchecked skips bounds and dtype tests on each access. That is acceptable here because the
    // array was just made as int64 and checkRows has fixed its shape at (m, 3).
    auto r = wide.unchecked<int64_t, 2>();
    for (py::ssize_t t = 0; t < r.shape(0); ++t)
      for (int k = 0; k < 3; ++k)
        if (r(t, k) < 0 || r(t, k) >= nv)
          throw py::value_error("indices: index " + std::to_string(r(t, k)) + " of triangle " +
                                std::to_string(t) + " is out of range for " +
                                std::to_string(nv) + " vertices");
  }
  // Indices given as a list or as an int64 array are copied into packed uint32; a uint32 array
  // with a readable layout is used in place. The cast cannot change a value, since each index was
  // shown to lie between 0 and nv - 1.
  if (!idx.dtype().is(py::dtype::of<uint32_t>()) || !rowsReadable(idx)) idx = packed<uint32_t>(idx);
  const int nt = static_cast<int>(idx.shape(0));

  py::object normals = py::none();
  // Stays null when no normals are given, and the record's normals property then reads None.
  const void *np = nullptr;
  if (!n.is_none()) {
    py::array na = numericArray(n, "normals", "an (m, 3) array of numbers");
    checkRows(na, "normals", "an (m, 3) array, one normal per triangle");
    // Normals belong to triangles and not to vertices: a mesh of 8 vertices and 12 triangles needs
    // 12 of them.
    if (na.shape(0) != nt)
      throw py::value_error("normals: expected one per triangle (" + std::to_string(nt) +
                            "), got " + std::to_string(na.shape(0)));
    // The builders take no stride for normals, so they must be packed whatever their layout was.
    // The pointer is taken after this step, from the array that normals then keeps; a pointer
    // taken before packing could refer to memory that is about to be released.
    na = packed<float>(na);  // read as packed floats
    np = na.data();
    normals = na;
  }

  // The C record is created after all the checks, so a bad argument leaves nothing behind. It goes
  // straight into the owning object, whose destructor frees it if a later step throws.
  auto d = std::make_shared<TriMeshData>();
  d->id = dGeomTriMeshDataCreate();
  if (d->id == nullptr) throw std::bad_alloc();
  const int vstride = static_cast<int>(verts.strides(0));
  const int tstride = static_cast<int>(idx.strides(0));
  // The dtype chosen above selects the builder, and the strides tell it how far apart rows are: 12
  // bytes for packed float32 vertices, 24 for float64. The index argument is a count of indices
  // and not of triangles, so 2 triangles are passed as 6.
  if (verts.dtype().is(py::dtype::of<double>()))
    dGeomTriMeshDataBuildDouble1(d->id, verts.data(), vstride, nv, idx.data(), 3 * nt, tstride, np);
  else
    dGeomTriMeshDataBuildSingle1(d->id, verts.data(), vstride, nv, idx.data(), 3 * nt, tstride, np);
  // Keeps the arrays the library was given, not the original arguments. When a copy was made,
  // later edits to the caller's array have no effect; in-place changes must go through the
  // record's vertices property, which returns this array.
  d->vertices = verts;
  d->indices = idx;
  d->normals = normals;
  return d;
}

std::shared_ptr<HeightfieldData> makeHeightfieldData(py::object o, float width, float depth,
                                                     float scale, float offset, float thickness,
                                                     bool wrap, bool copy) {
  py::array a = numericArray(o, "samples", "a 2-D array of numbers");
  // A grid needs two samples each way to have one cell. The first dimension is depth (rows along
  // z) and the second is width (columns along x).
  if (a.ndim() != 2 || a.shape(0) < 2 || a.shape(1) < 2)
    throw py::value_error(
        "samples: expected a 2-D array of at least 2 x 2 (depth x width samples), got an array "
        "of shape " + shapeText(a));
  // Tests the product by division so that the test itself cannot overflow: for 50000 x 50000,
  // INT_MAX / 50000 is 42949, which is less than 50000, so it is refused. The divisor is at least
  // 2 because of the check above.
  if (a.shape(0) > INT_MAX / a.shape(1)) throw py::value_error("samples: too many samples");
  checkPositive(width, "width");
  checkPositive(depth, "depth");
  checkFinite(scale, "scale");
  checkFinite(offset, "offset");
  checkNonNegative(thickness, "thickness");
  // Kinds the library reads as they are; anything else as doubles.
  const auto dt = a.dtype();
  // Even a matching type goes through packed, because the height-field builders receive no stride:
  // a slice such as every second column must first be copied into C order. An array that is
  // already contiguous passes through unchanged.
  if (dt.is(py::dtype::of<uint8_t>())) a = packed<uint8_t>(a);
  else if (dt.is(py::dtype::of<int16_t>())) a = packed<int16_t>(a);
  else if (dt.is(py::dtype::of<float>())) a = packed<float>(a);
  else a = packed<double>(a);
  // The order is swapped on purpose: samples of shape (3, 5) are 3 rows in depth and 5 columns in
  // width, so ws is 5 and ds is 3.
  const int ws = static_cast<int>(a.shape(1)), ds = static_cast<int>(a.shape(0));
  auto d = std::make_shared<HeightfieldData>();
  d->id = dGeomHeightfieldDataCreate();
  if (d->id == nullptr) throw std::bad_alloc();
  const int c = copy ? 1 : 0;
  // The dtype is read again after packing, when it is one of the four types with a builder. An
  // int32 input, for example, has become float64 by now and takes the last branch.
  const auto kind = a.dtype();
  if (kind.is(py::dtype::of<uint8_t>()))
    dGeomHeightfieldDataBuildByte(d->id, static_cast<const unsigned char *>(a.data()), c, width,
                                  depth, ws, ds, scale, offset, thickness, wrap);
  else if (kind.is(py::dtype::of<int16_t>()))
    dGeomHeightfieldDataBuildShort(d->id, static_cast<const short *>(a.data()), c, width, depth,
                                   ws, ds, scale, offset, thickness, wrap);
  else if (kind.is(py::dtype::of<float>()))
    dGeomHeightfieldDataBuildSingle(d->id, static_cast<const float *>(a.data()), c, width, depth,
                                    ws, ds, scale, offset, thickness, wrap);
  else
    dGeomHeightfieldDataBuildDouble(d->id, static_cast<const double *>(a.data()), c, width, depth,
                                    ws, ds, scale, offset, thickness, wrap);
  // Without copy the library goes on reading the array, so the record must hold it. The array held
  // is the packed one: if the input had to be converted, later changes to the caller's original do
  // not reach the terrain.
  d->samples = copy ? py::none() : py::object(a);
  return d;
}


// The three arrays a hull reads in place, checked so the library never reads
// past them: every face lists at least three points, all of them existing.
struct ConvexArrays {
  // One instance is stored in the shape pointer of the Convex geom, which ties the life of the
  // arrays to that of the C geom. There is no users count, since each geom gets its own set.
  py::array planes, points, polygons;
};

// Checks the hull data and converts it to the packed layouts dCreateConvex reads. Only after the
// polygon list has been walked in full are the arrays stored, so a malformed list raises before
// any geom exists.
std::shared_ptr<ConvexArrays> makeConvexArrays(py::object pl, py::object pt, py::object po) {
  auto c = std::make_shared<ConvexArrays>();
  py::array planes = numericArray(pl, "planes", "a (k, 4) array of numbers");
  if (planes.ndim() != 2 || planes.shape(1) != 4 || planes.shape(0) < 1)
    throw py::value_error("planes: expected a (k, 4) array with k >= 1, got an array of shape " +
                          shapeText(planes));
  py::array points = numericArray(pt, "points", "an (n, 3) array of numbers");
  checkRows(points, "points", "an (n, 3) array");
  py::array polys = numericArray(po, "polygons", "a 1-D array of integers");
  // As with mesh indices, floating-point values are refused so that the cast to uint32 cannot
  // truncate them.
  if (polys.dtype().kind() == 'f')
    throw py::type_error("polygons: expected a 1-D array of integers, got an array of dtype " +
                         std::string(py::str(polys.dtype())));
  if (polys.ndim() != 1)
    throw py::value_error("polygons: expected a 1-D array, got an array of shape " +
                          shapeText(polys));
  // Keeps four times the number of planes within an int, like the limit on rows in checkRows.
  if (planes.shape(0) > INT_MAX / 4) throw py::value_error("planes: too many rows");
  const int64_t faces = planes.shape(0), np = points.shape(0), len = polys.shape(0);
  {
    py::array wide = py::array_t<int64_t, py::array::forcecast>::ensure(polys);
    auto r = wide.unchecked<int64_t, 1>();
    // at is the position of the current face's point count. For two faces the list [3, 0, 1, 2, 3,
    // 0, 2, 3] is walked as: at = 0, count 3, indices 0 1 2; then at = 4, count 3, indices 0 2 3;
    // then at = 8. The number of planes fixes how many faces are expected.
    int64_t at = 0;
    for (int64_t f = 0; f < faces; ++f) {
      // Must come before the read of r(at), which has no bounds check of its own. It fires when
      // there are more planes than faces in the list.
      if (at >= len)
        throw py::value_error("polygons: face " + std::to_string(f) + " of " +
                              std::to_string(faces) + " is missing");
      const int64_t n = r(at);
      // len - at - 1 is the number of entries left after the count. With len = 4 and at = 0 that
      // is 3, so a count of 3 passes and 4 fails. Comparing this way round also avoids adding a
      // huge count to at, which could overflow.
      if (n < 3 || n > len - at - 1)
        throw py::value_error("polygons: face " + std::to_string(f) + " lists " +
                              std::to_string(n) + " points, which is fewer than 3 or more than remain");
      for (int64_t k = 1; k <= n; ++k)
        if (r(at + k) < 0 || r(at + k) >= np)
          throw py::value_error("polygons: point index " + std::to_string(r(at + k)) +
                                " of face " + std::to_string(f) + " is out of range for " +
                                std::to_string(np) + " points");
      // Steps over the count and its n indices to the next face's count.
      at += n + 1;
    }
  }
  // Conversion comes after the checks, which worked on 64-bit values, so the narrowing to uint32
  // cannot hide a negative or oversized index. Arrays that already have the right type and order
  // are kept as they are and read in place.
  c->planes = packed<float>(planes);
  c->points = packed<float>(points);
  c->polygons = packed<uint32_t>(polys);
  return c;
}

// Like adopt, for a geom that reads a shared record. The claim is stored in the geom's shape, and
// from there it follows the C geom: it is dropped when the geom is destroyed and handed to the
// space when the wrapper is collected first.
template <class G, class D>
std::shared_ptr<G> adoptWithData(dGeomID id, const std::shared_ptr<Space> &space,
                                 const std::shared_ptr<D> &data) {
  // Tested before the claim is made, so a failed creation does not touch the record's users count.
  if (id == nullptr) throw std::bad_alloc();
  auto use = std::make_shared<DataUse<D>>(data);
  auto g = adopt<G>(id, space);
  g->shape = std::move(use);
  return g;
}

bool placeable(dGeomID g) { return dGeomGetClass(g) != dClassPlane; }
// Used in place of g.h() by the properties that need a pose or a body. The handle is checked
// first, so a destroyed plane raises DestroyedError, and a live one raises TypeError instead of
// passing a plane to the library's placement functions.
dGeomID placeableHandle(const Geom &g) {
  dGeomID id = g.h();
  if (!placeable(id)) throw py::type_error("a plane has no position, rotation or body");
  return id;
}

// ---------------------------------------------------------------- joints

struct BallJoint : Joint {};
struct HingeJoint : Joint {};
struct SliderJoint : Joint {};
struct ContactJoint : Joint {};
struct UniversalJoint : Joint {};
struct Hinge2Joint : Joint {};
struct FixedJoint : Joint {};
struct NullJoint : Joint {};
struct AMotorJoint : Joint {};
struct LMotorJoint : Joint {};
struct Plane2DJoint : Joint {};
struct PRJoint : Joint {};
struct PUJoint : Joint {};
struct PistonJoint : Joint {};
struct DBallJoint : Joint {};
struct DHingeJoint : Joint {};
struct TransmissionJoint : Joint {};

// Wraps a new joint and registers it with its owner: the group if there is one, otherwise the
// world. Joint::~Joint removes it from the same map by the same rule, and JointGroup::empty uses
// the group's map to clear the handles of wrappers whose joints it frees. A joint listed in the
// wrong map would keep a dangling handle.
template <class J>
std::shared_ptr<J> adoptJoint(dJointID id, const std::shared_ptr<World> &w,
                              const std::shared_ptr<JointGroup> &g) {
  if (id == nullptr) throw std::bad_alloc();
  auto j = std::make_shared<J>();
  j->id = id;
  // Set for grouped joints as well. Joint::h() reads world->id on each use, which is how a wrapper
  // notices that its world has been destroyed.
  j->world = w;
  if (g) {
    j->group = g;
    g->joints[id] = j;
  } else {
    w->joints[id] = j;
  }
  return j;
}

using ParamSet = void (*)(dJointID, int, dScalar);
using ParamGet = dScalar (*)(dJointID, int);
struct ParamFns {
  ParamSet set;
  ParamGet get;
};
// Selects the parameter functions that belong to the joint's actual kind, so that set_param and
// get_param can be bound once on the base class. Kinds without an entry, such as contact and
// plane-2D joints, get a pair of nulls.
ParamFns paramFns(dJointID j) {
  switch (dJointGetType(j)) {
    case dJointKindBall: return {dJointSetBallParam, dJointGetBallParam};
    case dJointKindHinge: return {dJointSetHingeParam, dJointGetHingeParam};
    case dJointKindSlider: return {dJointSetSliderParam, dJointGetSliderParam};
    case dJointKindUniversal: return {dJointSetUniversalParam, dJointGetUniversalParam};
    case dJointKindHinge2: return {dJointSetHinge2Param, dJointGetHinge2Param};
    case dJointKindFixed: return {dJointSetFixedParam, dJointGetFixedParam};
    case dJointKindAMotor: return {dJointSetAMotorParam, dJointGetAMotorParam};
    case dJointKindLMotor: return {dJointSetLMotorParam, dJointGetLMotorParam};
    case dJointKindPR: return {dJointSetPRParam, dJointGetPRParam};
    case dJointKindPU: return {dJointSetPUParam, dJointGetPUParam};
    case dJointKindPiston: return {dJointSetPistonParam, dJointGetPistonParam};
    case dJointKindDBall: return {dJointSetDBallParam, dJointGetDBallParam};
    case dJointKindDHinge: return {dJointSetDHingeParam, dJointGetDHingeParam};
    case dJointKindTransmission: return {dJointSetTransmissionParam, dJointGetTransmissionParam};
    default: return {nullptr, nullptr};
  }
}
ParamFns paramFnsOrRaise(dJointID j) {
  ParamFns f = paramFns(j);
  // Testing set alone is enough because the table fills in both functions or neither.
  if (f.set == nullptr) throw py::type_error("this kind of joint has no parameters");
  return f;
}

// Vector property over a setter of three scalars and a getter into a dVec3.
template <class C>
void vecProp(C &cls, const char *name, void (*set)(dJointID, dScalar, dScalar, dScalar),
             void (*get)(dJointID, dVec3), const char *doc) {
  // Copies the name into the closure, where it labels errors about the value. The setter can
  // therefore be called long after name itself has gone.
  std::string what = name;
  cls.def_property(
      name,
      [get](Joint &j) {
        // Starts from zeros, so the result is defined even if the getter leaves a component
        // unwritten.
        dVec3 v = {0, 0, 0, 0};
        get(j.h(), v);
        return arr3(v);
      },
      [set, what](Joint &j, py::object o) {
        // The handle is read before the value is converted, so a destroyed joint raises
        // DestroyedError even if the value is bad as well. The body setters keep the same order.
        dJointID id = j.h();
        Vec3 v = vec3(o, what.c_str());
        set(id, v[0], v[1], v[2]);
      },
      doc);
}
// The read-only form, for quantities the library derives. Assigning to such a property raises
// AttributeError in Python.
template <class C>
void vecGet(C &cls, const char *name, void (*get)(dJointID, dVec3), const char *doc) {
  cls.def_property_readonly(
      name,
      [get](Joint &j) {
        dVec3 v = {0, 0, 0, 0};
        get(j.h(), v);
        return arr3(v);
      },
      doc);
}
template <class C>
void scalarGet(C &cls, const char *name, dScalar (*get)(dJointID), const char *doc) {
  cls.def_property_readonly(name, [get](Joint &j) { return get(j.h()); }, doc);
}
template <class C>
void scalarProp(C &cls, const char *name, void (*set)(dJointID, dScalar),
                dScalar (*get)(dJointID), const char *doc) {
  // The closures take the Joint base and not the concrete class. The function pointers still match
  // the joint's kind, because the property is registered only on the Python class of that kind.
  cls.def_property(
      name, [get](Joint &j) { return get(j.h()); },
      [set](Joint &j, float v) { set(j.h(), v); }, doc);
}

// ---------------------------------------------------------------- contacts

// The library's surface bits are an unnamed enum; Python needs a named one.
enum SurfaceModeBit : unsigned {
  // Each enumerator takes its value from the library's constant, so a mask built in Python can be
  // stored in Surface.mode without translation.
  SurfaceMu2 = dSurfaceMu2,
  SurfaceFDir1 = dSurfaceFDir1,
  SurfaceBounce = dSurfaceBounce,
  SurfaceSoftERP = dSurfaceSoftERP,
  SurfaceSoftCFM = dSurfaceSoftCFM,
  SurfaceMotion1 = dSurfaceMotion1,
  SurfaceMotion2 = dSurfaceMotion2,
  SurfaceMotionN = dSurfaceMotionN,
  SurfaceSlip1 = dSurfaceSlip1,
  SurfaceSlip2 = dSurfaceSlip2,
  SurfaceRolling = dSurfaceRolling,
  SurfaceFrictionApprox1 = dSurfaceFrictionApprox1,
  SurfaceFrictionApprox2 = dSurfaceFrictionApprox2,
  SurfaceFrictionApproxN = dSurfaceFrictionApproxN,
};

struct Surface {
  // Value-initialised, so each setting that Python does not give, such as the motion and slip
  // fields, starts at zero.
  dSurfaceParams p{};
};

struct ContactPoint {
  dContactPoint c{};
  // Shared references to the two geoms in the order they were passed to collide(), so a kept
  // contact keeps their wrappers alive too.
  std::shared_ptr<Geom> g1, g2;
};

// The near callback of the built-in pass: every contact of a pair becomes
// a contact joint in the group, attached to the pair's bodies.
struct BuiltinPass {
  // Carries the pass's inputs and its running count through the library's void pointer. It lives
  // on the stack of builtinContacts and borrows the handles and the surface, which is enough
  // because dSpaceCollide has finished with it by the time that function returns.
  dWorldID world;
  dJointGroupID group;
  const dSurfaceParams *surface;
  int max_contacts;
  int count;
};
void builtinNear(void *data, dGeomID a, dGeomID b) {
  BuiltinPass &st = *static_cast<BuiltinPass *>(data);
  dBodyID ba = dGeomGetBody(a), bb = dGeomGetBody(b);
  // A pair in which neither geom has a body is scenery against scenery: a joint between them would
  // have nothing to move. With one body present the pair is kept, and the other side stays null
  // for the static world.
  if (ba == nullptr && bb == nullptr) return;
  // 64 is the upper limit builtinContacts enforces on max_contacts. Raising that limit without
  // enlarging this array would let dCollide write past its end.
  dContactDesc desc[64];
  std::memset(desc, 0, sizeof desc);
  // The stride is the size of the whole contact description, although dCollide writes just the
  // geometric part. Contact i therefore lands directly in desc[i].geom, with room around it for
  // the surface filled in below, and no copying is needed.
  const int n = dCollide(a, b, st.max_contacts, &desc[0].geom, sizeof(dContactDesc));
  for (int i = 0; i < n; ++i) {
    desc[i].surface = *st.surface;
    dJointID j = dJointCreateContact(st.world, st.group, &desc[i]);
    if (j == nullptr) continue;
    // The joint gets no Python wrapper; the group owns it and frees it when emptied. It has to be
    // attached here, before the world is stepped, to act on the pair's bodies.
    dJointAttach(j, ba, bb);
  }
  st.count += n;
}

// Shared by World.step_contacts and Space.collide_contacts. Joints are added to whatever the group
// already holds, so a caller that runs this each frame must empty the group after stepping;
// step_contacts does so itself.
int builtinContacts(World &w, Space &s, JointGroup &g, const Surface &surf, int max_contacts) {
  if (max_contacts < 1 || max_contacts > 64)
    throw py::value_error("max_contacts must be between 1 and 64");
  // Stops a Python near callback from starting this pass on the space that is calling it.
  if (s.colliding) throw std::logic_error("the space is already colliding");
  // Both handles are resolved here, so a destroyed world or group raises before the space is
  // walked and before any joint is made.
  BuiltinPass st{w.h(), g.h(), &surf.p, max_contacts, 0};
  dSpaceCollide(s.h(), &st, builtinNear);
  return st.count;
}

struct PythonPass {
  std::shared_ptr<Space> space;
  // A borrowed handle without its own reference. The collide binding holds the function object for
  // the whole pass.
  py::handle callback;
  bool failed;
};
// Passes one candidate pair to Python. It is called from inside the library's C code, so Python
// errors and standard exceptions are caught and recorded here, and collide raises them after
// dSpaceCollide has returned. Letting them unwind through the library could leave its walk half
// done and the space's colliding flag set.
void pythonNear(void *data, dGeomID a, dGeomID b) {
  PythonPass &st = *static_cast<PythonPass *>(data);
  if (st.failed) return;  // the first exception ends the pass
  try {
    auto ga = wrapMember(st.space, a);
    auto gb = wrapMember(st.space, b);
    st.callback(ga, gb);
  } catch (py::error_already_set &e) {
    // Puts the error back as the interpreter's pending one, with its type and traceback, where
    // collide picks it up. Once failed is set, the remaining pairs return at once and cannot
    // overwrite it.
    e.restore();
    st.failed = true;
  } catch (...) {
    // A C++ exception from a conversion: report it as a Python one.
    try {
      // Rethrown so that the inner handler can see its type and take the message; a bare catch-all
      // gives no access to the exception.
      throw;
    } catch (const std::exception &e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    st.failed = true;
  }
}

// All checks come before dJointAttach, so a refused call leaves the joint attached as it was.
void attachJoint(Joint &j, const std::shared_ptr<Body> &b1, const std::shared_ptr<Body> &b2) {
  dJointID id = j.h();
  // None becomes a null handle for the static world. A destroyed body raises from h() instead of
  // being taken for None.
  dBodyID i1 = b1 ? b1->h() : nullptr, i2 = b2 ? b2->h() : nullptr;
  // Compares the wrappers' world pointers. There is one World wrapper per C world, so pointer
  // equality is the same as being in the same world.
  if ((b1 && b1->world != j.world) || (b2 && b2->world != j.world))
    throw py::value_error("a joint attaches only bodies of its own world");
  // The null test lets both sides be None, which would otherwise count as the same body twice.
  if (i1 != nullptr && i1 == i2) throw py::value_error("a joint cannot attach a body to itself");
  dJointAttach(id, i1, i2);
}

}  // namespace

}  // namespace zelpy

using namespace zelpy;

// Registration order matters below: a base class must be registered before the classes that name
// it as their base, or importing the module fails.
PYBIND11_MODULE(_minizel, m) {
  m.doc() =
      "miniZEL: articulated rigid bodies and collision detection.\n\n"
      "Worlds own bodies and joints, spaces own geoms, joint groups own the\n"
      "joints made in them. Python wrappers keep their owners alive, and a\n"
      "wrapper whose object was destroyed raises DestroyedError.";

  // The library has to be started before any object is created. A matching close would first need
  // all objects to be destroyed, and wrappers may live until the interpreter exits.
  dInitZEL();

  // Static because the translator below is a captureless function and needs a way to reach it. Its
  // base is RuntimeError, so Python code that catches RuntimeError also catches this.
  static py::exception<DestroyedError> destroyed(m, "DestroyedError", PyExc_RuntimeError);
  // Without this, pybind11 would report DestroyedError as a plain RuntimeError. Other exception
  // types pass through the rethrow uncaught and go on to the next translator: std::bad_alloc
  // becomes MemoryError and std::invalid_argument becomes ValueError.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const DestroyedError &e) {
      PyErr_SetString(destroyed.ptr(), e.what());
    }
  });

  // ------------------------------------------------------------ enums
  py::enum_<dJointParam>(m, "Param", py::arithmetic(), "Joint parameter codes; add Param.Group2 or Param.Group3 for further axes.")
      .value("LowStop", dJointParamLowStop)
      .value("HighStop", dJointParamHighStop)
      .value("Vel", dJointParamVel)
      .value("FMax", dJointParamFMax)
      .value("FudgeFactor", dJointParamFudgeFactor)
      .value("Bounce", dJointParamBounce)
      .value("CFM", dJointParamCFM)
      .value("StopERP", dJointParamStopERP)
      .value("StopCFM", dJointParamStopCFM)
      .value("SuspensionERP", dJointParamSuspensionERP)
      .value("SuspensionCFM", dJointParamSuspensionCFM)
      .value("ERP", dJointParamERP)
      .value("Group2", dJointParamGroup2)
      .value("Group3", dJointParamGroup3);

  // The arithmetic tag enables operators such as SurfaceMode.Bounce | SurfaceMode.Mu2. The result
  // is an integer, which is why Surface takes and returns its mode as int.
  py::enum_<SurfaceModeBit>(m, "SurfaceMode", py::arithmetic(), "Bits of Surface.mode.")
      .value("Mu2", SurfaceMu2)
      .value("FDir1", SurfaceFDir1)
      .value("Bounce", SurfaceBounce)
      .value("SoftERP", SurfaceSoftERP)
      .value("SoftCFM", SurfaceSoftCFM)
      .value("Motion1", SurfaceMotion1)
      .value("Motion2", SurfaceMotion2)
      .value("MotionN", SurfaceMotionN)
      .value("Slip1", SurfaceSlip1)
      .value("Slip2", SurfaceSlip2)
      .value("Rolling", SurfaceRolling)
      .value("FrictionApprox1", SurfaceFrictionApprox1)
      .value("FrictionApprox2", SurfaceFrictionApprox2)
      .value("FrictionApproxN", SurfaceFrictionApproxN);
  m.attr("INFINITY") = py::float_(dInfinity);

  // ------------------------------------------------------------ Mass
  py::class_<dMass>(m, "Mass", "Mass, centre of mass and inertia of a body, in its frame.")
      .def(py::init([] {
             dMass ms;
             // A local dMass starts with undefined contents, so it is zeroed before it is
             // returned. The other factories rely on their dMassSet call to fill the record.
             dMassSetZero(&ms);
             return ms;
           }),
           "A zero mass.")
      .def_static(
          "sphere",
          [](float density, float radius) {
            checkPositive(radius, "radius");
            dMass ms;
            dMassSetSphere(&ms, density, radius);
            return ms;
          },
          py::arg("density"), py::arg("radius"), "A solid sphere of the given density.")
      .def_static(
          "sphere_total",
          [](float total, float radius) {
            checkPositive(radius, "radius");
            dMass ms;
            dMassSetSphereTotal(&ms, total, radius);
            return ms;
          },
          py::arg("mass"), py::arg("radius"), "A solid sphere of the given total mass.")
      .def_static(
          "box",
          [](float density, py::object lengths) {
            Vec3 l = vec3(lengths, "lengths");
            // Checks each side, so one zero or negative length is enough to refuse the box. A Box
            // geom, by contrast, accepts zero lengths.
            for (float v : l) checkPositive(v, "box lengths");
            dMass ms;
            dMassSetBox(&ms, density, l[0], l[1], l[2]);
            return ms;
          },
          py::arg("density"), py::arg("lengths"), "A solid box of the given density.")
      .def_static(
          "box_total",
          [](float total, py::object lengths) {
            Vec3 l = vec3(lengths, "lengths");
            for (float v : l) checkPositive(v, "box lengths");
            dMass ms;
            dMassSetBoxTotal(&ms, total, l[0], l[1], l[2]);
            return ms;
          },
          py::arg("mass"), py::arg("lengths"), "A solid box of the given total mass.")
      .def_static(
          "capsule",
          [](float density, int direction, float radius, float length) {
            // Axes are numbered from 1 here, unlike the motor joints further down, whose axis
            // index starts at 0.
            if (direction < 1 || direction > 3) throw py::value_error("direction must be 1, 2 or 3");
            dMass ms;
            dMassSetCapsule(&ms, density, direction, radius, length);
            return ms;
          },
          py::arg("density"), py::arg("direction"), py::arg("radius"), py::arg("length"),
          "A capsule along axis `direction` (1 x, 2 y, 3 z).")
      .def_static(
          "cylinder",
          [](float density, int direction, float radius, float length) {
            if (direction < 1 || direction > 3) throw py::value_error("direction must be 1, 2 or 3");
            dMass ms;
            dMassSetCylinder(&ms, density, direction, radius, length);
            return ms;
          },
          py::arg("density"), py::arg("direction"), py::arg("radius"), py::arg("length"),
          "A solid cylinder along axis `direction` (1 x, 2 y, 3 z).")
      .def_readwrite("mass", &dMass::mass, "Total mass.")
      .def_property(
          "com", [](const dMass &ms) { return arr3(ms.com); },
          [](dMass &ms, py::object o) {
            // Converted into a temporary first, so a bad value raises and leaves the old centre of
            // mass intact.
            Vec3 v = vec3(o, "com");
            ms.com[0] = v[0], ms.com[1] = v[1], ms.com[2] = v[2];
          },
          "Centre of mass in the body frame.")
      .def_property(
          "inertia", [](const dMass &ms) { return arrMat3(ms.I); },
          [](dMass &ms, py::object o) { mat3(o, "inertia", ms.I); },
          "Inertia tensor about the reference point, 3x3.")
      .def("adjust", [](dMass &ms, float total) { dMassAdjust(&ms, total); }, py::arg("mass"),
           "Scale to the given total mass.")
      .def(
          "translate",
          [](dMass &ms, py::object o) {
            Vec3 v = vec3(o, "offset");
            dMassTranslate(&ms, v[0], v[1], v[2]);
          },
          py::arg("offset"), "Move the mass by an offset in the body frame.")
      .def(
          "rotate",
          [](dMass &ms, py::object o) {
            dMat3 R;
            // Fills all twelve scalars of R, padding included, which is why it can be declared
            // without an initialiser.
            mat3(o, "rotation", R);
            dMassRotate(&ms, R);
          },
          py::arg("rotation"), "Rotate the mass by a 3x3 rotation.")
      .def("add", [](dMass &a, const dMass &b) { dMassAdd(&a, &b); }, py::arg("other"),
           "Add another mass to this one.")
      .def("check", [](const dMass &ms) { return dMassCheck(&ms) != 0; },
           "True when the record is a valid mass.")
      .def("__repr__", [](const dMass &ms) {
        return "Mass(mass=" + std::to_string(ms.mass) + ")";
      });

  // ------------------------------------------------------------ World
  py::class_<World, std::shared_ptr<World>> world(
      m, "World", "A world of rigid bodies and joints. It owns them: a body or joint keeps its world alive.");
  world.def(py::init([] {
             // The registry entry is added here and not in World's constructor, because a weak
             // reference needs the shared pointer, which does not exist until make_shared returns.
             // Geom.body later uses it to get from a C body to its world's wrapper; World::destroy
             // removes the entry.
             auto w = std::make_shared<World>();
             worldRegistry()[w->id] = w;
             return w;
           }))
      .def("destroy", &World::destroy,
           "Destroy the world, its bodies and its joints now; their wrappers raise afterwards.")
      .def_property_readonly("alive", [](const World &w) { return w.id != nullptr; })
      .def_property(
          "gravity",
          [](World &w) {
            dVec3 g;
            dWorldGetGravity(w.h(), g);
            return arr3(g);
          },
          [](World &w, py::object o) {
            dWorldID id = w.h();
            Vec3 v = vec3(o, "gravity");
            dWorldSetGravity(id, v[0], v[1], v[2]);
          },
          "Gravity, m/s^2.")
      .def_property(
          "erp", [](World &w) { return dWorldGetERP(w.h()); },
          [](World &w, float v) { dWorldSetERP(w.h(), v); }, "Global error reduction parameter.")
      .def_property(
          "cfm", [](World &w) { return dWorldGetCFM(w.h()); },
          [](World &w, float v) { dWorldSetCFM(w.h(), v); }, "Global constraint force mixing.")
      .def_property(
          "quick_step_iterations", [](World &w) { return dWorldGetQuickStepNumIterations(w.h()); },
          [](World &w, int v) {
            // Refused here so that the iterative stepper is never told through this property to
            // run zero or a negative number of sweeps.
            if (v < 1) throw py::value_error("quick_step_iterations must be at least 1");
            dWorldSetQuickStepNumIterations(w.h(), v);
          },
          "Iterations of the iterative stepper.")
      .def_property(
          "quick_step_w", [](World &w) { return dWorldGetQuickStepW(w.h()); },
          [](World &w, float v) { dWorldSetQuickStepW(w.h(), v); }, "Over-relaxation of the iterative stepper.")
      .def_property(
          "contact_max_correcting_vel",
          [](World &w) { return dWorldGetContactMaxCorrectingVel(w.h()); },
          [](World &w, float v) { dWorldSetContactMaxCorrectingVel(w.h(), v); })
      .def_property(
          "contact_surface_layer", [](World &w) { return dWorldGetContactSurfaceLayer(w.h()); },
          [](World &w, float v) { dWorldSetContactSurfaceLayer(w.h(), v); })
      .def_property(
          "auto_disable", [](World &w) { return dWorldGetAutoDisableFlag(w.h()) != 0; },
          [](World &w, bool v) { dWorldSetAutoDisableFlag(w.h(), v); },
          "Default auto-disable flag of new bodies.")
      .def_property(
          "random_seed", [](World &w) { return dWorldGetRandomSeed(w.h()); },
          [](World &w, uint32_t seed) { dWorldSetRandomSeed(w.h(), seed); },
          "Seed of the world's own generator (setting one gives the world its own,\n"
          "so its iterative steps depend on nothing outside it).")
      .def_property(
          "own_random", [](World &w) { return dWorldGetOwnRandomFlag(w.h()) != 0; },
          [](World &w, bool on) { dWorldSetOwnRandomFlag(w.h(), on); })
      .def_property(
          "linear_damping", [](World &w) { return dWorldGetLinearDamping(w.h()); },
          [](World &w, float v) { dWorldSetLinearDamping(w.h(), v); })
      .def_property(
          "angular_damping", [](World &w) { return dWorldGetAngularDamping(w.h()); },
          [](World &w, float v) { dWorldSetAngularDamping(w.h(), v); })
      .def(
          "step",
          [](World &w, float dt) {
            // A zero, negative, infinite or NaN step is refused before the world is touched.
            checkPositive(dt, "step size");
            // The stepper reports failure by returning zero, which reaches Python as MemoryError.
            if (!dWorldStep(w.h(), dt)) throw std::bad_alloc();
          },
          py::arg("dt"), "Advance by dt seconds with the exact stepper.")
      .def(
          "quick_step",
          [](World &w, float dt) {
            checkPositive(dt, "step size");
            if (!dWorldQuickStep(w.h(), dt)) throw std::bad_alloc();
          },
          py::arg("dt"), "Advance by dt seconds with the iterative stepper.")
      .def(
          "step_contacts",
          [](World &w, Space &s, JointGroup &g, const Surface &surf, float dt, int max_contacts,
             bool quick) {
            // Checked before contacts are made: a bad dt then leaves the group as it was, instead
            // of filled with joints for a step that does not happen.
            checkPositive(dt, "step size");
            // Contacts must be found and attached before the step, since the joints are what keeps
            // the bodies apart during it. They describe the poses at the start of the frame and
            // are out of date once the step has moved the bodies.
            int n = builtinContacts(w, s, g, surf, max_contacts);
            int ok = quick ? dWorldQuickStep(w.h(), dt) : dWorldStep(w.h(), dt);
            // Emptied whether or not the step succeeded, so contacts of this frame cannot act in
            // the next. It destroys every joint in the group, including any made in it by other
            // means, so the group should be kept for contacts alone.
            g.empty();
            if (!ok) throw std::bad_alloc();
            return n;
          },
          py::arg("space"), py::arg("group"), py::arg("surface"), py::arg("dt"),
          py::arg("max_contacts") = 4, py::arg("quick") = true,
          "One frame in C++: collide the space, make a contact joint in `group` from\n"
          "`surface` for every contact (pairs where neither geom has a body are\n"
          "skipped), step, and empty the group. Returns the number of contacts.");

  // ------------------------------------------------------------ Body
  py::class_<Body, std::shared_ptr<Body>>(m, "Body", "A rigid body. Keeps its world alive.")
      .def(py::init([](std::shared_ptr<World> w) {
             // w->h() raises for a destroyed world before anything is created. wrapBody then
             // registers the new wrapper, so later lookups, for instance through Joint.bodies,
             // return this same object.
             dBodyID id = dBodyCreate(w->h());
             if (id == nullptr) throw std::bad_alloc();
             return wrapBody(w, id);
           }),
           py::arg("world"), "A new body in `world`: mass 1, unit inertia, at the origin.")
      .def("destroy", &Body::destroy,
           "Destroy the body now; its joints and geoms are detached.")
      .def_property_readonly("alive", [](const Body &b) {
        // Both tests are needed. Destroying a world clears its own handle but does not visit the
        // body wrappers, so such a body still has a non-null id although the C body is gone.
        return b.id != nullptr && b.world->id != nullptr;
      })
      .def_property_readonly("world", [](const Body &b) { return b.world; })
      .def_property(
          "position", bodyVec3Getter(dBodyGetPosition), bodyVec3Setter(dBodySetPosition, "position"),
          "Position of the body's reference point, world frame (a copy).")
      .def_property(
          "rotation", [](Body &b) { return arrMat3(dBodyGetRotation(b.h())); },
          [](Body &b, py::object o) {
            dBodyID id = b.h();
            dMat3 R;
            // mat3 throws on a wrong shape, so the body's rotation is not touched unless all nine
            // numbers were read.
            mat3(o, "rotation", R);
            dBodySetRotation(id, R);
          },
          "3x3 rotation, body to world (a copy).")
      .def_property(
          "quaternion", [](Body &b) { return arr4(dBodyGetQuaternion(b.h())); },
          [](Body &b, py::object o) {
            dBodyID id = b.h();
            auto q = vecN<4>(o, "quaternion");
            // Copied in order, so the scalar part w comes first in Python as well. Code that keeps
            // quaternions as (x, y, z, w) must reorder them.
            dQuat qq = {q[0], q[1], q[2], q[3]};
            dBodySetQuaternion(id, qq);
          },
          "Orientation as (w, x, y, z).")
      .def_property(
          "linear_vel", bodyVec3Getter(dBodyGetLinearVel), bodyVec3Setter(dBodySetLinearVel, "linear_vel"))
      .def_property(
          "angular_vel", bodyVec3Getter(dBodyGetAngularVel), bodyVec3Setter(dBodySetAngularVel, "angular_vel"))
      .def_property(
          "force", bodyVec3Getter(dBodyGetForce), bodyVec3Setter(dBodySetForce, "force"),
          "Force accumulated for the next step.")
      .def_property(
          "torque", bodyVec3Getter(dBodyGetTorque), bodyVec3Setter(dBodySetTorque, "torque"))
      .def_property(
          "mass",
          [](Body &b) {
            // Returns a copy, so b.mass.mass = 2 changes a temporary and leaves the body as it
            // was. To change the body, take the record, edit it and assign it back.
            dMass ms;
            dBodyGetMass(b.h(), &ms);
            return ms;
          },
          [](Body &b, const dMass &ms) {
            dBodyID id = b.h();
            // Mass fields can be set freely from Python, so the record may have become
            // inconsistent. It is checked here, on the way into the body, and a refused record
            // leaves the old mass in place.
            if (!dMassCheck(&ms)) throw py::value_error("mass: not a valid mass record");
            dBodySetMass(id, &ms);
          },
          "Mass properties (a copy; assign to change).")
      .def(
          "add_force",
          [](Body &b, py::object f) {
            dBodyID id = b.h();
            Vec3 v = vec3(f, "force");
            dBodyAddForce(id, v[0], v[1], v[2]);
          },
          py::arg("force"), "Add a force at the centre of mass, world frame.")
      .def(
          "add_torque",
          [](Body &b, py::object t) {
            dBodyID id = b.h();
            Vec3 v = vec3(t, "torque");
            dBodyAddTorque(id, v[0], v[1], v[2]);
          },
          py::arg("torque"))
      .def(
          "add_rel_force",
          [](Body &b, py::object f) {
            dBodyID id = b.h();
            Vec3 v = vec3(f, "force");
            dBodyAddRelForce(id, v[0], v[1], v[2]);
          },
          py::arg("force"), "Add a force given in the body frame.")
      .def(
          "add_force_at_pos",
          [](Body &b, py::object f, py::object p) {
            dBodyID id = b.h();
            // Both vectors are converted before the library is called, so a bad position does not
            // leave a force applied.
            Vec3 v = vec3(f, "force"), q = vec3(p, "position");
            dBodyAddForceAtPos(id, v[0], v[1], v[2], q[0], q[1], q[2]);
          },
          py::arg("force"), py::arg("position"), "Add a world force at a world point.")
      .def(
          "point_vel",
          [](Body &b, py::object p) {
            dBodyID id = b.h();
            Vec3 q = vec3(p, "point");
            dVec3 out;
            dBodyGetPointVel(id, q[0], q[1], q[2], out);
            return arr3(out);
          },
          py::arg("point"), "Velocity of a world point moving with the body.")
      .def_property(
          "enabled", [](Body &b) { return dBodyIsEnabled(b.h()) != 0; },
          [](Body &b, bool on) {
            dBodyID id = b.h();
            if (on) dBodyEnable(id);
            else dBodyDisable(id);
          })
      .def_property(
          "gravity_mode", [](Body &b) { return dBodyGetGravityMode(b.h()) != 0; },
          [](Body &b, bool on) { dBodySetGravityMode(b.h(), on); },
          "Whether world gravity acts on the body.")
      .def_property(
          "kinematic", [](Body &b) { return dBodyIsKinematic(b.h()) != 0; },
          [](Body &b, bool on) {
            dBodyID id = b.h();
            if (on) dBodySetKinematic(id);
            else dBodySetDynamic(id);
          })
      .def_property(
          "auto_disable", [](Body &b) { return dBodyGetAutoDisableFlag(b.h()) != 0; },
          [](Body &b, bool on) { dBodySetAutoDisableFlag(b.h(), on); })
      .def_property_readonly("num_joints", [](Body &b) { return dBodyGetNumJoints(b.h()); });

  // ------------------------------------------------------------ JointGroup
  py::class_<JointGroup, std::shared_ptr<JointGroup>>(
      m, "JointGroup", "Owns the joints made in it and destroys them when emptied.")
      .def(py::init<>())
      .def("empty", &JointGroup::empty, "Destroy every joint of the group.")
      .def("destroy", &JointGroup::destroy)
      .def_property_readonly("alive", [](const JointGroup &g) { return g.id != nullptr; });

  // ------------------------------------------------------------ Joint
  py::class_<Joint, std::shared_ptr<Joint>> joint(
      m, "Joint", "A joint between two bodies (or a body and the static world).");
  joint
      .def("attach", &attachJoint, py::arg("body1").none(true), py::arg("body2").none(true),
           "Attach to two bodies; None stands for the static world.")
      .def("destroy", &Joint::destroy,
           "Destroy the joint now (a joint in a group goes when the group is emptied).")
      .def_property_readonly("alive", [](const Joint &j) {
        // As for bodies, the world's handle must be tested too: when a world is destroyed the
        // wrappers of its joints keep their ids.
        return j.id != nullptr && j.world->id != nullptr;
      })
      .def_property_readonly("world", [](const Joint &j) { return j.world; })
      .def_property_readonly("kind", [](Joint &j) { return (int)dJointGetType(j.h()); })
      .def_property_readonly(
          "bodies",
          [](Joint &j) {
            dJointID id = j.h();
            // wrapBody returns the existing Python object when there is one, so joint.bodies[0] is
            // the body that was passed to attach. A body whose wrapper was collected gets a new
            // one.
            return py::make_tuple(wrapBody(j.world, dJointGetBody(id, 0)),
                                  wrapBody(j.world, dJointGetBody(id, 1)));
          },
          "The two attached bodies, None for the static world.")
      .def_property(
          "enabled", [](Joint &j) { return dJointIsEnabled(j.h()) != 0; },
          [](Joint &j, bool on) {
            dJointID id = j.h();
            if (on) dJointEnable(id);
            else dJointDisable(id);
          })
      .def(
          "set_param",
          [](Joint &j, int p, float v) {
            dJointID id = j.h();
            // The code p is passed on as it is; only the kind of joint is checked here. Parameters
            // of a further axis use the sum of codes, such as Param.FMax + Param.Group2.
            paramFnsOrRaise(id).set(id, p, v);
          },
          py::arg("param"), py::arg("value"), "Set a Param of this joint.")
      .def(
          "get_param",
          [](Joint &j, int p) {
            dJointID id = j.h();
            return paramFnsOrRaise(id).get(id, p);
          },
          py::arg("param"));
  // Pairs a Python attribute name with a parameter code for the loop below, which gives the common
  // first-axis parameters names of their own: hinge.lo_stop = -1 does the same as set_param with
  // Param.LowStop.
  struct NamedParam {
    const char *name;
    int code;
  };
  static const NamedParam named[] = {
      {"lo_stop", dJointParamLowStop}, {"hi_stop", dJointParamHighStop},
      {"vel", dJointParamVel},         {"fmax", dJointParamFMax},
      {"bounce", dJointParamBounce},   {"cfm", dJointParamCFM},
      {"stop_erp", dJointParamStopERP}, {"stop_cfm", dJointParamStopCFM}};
  for (const NamedParam &np : named) {
    // Copied so that each pair of closures captures its own code by value. The properties go on
    // the base class, so each joint kind has them; a kind without parameters raises TypeError when
    // one is used.
    const int code = np.code;
    joint.def_property(
        np.name,
        [code](Joint &j) {
          dJointID id = j.h();
          return paramFnsOrRaise(id).get(id, code);
        },
        [code](Joint &j, float v) {
          dJointID id = j.h();
          paramFnsOrRaise(id).set(id, code, v);
        },
        "Joint parameter of the first axis (see Param).");
  }

// Declares a local variable named PyName holding the class binding and uses the same word as the
// Python class name, so the lines after each use can add properties to that variable. The
// constructor reads the world's and group's handles first, so a destroyed owner raises before the
// joint is created, and adoptJoint then registers it with the group or the world.
#define ZELPY_JOINT(Cls, PyName, Create, Doc)                                            \
  py::class_<Cls, Joint, std::shared_ptr<Cls>> PyName(m, #PyName, Doc);                   \
  PyName.def(py::init([](std::shared_ptr<World> w, std::shared_ptr<JointGroup> g) {       \
               return adoptJoint<Cls>(Create(w->h(), g ? g->h() : nullptr), w, g);       \
             }),                                                                          \
             py::arg("world"), py::arg("group") = nullptr,                                \
             "A new joint in `world`, owned by `group` when one is given.");

  // Each macro use is followed by the properties of that kind. Their getters and setters must
  // belong to the same kind, because vecProp and scalarGet take any function with the right
  // signature and cannot notice a mix-up.
  ZELPY_JOINT(BallJoint, Ball, dJointCreateBall, "Ball and socket.")
  vecProp(Ball, "anchor", dJointSetBallAnchor, dJointGetBallAnchor, "Anchor, world frame.");
  vecGet(Ball, "anchor2", dJointGetBallAnchor2, "Anchor as seen by body 2.");

  ZELPY_JOINT(HingeJoint, Hinge, dJointCreateHinge, "Rotation about one axis.")
  vecProp(Hinge, "anchor", dJointSetHingeAnchor, dJointGetHingeAnchor, "Anchor, world frame.");
  vecGet(Hinge, "anchor2", dJointGetHingeAnchor2, "Anchor as seen by body 2.");
  vecProp(Hinge, "axis", dJointSetHingeAxis, dJointGetHingeAxis, "Axis, world frame.");
  scalarGet(Hinge, "angle", dJointGetHingeAngle, "Angle about the axis, radians.");
  scalarGet(Hinge, "angle_rate", dJointGetHingeAngleRate, "Angular speed about the axis.");
  Hinge.def("add_torque", [](Joint &j, float t) { dJointAddHingeTorque(j.h(), t); }, py::arg("torque"));

  ZELPY_JOINT(SliderJoint, Slider, dJointCreateSlider, "Translation along one axis.")
  vecProp(Slider, "axis", dJointSetSliderAxis, dJointGetSliderAxis, "Axis, world frame.");
  scalarGet(Slider, "position", dJointGetSliderPosition, "Offset along the axis.");
  scalarGet(Slider, "position_rate", dJointGetSliderPositionRate, "Speed along the axis.");
  Slider.def("add_force", [](Joint &j, float f) { dJointAddSliderForce(j.h(), f); }, py::arg("force"));

  // Declared here with the other joints but given its constructor further down, once Surface and
  // ContactPoint, which it takes as arguments, have been registered. The macro does not fit
  // because this constructor needs more than a world and a group.
  py::class_<ContactJoint, Joint, std::shared_ptr<ContactJoint>> Contact(
      m, "Contact", "A contact joint made from a contact point and a surface.");

  ZELPY_JOINT(UniversalJoint, Universal, dJointCreateUniversal, "Two perpendicular hinge axes.")
  vecProp(Universal, "anchor", dJointSetUniversalAnchor, dJointGetUniversalAnchor, "");
  vecProp(Universal, "axis1", dJointSetUniversalAxis1, dJointGetUniversalAxis1, "");
  vecProp(Universal, "axis2", dJointSetUniversalAxis2, dJointGetUniversalAxis2, "");
  scalarGet(Universal, "angle1", dJointGetUniversalAngle1, "");
  scalarGet(Universal, "angle2", dJointGetUniversalAngle2, "");

  ZELPY_JOINT(Hinge2Joint, Hinge2, dJointCreateHinge2, "Steering and wheel axes, with suspension.")
  vecProp(Hinge2, "anchor", dJointSetHinge2Anchor, dJointGetHinge2Anchor, "");
  vecProp(Hinge2, "axis1", dJointSetHinge2Axis1, dJointGetHinge2Axis1, "");
  vecProp(Hinge2, "axis2", dJointSetHinge2Axis2, dJointGetHinge2Axis2, "");
  scalarGet(Hinge2, "angle1", dJointGetHinge2Angle1, "");
  scalarGet(Hinge2, "angle1_rate", dJointGetHinge2Angle1Rate, "");
  scalarGet(Hinge2, "angle2_rate", dJointGetHinge2Angle2Rate, "");

  ZELPY_JOINT(FixedJoint, Fixed, dJointCreateFixed, "Holds two bodies in their present relative pose.")
  Fixed.def("set", [](Joint &j) { dJointSetFixed(j.h()); },
            "Fix the present relative pose (call after attach).");

  ZELPY_JOINT(NullJoint, Null, dJointCreateNull, "A joint that constrains nothing.")

  ZELPY_JOINT(AMotorJoint, AMotor, dJointCreateAMotor, "Angular motor.")
  AMotor
      .def_property(
          "mode", [](Joint &j) { return dJointGetAMotorMode(j.h()); },
          [](Joint &j, int v) { dJointSetAMotorMode(j.h(), v); })
      .def_property(
          "num_axes", [](Joint &j) { return dJointGetAMotorNumAxes(j.h()); },
          [](Joint &j, int v) {
            // A motor has up to three axes. The count is checked here, while set_axis and angle
            // check the index, so the two agree on 0 to 2 as valid indices.
            if (v < 0 || v > 3) throw py::value_error("num_axes must be 0 to 3");
            dJointSetAMotorNumAxes(j.h(), v);
          })
      .def(
          "set_axis",
          [](Joint &j, int anum, int rel, py::object o) {
            dJointID id = j.h();
            // Checked against the fixed limit of three axes, not against num_axes, so axes may be
            // set before or after the count.
            if (anum < 0 || anum > 2) throw py::value_error("axis index must be 0, 1 or 2");
            if (rel < 0 || rel > 2) throw py::value_error("rel must be 0, 1 or 2");
            Vec3 v = vec3(o, "axis");
            dJointSetAMotorAxis(id, anum, rel, v[0], v[1], v[2]);
          },
          py::arg("index"), py::arg("rel"), py::arg("axis"))
      .def(
          "angle",
          [](Joint &j, int anum) {
            dJointID id = j.h();
            // An index outside 0 to 2 raises ValueError here and is not handed to the library.
            if (anum < 0 || anum > 2) throw py::value_error("axis index must be 0, 1 or 2");
            return dJointGetAMotorAngle(id, anum);
          },
          py::arg("index"));

  ZELPY_JOINT(LMotorJoint, LMotor, dJointCreateLMotor, "Linear motor.")
  LMotor
      .def_property(
          "num_axes", [](Joint &j) { return dJointGetLMotorNumAxes(j.h()); },
          [](Joint &j, int v) {
            // Same limits as for the angular motor: up to three axes, indexed from 0.
            if (v < 0 || v > 3) throw py::value_error("num_axes must be 0 to 3");
            dJointSetLMotorNumAxes(j.h(), v);
          })
      .def(
          "set_axis",
          [](Joint &j, int anum, int rel, py::object o) {
            dJointID id = j.h();
            if (anum < 0 || anum > 2) throw py::value_error("axis index must be 0, 1 or 2");
            if (rel < 0 || rel > 2) throw py::value_error("rel must be 0, 1 or 2");
            Vec3 v = vec3(o, "axis");
            dJointSetLMotorAxis(id, anum, rel, v[0], v[1], v[2]);
          },
          py::arg("index"), py::arg("rel"), py::arg("axis"));

  // This kind has no entry in paramFns, since it has three separate parameter sets. The common
  // set_param therefore raises TypeError on it, and the three methods below take its place.
  ZELPY_JOINT(Plane2DJoint, Plane2D, dJointCreatePlane2D, "Keeps body 1 in the plane z = 0.")
  Plane2D
      .def("set_x_param", [](Joint &j, int p, float v) { dJointSetPlane2DXParam(j.h(), p, v); })
      .def("set_y_param", [](Joint &j, int p, float v) { dJointSetPlane2DYParam(j.h(), p, v); })
      .def("set_angle_param",
           [](Joint &j, int p, float v) { dJointSetPlane2DAngleParam(j.h(), p, v); });

  ZELPY_JOINT(PRJoint, PR, dJointCreatePR, "Prismatic then rotoide.")
  vecProp(PR, "anchor", dJointSetPRAnchor, dJointGetPRAnchor, "");
  vecProp(PR, "axis1", dJointSetPRAxis1, dJointGetPRAxis1, "Prismatic axis.");
  vecProp(PR, "axis2", dJointSetPRAxis2, dJointGetPRAxis2, "Rotoide axis.");
  scalarGet(PR, "position", dJointGetPRPosition, "");
  scalarGet(PR, "angle", dJointGetPRAngle, "");

  ZELPY_JOINT(PUJoint, PU, dJointCreatePU, "Prismatic then universal.")
  vecProp(PU, "anchor", dJointSetPUAnchor, dJointGetPUAnchor, "");
  vecProp(PU, "axis1", dJointSetPUAxis1, dJointGetPUAxis1, "");
  vecProp(PU, "axis2", dJointSetPUAxis2, dJointGetPUAxis2, "");
  vecProp(PU, "axis_p", dJointSetPUAxisP, dJointGetPUAxisP, "Prismatic axis.");
  scalarGet(PU, "position", dJointGetPUPosition, "");
  scalarGet(PU, "angle1", dJointGetPUAngle1, "");
  scalarGet(PU, "angle2", dJointGetPUAngle2, "");

  ZELPY_JOINT(PistonJoint, Piston, dJointCreatePiston, "Slides along and turns about one axis.")
  vecProp(Piston, "anchor", dJointSetPistonAnchor, dJointGetPistonAnchor, "");
  vecProp(Piston, "axis", dJointSetPistonAxis, dJointGetPistonAxis, "");
  scalarGet(Piston, "position", dJointGetPistonPosition, "");
  scalarGet(Piston, "angle", dJointGetPistonAngle, "");

  ZELPY_JOINT(DBallJoint, DBall, dJointCreateDBall, "Keeps two points at a fixed distance.")
  vecProp(DBall, "anchor1", dJointSetDBallAnchor1, dJointGetDBallAnchor1, "");
  vecProp(DBall, "anchor2", dJointSetDBallAnchor2, dJointGetDBallAnchor2, "");
  scalarProp(DBall, "distance", dJointSetDBallDistance, dJointGetDBallDistance, "");

  ZELPY_JOINT(DHingeJoint, DHinge, dJointCreateDHinge, "Two hinges on one axis at a fixed distance.")
  vecProp(DHinge, "anchor1", dJointSetDHingeAnchor1, dJointGetDHingeAnchor1, "");
  vecProp(DHinge, "anchor2", dJointSetDHingeAnchor2, dJointGetDHingeAnchor2, "");
  vecProp(DHinge, "axis", dJointSetDHingeAxis, dJointGetDHingeAxis, "");
  scalarGet(DHinge, "distance", dJointGetDHingeDistance, "");

  ZELPY_JOINT(TransmissionJoint, Transmission, dJointCreateTransmission, "Gears and chains.")
  Transmission.def_property(
      "mode", [](Joint &j) { return dJointGetTransmissionMode(j.h()); },
      [](Joint &j, int v) {
        // The three modes are passed to Python as plain integers, so the range has to be checked
        // here; there is no enum to limit them.
        if (v < 0 || v > 2) throw py::value_error("transmission mode must be 0, 1 or 2");
        dJointSetTransmissionMode(j.h(), v);
      });
  vecProp(Transmission, "axis", dJointSetTransmissionAxis, dJointGetTransmissionAxis, "");
  vecProp(Transmission, "axis1", dJointSetTransmissionAxis1, dJointGetTransmissionAxis1, "");
  vecProp(Transmission, "axis2", dJointSetTransmissionAxis2, dJointGetTransmissionAxis2, "");
  vecProp(Transmission, "anchor1", dJointSetTransmissionAnchor1, dJointGetTransmissionAnchor1, "");
  vecProp(Transmission, "anchor2", dJointSetTransmissionAnchor2, dJointGetTransmissionAnchor2, "");
  scalarProp(Transmission, "ratio", dJointSetTransmissionRatio, dJointGetTransmissionRatio, "");
  scalarProp(Transmission, "radius1", dJointSetTransmissionRadius1, dJointGetTransmissionRadius1, "");
  scalarProp(Transmission, "radius2", dJointSetTransmissionRadius2, dJointGetTransmissionRadius2, "");
  scalarProp(Transmission, "backlash", dJointSetTransmissionBacklash, dJointGetTransmissionBacklash, "");
#undef ZELPY_JOINT

  // ------------------------------------------------------------ Surface, ContactPoint
  py::class_<Surface>(m, "Surface", "Surface settings of contact joints.")
      .def(py::init([](int mode, float mu, float mu2, float bounce, float bounce_vel,
                       float soft_erp, float soft_cfm) {
             Surface s;
             // The mode is stored exactly as given. Passing a bounce or mu2 value does not set the
             // matching SurfaceMode bit, so the caller has to supply both.
             s.p.mode = (uint32_t)mode;
             s.p.mu = mu, s.p.mu2 = mu2, s.p.bounce = bounce, s.p.bounce_vel = bounce_vel;
             s.p.soft_erp = soft_erp, s.p.soft_cfm = soft_cfm;
             return s;
           }),
           py::arg("mode") = 0, py::arg("mu") = 0.0f, py::arg("mu2") = 0.0f,
           py::arg("bounce") = 0.0f, py::arg("bounce_vel") = 0.0f, py::arg("soft_erp") = 0.0f,
           py::arg("soft_cfm") = 0.0f)
#define ZELPY_SURF(f) .def_property(#f, [](const Surface &s) { return s.p.f; }, [](Surface &s, float v) { s.p.f = v; })
      .def_property(
          "mode", [](const Surface &s) { return (int)s.p.mode; },
          [](Surface &s, int v) { s.p.mode = (uint32_t)v; }, "SurfaceMode bits.")
      ZELPY_SURF(mu) ZELPY_SURF(mu2) ZELPY_SURF(rho) ZELPY_SURF(rho2) ZELPY_SURF(rhoN)
      ZELPY_SURF(bounce) ZELPY_SURF(bounce_vel) ZELPY_SURF(soft_erp) ZELPY_SURF(soft_cfm)
      ZELPY_SURF(motion1) ZELPY_SURF(motion2) ZELPY_SURF(motionN) ZELPY_SURF(slip1)
      ZELPY_SURF(slip2);
#undef ZELPY_SURF

  // No constructor is bound, so Python code gets these objects from collide() and hands them on to
  // Contact. All fields are read-only.
  py::class_<ContactPoint>(m, "ContactPoint", "A contact found by collide().")
      .def_property_readonly("pos", [](const ContactPoint &c) { return arr3(c.c.pos); })
      .def_property_readonly("normal", [](const ContactPoint &c) { return arr3(c.c.normal); },
                             "Unit normal, pointing from g2 towards g1.")
      .def_property_readonly("depth", [](const ContactPoint &c) { return c.c.depth; })
      .def_readonly("g1", &ContactPoint::g1)
      .def_readonly("g2", &ContactPoint::g2)
      .def_property_readonly("side1", [](const ContactPoint &c) { return c.c.side1; })
      .def_property_readonly("side2", [](const ContactPoint &c) { return c.c.side2; });

  Contact.def(py::init([](std::shared_ptr<World> w, std::shared_ptr<JointGroup> g,
                          const ContactPoint &c, const Surface &s, py::object fdir1) {
                dContactDesc d;
                // Zeroes the whole description, so the friction direction is (0, 0, 0) when fdir1
                // is None. Giving a direction does not set the FDir1 bit of the surface's mode;
                // the caller does that.
                std::memset(&d, 0, sizeof d);
                d.surface = s.p;
                d.geom = c.c;
                if (!fdir1.is_none()) {
                  Vec3 v = vec3(fdir1, "fdir1");
                  d.fdir1[0] = v[0], d.fdir1[1] = v[1], d.fdir1[2] = v[2];
                }
                // The joint is created but not attached: contact.g1 and contact.g2 name the geoms,
                // and the caller passes their bodies to attach().
                return adoptJoint<ContactJoint>(
                    dJointCreateContact(w->h(), g ? g->h() : nullptr, &d), w, g);
              }),
              py::arg("world"), py::arg("group").none(true), py::arg("contact"),
              py::arg("surface"), py::arg("fdir1") = py::none(),
              "A contact joint for `contact` with `surface`; attach it to the bodies.");

  // ------------------------------------------------------------ Space
  py::class_<Space, std::shared_ptr<Space>> space(
      m, "Space", "A collection of geoms that finds the pairs whose boxes overlap. Owns its geoms.");
  space.def("destroy", &Space::destroy, "Destroy the space (and, with cleanup on, its geoms).")
      .def_property_readonly("alive", [](const Space &s) { return s.id != nullptr; })
      .def_property(
          "cleanup", [](Space &s) { return dSpaceGetCleanup(s.h()) != 0; },
          [](Space &s, bool on) { dSpaceSetCleanup(s.h(), on); },
          "Whether destroying the space destroys its geoms (default True).")
      .def(
          "add",
          [](std::shared_ptr<Space> s, std::shared_ptr<Geom> g) {
            dSpaceID sid = s->h();
            dGeomID gid = g->h();
            // A geom belongs to one space at a time. Moving it takes a remove followed by an add,
            // and adding it twice to the same space is refused as well.
            if (g->space) throw py::value_error("the geom is already in a space");
            // Adding while the space walks its member list would change that list under the walk,
            // so this must come before the library call. remove and Geom::destroy make the same
            // check.
            s->checkIdle();
            dSpaceAdd(sid, gid);
            // From here on the space owns the C geom: if the wrapper is collected, Geom::~Geom
            // leaves the geom in place. The Python side is updated after the library call, so the
            // two records agree.
            g->space = s;
            s->geoms[gid] = g;
          },
          py::arg("geom"))
      .def(
          "remove",
          [](std::shared_ptr<Space> s, std::shared_ptr<Geom> g) {
            dSpaceID sid = s->h();
            dGeomID gid = g->h();
            // Compares with this very space, so a geom in another space, or in none, is refused.
            if (g->space != s) throw py::value_error("the geom is not in this space");
            s->checkIdle();
            dSpaceRemove(sid, gid);
            s->geoms.erase(gid);
            // Ownership returns to the wrapper. If Python holds no other reference to the geom
            // after this call, it is destroyed as soon as the wrapper goes.
            g->space.reset();
          },
          py::arg("geom"))
      .def("__contains__",
           [](std::shared_ptr<Space> s, std::shared_ptr<Geom> g) {
             // A destroyed space raises, whereas a destroyed geom simply counts as not contained.
             s->h();
             return g->id != nullptr && g->space == s;
           })
      .def("__len__", [](Space &s) { return dSpaceGetNumGeoms(s.h()); })
      .def(
          "collide",
          [](std::shared_ptr<Space> s, py::function cb) {
            dSpaceID id = s->h();
            // A nested collide from within the callback is refused. Besides the repeated walk, its
            // end would clear the flag while the outer walk is still running.
            if (s->colliding) throw std::logic_error("the space is already colliding");
            PythonPass st{s, cb, false};
            // While this is set, add, remove and destroy on the space or its members raise. The
            // flag is cleared straight after the walk and before any error is raised; otherwise a
            // failing callback would leave the space locked for good.
            s->colliding = true;
            dSpaceCollide(id, &st, pythonNear);
            s->colliding = false;
            // Takes over the Python error that pythonNear left pending and throws it, so the
            // caller sees the callback's own exception.
            if (st.failed) throw py::error_already_set();
          },
          py::arg("callback"),
          "Call callback(g1, g2) for every pair of member geoms whose boxes overlap.\n"
          "An exception in the callback ends the pass and is raised here.")
      .def("collide_contacts", [](Space &s, World &w, JointGroup &g, const Surface &surf,
                                  int max_contacts) { return builtinContacts(w, s, g, surf, max_contacts); },
           py::arg("world"), py::arg("group"), py::arg("surface"), py::arg("max_contacts") = 4,
           "The collision half of World.step_contacts, in C++: contact joints in `group`\n"
           "for every contact of the space. Returns their number.");

  // Distinct types so that each kind of space gets its own Python class. They add no state and
  // inherit the constructor that takes ownership of a handle.
  struct SimpleSpaceT : Space { using Space::Space; };
  struct HashSpaceT : Space { using Space::Space; };
  struct SapSpaceT : Space { using Space::Space; };
  struct QuadSpaceT : Space { using Space::Space; };
  py::class_<SimpleSpaceT, Space, std::shared_ptr<SimpleSpaceT>>(m, "SimpleSpace",
                                                               "Tests every pair.")
      .def(py::init([] {
        // Created with no parent space, so its lifetime is governed by the wrapper alone:
        // Space::~Space destroys it.
        dSpaceID id = dSimpleSpaceCreate(nullptr);
        if (id == nullptr) throw std::bad_alloc();
        return std::make_shared<SimpleSpaceT>(id);
      }));
  py::class_<HashSpaceT, Space, std::shared_ptr<HashSpaceT>>(
      m, "HashSpace", "Sorts boxes into grids of cell side 2**level.")
      .def(py::init([] {
        dSpaceID id = dHashSpaceCreate(nullptr);
        if (id == nullptr) throw std::bad_alloc();
        return std::make_shared<HashSpaceT>(id);
      }))
      .def_property(
          "levels",
          [](Space &s) {
            int lo = 0, hi = 0;
            dHashSpaceGetLevels(s.h(), &lo, &hi);
            return py::make_tuple(lo, hi);
          },
          [](Space &s, std::pair<int, int> l) {
            // Equal levels are allowed and give a single grid size. With levels (-3, 4), cell
            // sides range from 2**-3 = 0.125 to 2**4 = 16.
            if (l.first > l.second) throw py::value_error("levels: min above max");
            dHashSpaceSetLevels(s.h(), l.first, l.second);
          });
  py::class_<SapSpaceT, Space, std::shared_ptr<SapSpaceT>>(
      m, "SweepAndPruneSpace", "Sorts boxes along a sweep axis.")
      .def(py::init([](int axes) {
             dSpaceID id = dSweepAndPruneSpaceCreate(nullptr, axes);
             if (id == nullptr) throw std::bad_alloc();
             return std::make_shared<SapSpaceT>(id);
           }),
           py::arg("axis_order") = dSAP_AXES_XZY);
  py::class_<QuadSpaceT, Space, std::shared_ptr<QuadSpaceT>>(
      m, "QuadTreeSpace", "A quadtree over an x-y rectangle.")
      .def(py::init([](py::object centre, py::object extents, int depth) {
             Vec3 c = vec3(centre, "centre"), e = vec3(extents, "extents");
             // The cell count of a full quadtree grows fourfold with each split, so ten splits
             // already mean 4^10 = 1048576 cells at the finest level.
             if (depth < 1 || depth > 10) throw py::value_error("depth must be 1 to 10");
             // Centre and extents are given as three numbers each and padded with a zero fourth
             // scalar for dVec3.
             dVec3 cc = {c[0], c[1], c[2], 0}, ee = {e[0], e[1], e[2], 0};
             dSpaceID id = dQuadTreeSpaceCreate(nullptr, cc, ee, depth);
             if (id == nullptr) throw std::bad_alloc();
             return std::make_shared<QuadSpaceT>(id);
           }),
           py::arg("centre"), py::arg("extents"), py::arg("depth"));

  // ------------------------------------------------------------ Geom
  py::class_<Geom, std::shared_ptr<Geom>> geom(
      m, "Geom", "A collision shape; keeps its space and its body alive.");
  geom.def("destroy", &Geom::destroy)
      .def_property_readonly("alive", [](const Geom &g) { return g.id != nullptr; })
      .def_property_readonly("class_id", [](Geom &g) { return dGeomGetClass(g.h()); })
      .def_property_readonly("space", [](const Geom &g) { return g.space; })
      .def_property(
          "body",
          [](Geom &g) -> std::shared_ptr<Body> {
            dBodyID b = dGeomGetBody(g.h());
            if (b == nullptr) return nullptr;
            // The cached wrapper is used if it still stands for the body the library reports. The
            // library's answer is asked for first because the attachment can change without this
            // wrapper's knowledge, for example when the body is destroyed.
            if (g.body && g.body->id == b) return g.body;
            // Attached before this wrapper was made: find the body's world.
            auto it = worldRegistry().find(dBodyGetWorld(b));
            // A body whose world has no live Python wrapper cannot be wrapped, because a Body
            // needs a World to hold on to. None is returned in that case.
            if (it == worldRegistry().end()) return nullptr;
            auto w = it->second.lock();
            if (!w) return nullptr;
            // Cached so that the geom keeps its body's wrapper, and through it the world, alive
            // from now on.
            g.body = wrapBody(w, b);
            return g.body;
          },
          [](Geom &g, std::shared_ptr<Body> b) {
            dGeomID id = placeableHandle(g);
            // b->h() is evaluated before the library is called, so a destroyed body raises and the
            // old attachment stays. None passes a null handle, which detaches the geom. The cached
            // wrapper is replaced last, once the call has been made.
            dGeomSetBody(id, b ? b->h() : nullptr);
            g.body = b;
          },
          "The body the geom follows, or None.")
      .def_property(
          "position", [](Geom &g) { return arr3(dGeomGetPosition(placeableHandle(g))); },
          [](Geom &g, py::object o) {
            dGeomID id = placeableHandle(g);
            Vec3 v = vec3(o, "position");
            dGeomSetPosition(id, v[0], v[1], v[2]);
          })
      .def_property(
          "rotation", [](Geom &g) { return arrMat3(dGeomGetRotation(placeableHandle(g))); },
          [](Geom &g, py::object o) {
            dGeomID id = placeableHandle(g);
            dMat3 R;
            mat3(o, "rotation", R);
            dGeomSetRotation(id, R);
          })
      .def_property(
          "offset_position",
          [](Geom &g) { return arr3(dGeomGetOffsetPosition(placeableHandle(g))); },
          [](Geom &g, py::object o) {
            dGeomID id = placeableHandle(g);
            // An offset is measured from a body, so it has no meaning for a geom without one.
            // Attach the body first and set the offset afterwards.
            if (dGeomGetBody(id) == nullptr) throw py::value_error("an offset needs a body");
            Vec3 v = vec3(o, "offset_position");
            dGeomSetOffsetPosition(id, v[0], v[1], v[2]);
          },
          "Position relative to the body.")
      .def_property_readonly("aabb",
                             [](Geom &g) {
                               dScalar a[6];
                               dGeomGetAABB(g.h(), a);
                               py::array_t<float> r(6);
                               // Copies six scalars by the size of the source array, which matches
                               // the six floats of the result as long as dScalar is a float.
                               std::memcpy(r.mutable_data(), a, sizeof a);
                               return r;
                             },
                             "Bounding box (minx, maxx, miny, maxy, minz, maxz).")
      .def_property(
          "category_bits", [](Geom &g) { return dGeomGetCategoryBits(g.h()); },
          [](Geom &g, unsigned v) { dGeomSetCategoryBits(g.h(), v); })
      .def_property(
          "collide_bits", [](Geom &g) { return dGeomGetCollideBits(g.h()); },
          [](Geom &g, unsigned v) { dGeomSetCollideBits(g.h(), v); })
      .def_property(
          "enabled", [](Geom &g) { return dGeomIsEnabled(g.h()) != 0; },
          [](Geom &g, bool on) {
            dGeomID id = g.h();
            if (on) dGeomEnable(id);
            else dGeomDisable(id);
          });

  using SP = std::shared_ptr<Space>;
  py::class_<SphereGeom, Geom, std::shared_ptr<SphereGeom>>(m, "Sphere")
      .def(py::init([](float r, SP s) {
             // Sizes are checked before the geom is created, here and in the other shape
             // constructors, so a bad value leaves no C geom behind in the space.
             checkNonNegative(r, "radius");
             // The C function puts the geom into the space and adopt records the same membership
             // on the Python side. The same space must be given to both.
             return adopt<SphereGeom>(dCreateSphere(spaceOrNull(s), r), s);
           }),
           py::arg("radius"), py::arg("space") = nullptr)
      .def_property(
          "radius", [](Geom &g) { return dGeomSphereGetRadius(g.h()); },
          [](Geom &g, float r) {
            checkNonNegative(r, "radius");
            dGeomSphereSetRadius(g.h(), r);
          });
  py::class_<BoxGeom, Geom, std::shared_ptr<BoxGeom>>(m, "Box")
      .def(py::init([](py::object l, SP s) {
             Vec3 v = vec3(l, "lengths");
             for (float x : v) checkNonNegative(x, "box lengths");
             return adopt<BoxGeom>(dCreateBox(spaceOrNull(s), v[0], v[1], v[2]), s);
           }),
           py::arg("lengths"), py::arg("space") = nullptr)
      .def_property(
          "lengths",
          [](Geom &g) {
            dVec3 v;
            dGeomBoxGetLengths(g.h(), v);
            return arr3(v);
          },
          [](Geom &g, py::object l) {
            dGeomID id = g.h();
            Vec3 v = vec3(l, "lengths");
            // All three lengths are checked before any is applied, so the box does not end up with
            // a mix of old and new sizes.
            for (float x : v) checkNonNegative(x, "box lengths");
            dGeomBoxSetLengths(id, v[0], v[1], v[2]);
          });
  py::class_<CapsuleGeom, Geom, std::shared_ptr<CapsuleGeom>>(m, "Capsule",
                                                              "A capsule along its local z axis.")
      .def(py::init([](float r, float l, SP s) {
             checkNonNegative(r, "radius");
             checkNonNegative(l, "length");
             return adopt<CapsuleGeom>(dCreateCapsule(spaceOrNull(s), r, l), s);
           }),
           py::arg("radius"), py::arg("length"), py::arg("space") = nullptr)
      .def_property_readonly("params", [](Geom &g) {
        dScalar r, l;
        dGeomCapsuleGetParams(g.h(), &r, &l);
        return py::make_tuple(r, l);
      });
  py::class_<CylinderGeom, Geom, std::shared_ptr<CylinderGeom>>(m, "Cylinder",
                                                                "A cylinder along its local z axis.")
      .def(py::init([](float r, float l, SP s) {
             checkNonNegative(r, "radius");
             checkNonNegative(l, "length");
             return adopt<CylinderGeom>(dCreateCylinder(spaceOrNull(s), r, l), s);
           }),
           py::arg("radius"), py::arg("length"), py::arg("space") = nullptr)
      .def_property_readonly("params", [](Geom &g) {
        dScalar r, l;
        dGeomCylinderGetParams(g.h(), &r, &l);
        return py::make_tuple(r, l);
      });
  py::class_<PlaneGeom, Geom, std::shared_ptr<PlaneGeom>>(
      m, "Plane", "The half-space n.p <= d (not placeable).")
      .def(py::init([](py::object n, float d, SP s) {
             Vec3 v = vec3(n, "normal");
             // Only the zero vector is refused, since it gives no direction. The normal need not
             // have unit length to pass this test.
             if (v[0] == 0 && v[1] == 0 && v[2] == 0)
               throw py::value_error("normal: must not be zero");
             checkFinite(d, "d");
             return adopt<PlaneGeom>(dCreatePlane(spaceOrNull(s), v[0], v[1], v[2], d), s);
           }),
           py::arg("normal"), py::arg("d"), py::arg("space") = nullptr)
      .def_property_readonly("params", [](Geom &g) {
        dVec4 p;
        dGeomPlaneGetParams(g.h(), p);
        return arr4(p);
      });
  py::class_<RayGeom, Geom, std::shared_ptr<RayGeom>>(m, "Ray")
      .def(py::init([](float l, SP s) {
             checkNonNegative(l, "length");
             return adopt<RayGeom>(dCreateRay(spaceOrNull(s), l), s);
           }),
           py::arg("length"), py::arg("space") = nullptr)
      .def_property(
          "length", [](Geom &g) { return dGeomRayGetLength(g.h()); },
          [](Geom &g, float l) {
            checkNonNegative(l, "length");
            dGeomRaySetLength(g.h(), l);
          })
      .def(
          "set",
          [](Geom &g, py::object p, py::object d) {
            dGeomID id = g.h();
            Vec3 a = vec3(p, "start"), b = vec3(d, "direction");
            // A ray's length is set separately, so the direction matters for its orientation
            // alone, and a zero vector would give none.
            if (b[0] == 0 && b[1] == 0 && b[2] == 0)
              throw py::value_error("direction: must not be zero");
            dGeomRaySet(id, a[0], a[1], a[2], b[0], b[1], b[2]);
          },
          py::arg("start"), py::arg("direction"), "Place the ray at `start` along `direction`.");
  py::class_<TransformGeom, Geom, std::shared_ptr<TransformGeom>>(
      m, "GeomTransform", "Places a geom that is in no space at an offset from a body.")
      .def(py::init([](SP s) {
             auto t = adopt<TransformGeom>(dCreateGeomTransform(spaceOrNull(s)), s);
             // Runs after adopt has rejected a null handle, so t->id is a real geom here.
             dGeomTransformSetInfo(t->id, 1);
             return t;
           }),
           py::arg("space") = nullptr)
      .def_property(
          "geom",
          [](TransformGeom &t) -> py::object { t.h(); return t.keep; },
          [](TransformGeom &t, std::shared_ptr<Geom> g) {
            dGeomID id = t.h();
            if (g) {
              // The wrapped geom must be alive, in no space and without a body. A space would own
              // the geom and could free it while the transform still refers to it, and a body
              // would give it a second source for its pose.
              g->h();  // raises when the geom is gone
              if (g->space) throw py::value_error("a transformed geom must be in no space");
              if (g->body) throw py::value_error("a transformed geom must have no body");
            }
            // The Python object keeps the wrapped geom; the transform never frees it.
            dGeomTransformSetCleanup(id, 0);
            // The new geom is set before keep is overwritten. keep may hold the last reference to
            // the previous geom, so the other order could destroy that geom while the transform
            // still pointed to it.
            dGeomTransformSetGeom(id, g ? g->h() : nullptr);
            t.keep = g ? py::cast(g) : py::none();
          },
          "The geom placed by this transform (kept alive by it).");

  // ------------------------------------------------------------ meshes and height fields
  py::class_<TriMeshData, std::shared_ptr<TriMeshData>>(
      m, "TriMeshData",
      "A triangle mesh described once and shared by TriMesh geoms. The library reads\n"
      "the vertex and index arrays in place (float32 or float64 vertices and uint32\n"
      "indices whose rows are packed); other layouts are copied once. The record\n"
      "keeps the arrays it reads alive; change vertices in place, then call update().")
      .def(py::init(&makeTriMeshData), py::arg("vertices"), py::arg("indices"),
           py::arg("normals") = py::none(),
           "vertices: (n, 3) numbers; indices: (m, 3) integers below n; normals:\n"
           "optional (m, 3) unit normals, one per triangle.")
      .def("destroy", &TriMeshData::destroy,
           "Free the record now; refused while a geom uses it.")
      .def_property_readonly("alive", [](const TriMeshData &d) { return d.id != nullptr; })
      .def_property_readonly("vertices", [](const TriMeshData &d) { d.h(); return d.vertices; },
                             "The vertex array the library reads.")
      .def_property_readonly("indices", [](const TriMeshData &d) { d.h(); return d.indices; },
                             "The index array the library reads.")
      .def_property_readonly("normals", [](const TriMeshData &d) { d.h(); return d.normals; },
                             "The per-triangle normals, or None.")
      .def("update", [](TriMeshData &d) { dGeomTriMeshDataUpdate(d.h()); },
           "Refit the bounding tree after vertices were changed in place.")
      .def(
          "preprocess",
          [](TriMeshData &d, bool use_flags, bool face_angles, int angle_encoding) {
            dTriMeshDataID id = d.h();
            // The encoding is checked even when face_angles is false and the table is not
            // requested.
            if (angle_encoding < 0 || angle_encoding > 2)
              throw py::value_error("angle_encoding must be 0, 1 or 2");
            // Combines the two switches into one request mask; with both off the mask is 0.
            unsigned req = (use_flags ? unsigned(dPreprocessUseFlags) : 0u) |
                           (face_angles ? unsigned(dPreprocessFaceAngles) : 0u);
            const intptr_t extra[2] = {0, angle_encoding};
            // A zero result means the tables could not be built and reaches Python as MemoryError.
            if (!dGeomTriMeshDataPreprocess2(id, req, extra)) throw std::bad_alloc();
          },
          py::arg("use_flags") = true, py::arg("face_angles") = false,
          py::arg("angle_encoding") = 0,
          "Build the edge and vertex use flags (fewer contacts on inner edges) and,\n"
          "if asked, the face-angle table (encoding 0: 8-bit positive, 1: 8-bit\n"
          "signed, 2: 16-bit signed).");

  py::class_<TriMeshGeom, Geom, std::shared_ptr<TriMeshGeom>>(
      m, "TriMesh", "A triangle-mesh geom over a TriMeshData, which it keeps alive.")
      .def(py::init([](std::shared_ptr<TriMeshData> d, std::shared_ptr<Space> s) {
             // Raises for a destroyed record before a geom is created. Several geoms may be made
             // from one record; each adds its own claim, and destroy() on the record is refused
             // until the last of those geoms is gone.
             dTriMeshDataID id = d->h();
             return adoptWithData<TriMeshGeom>(
                 dCreateTriMesh(spaceOrNull(s), id, nullptr, nullptr, nullptr), s, d);
           }),
           py::arg("data"), py::arg("space") = nullptr)
      .def_property_readonly("data", [](TriMeshGeom &g) { return usedData<TriMeshData>(g); })
      .def_property_readonly("triangle_count",
                             [](TriMeshGeom &g) { return dGeomTriMeshGetTriangleCount(g.h()); })
      .def(
          "triangle",
          [](TriMeshGeom &g, int i) {
            dGeomID id = g.h();
            // Indices count from 0, and negative ones are refused, not taken from the end as
            // Python lists do.
            if (i < 0 || i >= dGeomTriMeshGetTriangleCount(id))
              throw py::index_error("triangle index out of range");
            dVec3 v[3];
            dGeomTriMeshGetTriangle(id, i, &v[0], &v[1], &v[2]);
            py::array_t<float> a({3, 3});
            float *p = a.mutable_data();
            // Each corner is a padded vector of four scalars, so rows are copied element by
            // element: v[2][1], the y of the third corner, goes to p[7].
            for (int k = 0; k < 3; ++k)
              for (int j = 0; j < 3; ++j) p[3 * k + j] = v[k][j];
            return a;
          },
          py::arg("index"), "World coordinates of the triangle's corners, one per row.");

  py::class_<HeightfieldData, std::shared_ptr<HeightfieldData>>(
      m, "HeightfieldData",
      "Terrain samples over a regular grid: samples[z, x] is the raw height at\n"
      "column x (local x, across `width`) and row z (local z, across `depth`), heights\n"
      "along local +y, each scaled then offset. uint8, int16, float32 and float64\n"
      "are read as they are, other numbers as float64. With copy=False the library\n"
      "reads the (C-ordered) array in place and the record keeps it alive.")
      .def(py::init(&makeHeightfieldData), py::arg("samples"), py::arg("width"),
           py::arg("depth"), py::arg("scale") = 1.0f, py::arg("offset") = 0.0f,
           py::arg("thickness") = 0.0f, py::arg("wrap") = false, py::arg("copy") = true)
      .def("destroy", &HeightfieldData::destroy,
           "Free the record now; refused while a geom uses it.")
      .def_property_readonly("alive", [](const HeightfieldData &d) { return d.id != nullptr; })
      .def_property_readonly("samples",
                             [](const HeightfieldData &d) { d.h(); return d.samples; },
                             "The borrowed sample array, or None when the samples were copied.")
      .def(
          "set_bounds",
          [](HeightfieldData &d, float lo, float hi) {
            dHeightfieldDataID id = d.h();
            checkFinite(lo, "min_height");
            checkFinite(hi, "max_height");
            // Equal bounds are allowed, which suits flat terrain. The values are raw samples: with
            // scale 0.5 and offset 10, bounds of 0 and 200 stand for heights from 10 to 110.
            if (lo > hi) throw py::value_error("min_height must not exceed max_height");
            dGeomHeightfieldDataSetBounds(id, lo, hi);
          },
          py::arg("min_height"), py::arg("max_height"),
          "Bounds of the raw samples (before scale and offset).");

  py::class_<HeightfieldGeom, Geom, std::shared_ptr<HeightfieldGeom>>(
      m, "Heightfield", "A height-field geom over a HeightfieldData, which it keeps alive.")
      .def(py::init([](std::shared_ptr<HeightfieldData> d, std::shared_ptr<Space> s) {
             // As with TriMesh, a destroyed record raises first, and the geom's claim then blocks
             // destroy() on the record for as long as the C geom exists.
             dHeightfieldDataID id = d->h();
             return adoptWithData<HeightfieldGeom>(dCreateHeightfield(spaceOrNull(s), id, 1), s,
                                                   d);
           }),
           py::arg("data"), py::arg("space") = nullptr)
      .def_property_readonly("data",
                             [](HeightfieldGeom &g) { return usedData<HeightfieldData>(g); });

  py::class_<ConvexGeom, Geom, std::shared_ptr<ConvexGeom>>(
      m, "Convex",
      "A convex hull in its own frame: planes (k, 4) rows a, b, c, d with a x + b y +\n"
      "c z = d and (a, b, c) the unit outward normal; points (n, 3); polygons, per\n"
      "face in plane order, the point count then the point indices, counter-\n"
      "clockwise seen from outside. float32 and uint32 C-ordered arrays are read in\n"
      "place, others copied once; the geom keeps them alive.")
      .def(py::init([](py::object planes, py::object points, py::object polygons,
                       std::shared_ptr<Space> s) {
             // The pointers passed below come from the arrays held in c and not from the
             // arguments, which may have been converted. c must therefore live as long as the C
             // geom.
             auto c = makeConvexArrays(planes, points, polygons);
             dSpaceID sid = spaceOrNull(s);
             dGeomID id = dCreateConvex(
                 sid, static_cast<const float *>(c->planes.data()),
                 static_cast<unsigned>(c->planes.shape(0)),
                 static_cast<const float *>(c->points.data()),
                 static_cast<unsigned>(c->points.shape(0)),
                 static_cast<const unsigned *>(c->polygons.data()));
             auto g = adopt<ConvexGeom>(id, s);
             // Moving the shared pointer does not move the arrays, so the addresses the library
             // was given stay valid. If the wrapper is collected first, the arrays pass to the
             // space along with the geom.
             g->shape = std::move(c);
             return g;
           }),
           py::arg("planes"), py::arg("points"), py::arg("polygons"), py::arg("space") = nullptr)
      .def_property_readonly(
          "planes", [](ConvexGeom &g) { g.h(); return static_cast<ConvexArrays *>(g.shape.get())->planes; })
      .def_property_readonly(
          "points", [](ConvexGeom &g) { g.h(); return static_cast<ConvexArrays *>(g.shape.get())->points; })
      .def_property_readonly("polygons", [](ConvexGeom &g) {
        // The handle is checked before shape is dereferenced: Geom::destroy empties shape, so the
        // cast would otherwise yield a null pointer.
        g.h();
        return static_cast<ConvexArrays *>(g.shape.get())->polygons;
      });

  m.def(
      "collide",
      [](std::shared_ptr<Geom> a, std::shared_ptr<Geom> b, int max_contacts) {
        dGeomID ia = a->h(), ib = b->h();
        // The upper limit is the size of the array below. Out-of-range values are refused rather
        // than clamped, so the caller knows how many contacts could be returned.
        if (max_contacts < 1 || max_contacts > 64)
          throw py::value_error("max_contacts must be between 1 and 64");
        dContactPoint pts[64];
        std::memset(pts, 0, sizeof pts);
        // Here the contact points are stored back to back, so the stride is the size of one point,
        // unlike in builtinNear, where they sit inside larger records. Spaces are not involved:
        // the two geoms are tested directly, whether or not they share a space.
        int n = dCollide(ia, ib, max_contacts, pts, sizeof(dContactPoint));
        std::vector<ContactPoint> out;
        out.reserve(n);
        for (int i = 0; i < n; ++i) {
          ContactPoint c;
          c.c = pts[i];
          // The wrappers are recorded in argument order, so g1 and g2 of each contact are the very
          // objects the caller passed in.
          c.g1 = a;
          c.g2 = b;
          out.push_back(std::move(c));
        }
        // pybind11/stl.h turns the vector into a Python list, which is empty when the geoms do not
        // touch.
        return out;
      },
      py::arg("g1"), py::arg("g2"), py::arg("max_contacts") = 4,
      "Contact points of two geoms (at most max_contacts).");
}
