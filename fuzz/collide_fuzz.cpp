// Fuzzing the narrow and broad phase: every class pair that dCollide knows,
// with poses, sizes and flags read from the input, including NaN, infinities,
// zero and negative sizes and degenerate meshes. The collider contract is
// checked on every call:
//   - no crash, no hang, at most the requested number of contacts;
//   - for sane input (finite, moderate values, positive sizes) every contact
//     has a finite position, a unit normal and a finite, non-negative depth,
//     and names the two geoms it was asked about.
// The two geoms are also put into a space and collided through it, so that
// the spaces meet the same boxes the colliders meet.
//
// Built as a libFuzzer target with clang (-DMINIZEL_BUILD_FUZZ=ON) and, with
// any compiler, as a replay driver that runs a corpus and a fixed stream of
// pseudo-random inputs (fuzz_replay.cpp).
#include <minizel/minizel.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "collide_fuzz.h"

namespace {

// Reads the input as a stream of choices; past its end every read is zero.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  // A value in [lo, hi], or now and then one of the values that break code:
  // NaN, infinities, zero, huge and tiny. Anything odd clears `sane`.
  float value(float lo, float hi) {
    uint8_t sel = byte();
    if (tame && sel < 8) sel += 8;
    const uint16_t raw = static_cast<uint16_t>(byte() | (byte() << 8));
    float v;
    switch (sel) {
      case 0: v = std::nanf(""); break;
      case 1: v = INFINITY; break;
      case 2: v = -INFINITY; break;
      case 3: v = 1e30f; break;
      case 4: v = -1e30f; break;
      case 5: v = 1e-30f; break;
      case 6: v = 0.0f; break;
      case 7: v = -0.0f; break;
      default: v = lo + (hi - lo) * (raw / 65535.0f); break;
    }
    if (sel < 6) sane = false;
    return v;
  }
  // A size: mostly positive, sometimes zero or negative.
  float size(float hi) {
    float v = value(0, hi);
    if (!tame && byte() % 8 == 0) v = -v;
    if (!(v > 1e-3f)) sane = false;
    return v;
  }
  bool sane = true;
  // Tame inputs hold no odd values: the strict checks then apply to most.
  bool tame = false;

 private:
  const uint8_t *p_;
  const uint8_t *end_;
};

struct Mesh {
  std::vector<dScalar> planes, points;
  std::vector<unsigned> polygons;
  std::vector<float> heights;
  dHeightfieldDataID field = nullptr;
  std::vector<dScalar> vertices;
  std::vector<uint32_t> indices;
  dTriMeshDataID data = nullptr;
  ~Mesh() {
    if (data != nullptr) dGeomTriMeshDataDestroy(data);
    if (field != nullptr) dGeomHeightfieldDataDestroy(field);
  }
};

void pose(Input &in, dGeomID g) {
  dGeomSetPosition(g, in.value(-3, 3), in.value(-3, 3), in.value(-3, 3));
  dQuat q = {in.value(-1, 1), in.value(-1, 1), in.value(-1, 1), in.value(-1, 1)};
  const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (!(n > 1e-3f) || !std::isfinite(n)) {
    // The library expects unit quaternions; a broken one is a caller error
    // the fuzzer does not make.
    q[0] = 1, q[1] = q[2] = q[3] = 0;
  } else {
    for (float &c : q) c /= n;
  }
  dGeomSetQuaternion(g, q);
}

// Makes a geom of class `cls` from the input; null for a class it cannot make.
dGeomID makeGeom(int cls, Input &in, Mesh &mesh) {
  dGeomID g = nullptr;
  switch (cls) {
    case dClassSphere: g = dCreateSphere(nullptr, in.size(2)); break;
    case dClassBox: g = dCreateBox(nullptr, in.size(3), in.size(3), in.size(3)); break;
    case dClassCapsule: g = dCreateCapsule(nullptr, in.size(1), in.size(3)); break;
    case dClassPlane: {
      const float a = in.value(-1, 1), b = in.value(-1, 1), c = in.value(-1, 1);
      if (!(std::fabs(a) + std::fabs(b) + std::fabs(c) > 1e-2f)) in.sane = false;
      return dCreatePlane(nullptr, a, b, c, in.value(-2, 2));
    }
    case dClassCylinder: g = dCreateCylinder(nullptr, in.size(1), in.size(3)); break;
    case dClassRay: {
      g = dCreateRay(nullptr, in.size(6));
      dGeomRaySet(g, in.value(-3, 3), in.value(-3, 3), in.value(-3, 3), in.value(-1, 1),
                  in.value(-1, 1), in.value(-1, 1));
      return g;
    }
    case dClassTriMesh: {
      const int nv = 3 + in.byte() % 10, nt = 1 + in.byte() % 12;
      for (int i = 0; i < nv; ++i) {
        // Degenerate meshes come for free: repeated and collinear vertices
        // appear whenever the input repeats itself.
        for (int k = 0; k < 3; ++k) mesh.vertices.push_back(in.value(-2, 2));
      }
      for (int t = 0; t < nt; ++t)
        for (int k = 0; k < 3; ++k) mesh.indices.push_back(in.byte() % nv);
      mesh.data = dGeomTriMeshDataCreate();
      dGeomTriMeshDataBuildSingle(mesh.data, mesh.vertices.data(), 3 * sizeof(dScalar), nv,
                                  mesh.indices.data(), static_cast<int>(mesh.indices.size()),
                                  3 * sizeof(uint32_t));
      g = dCreateTriMesh(nullptr, mesh.data, nullptr, nullptr, nullptr);
      break;
    }
    case dClassTransform: {
      // A transform wrapping a sphere, box or capsule placed in its frame.
      static const int kWrappable[] = {dClassSphere, dClassBox, dClassCapsule, dClassCylinder};
      dGeomID inner = makeGeom(kWrappable[in.byte() % 4], in, mesh);
      if (inner == nullptr) return nullptr;
      g = dCreateGeomTransform(nullptr);
      dGeomTransformSetCleanup(g, 1);
      dGeomTransformSetInfo(g, in.byte() & 1);
      dGeomTransformSetGeom(g, inner);
      break;
    }
    case dClassConvex: {
      if (in.byte() & 1) {
        // A random box's six planes.
        const float h[3] = {in.size(2), in.size(2), in.size(2)};
        for (int j = 0; j < 8; ++j)
          for (int k = 0; k < 3; ++k) mesh.points.push_back((j >> k) & 1 ? h[k] : -h[k]);
        const unsigned faces[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3},
                                      {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
        for (int f = 0; f < 6; ++f) {
          const int axis = f / 2;
          const float sign = f % 2 ? -1.0f : 1.0f;
          for (int k = 0; k < 3; ++k) mesh.planes.push_back(k == axis ? sign : 0.0f);
          mesh.planes.push_back(h[axis]);
          mesh.polygons.push_back(4);
          mesh.polygons.insert(mesh.polygons.end(), faces[f], faces[f] + 4);
        }
      } else {
        // The hull of four random points: a tetrahedron, flat ones not sane.
        for (int k = 0; k < 12; ++k) mesh.points.push_back(in.value(-1.5f, 1.5f));
        const unsigned tri[4][3] = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
        for (int f = 0; f < 4; ++f) {
          const float *a = &mesh.points[3 * tri[f][0]], *b = &mesh.points[3 * tri[f][1]];
          const float *c = &mesh.points[3 * tri[f][2]], *o = &mesh.points[3 * (6 - tri[f][0] - tri[f][1] - tri[f][2])];
          const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
          const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
          float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                        e1[0] * e2[1] - e1[1] * e2[0]};
          const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          if (!(len > 1e-2f)) in.sane = false;
          const float inv = len > 0 ? 1 / len : 0;
          for (float &v : n) v *= inv;
          float d = n[0] * a[0] + n[1] * a[1] + n[2] * a[2];
          const bool flip = n[0] * o[0] + n[1] * o[1] + n[2] * o[2] > d;
          if (flip) {
            for (float &v : n) v = -v;
            d = -d;
          }
          mesh.planes.insert(mesh.planes.end(), {n[0], n[1], n[2], d});
          mesh.polygons.push_back(3);
          mesh.polygons.push_back(tri[f][0]);
          mesh.polygons.push_back(flip ? tri[f][2] : tri[f][1]);
          mesh.polygons.push_back(flip ? tri[f][1] : tri[f][2]);
        }
      }
      g = dCreateConvex(nullptr, mesh.planes.data(), static_cast<unsigned>(mesh.polygons.size() == 30 ? 6 : 4),
                        mesh.points.data(), static_cast<unsigned>(mesh.points.size() / 3),
                        mesh.polygons.data());
      break;
    }
    case dClassHeightfield: {
      const int ws = 1 + in.byte() % 8, ds = 1 + in.byte() % 8;  // 1: refused
      if (ws < 2 || ds < 2) in.sane = false;
      for (int i = 0; i < ws * ds; ++i) mesh.heights.push_back(in.value(-1, 1));
      const uint8_t opts = in.byte();
      mesh.field = dGeomHeightfieldDataCreate();
      const float width = in.size(6), depth = in.size(6);
      dGeomHeightfieldDataBuildSingle(mesh.field, mesh.heights.data(), opts & 1, width, depth, ws,
                                      ds, in.value(0.1f, 2), in.value(-1, 1), in.value(0, 1),
                                      (opts >> 1) & 1);
      g = dCreateHeightfield(nullptr, mesh.field, (opts >> 2) & 1);
      if (!((opts >> 2) & 1)) return g;
      break;
    }
    default: return nullptr;
  }
  if (g != nullptr) pose(in, g);
  return g;
}

void fail(const char *what, int c1, int c2, int i) {
  std::fprintf(stderr, "collider contract broken for classes %d and %d, contact %d: %s\n", c1, c2,
               i, what);
  std::abort();
}

ZelFuzzStats stats;

// A contact names the geom it was asked about, or, through a transform that
// does not claim its contacts, the geom the transform wraps.
bool names(dGeomID named, dGeomID asked) {
  if (named == asked) return true;
  return dGeomGetClass(asked) == dClassTransform && named == dGeomTransformGetGeom(asked);
}

void checkContacts(dGeomID g1, dGeomID g2, int max, int n, const dContactPoint *c, bool sane) {
  const int c1 = dGeomGetClass(g1), c2 = dGeomGetClass(g2);
  if (n < 0 || n > max) fail("contact count outside 0 .. maximum", c1, c2, n);
  stats.contacts += n;
  if (!sane) return;
  stats.sane_contacts += n;
  for (int i = 0; i < n; ++i) {
    const dContactPoint &p = c[i];
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(p.pos[k]) || !std::isfinite(p.normal[k])) fail("non-finite value", c1, c2, i);
    const double len = std::sqrt(double(p.normal[0]) * p.normal[0] + double(p.normal[1]) * p.normal[1] +
                                 double(p.normal[2]) * p.normal[2]);
    if (std::fabs(len - 1) > 1e-3) {
      std::fprintf(stderr, "normal (%g, %g, %g), depth %g, pos (%g, %g, %g)\n", p.normal[0],
                   p.normal[1], p.normal[2], p.depth, p.pos[0], p.pos[1], p.pos[2]);
      fail("normal not of unit length", c1, c2, i);
    }
    if (!std::isfinite(p.depth) || p.depth < 0) fail("depth negative or not finite", c1, c2, i);
    if (!names(p.g1, g1) || !names(p.g2, g2)) fail("contact names other geoms", c1, c2, i);
  }
}

struct PairRun {
  dContactPoint contacts[64];
  int max;
  bool sane;
};

void nearCallback(void *data, dGeomID a, dGeomID b) {
  PairRun *run = static_cast<PairRun *>(data);
  const int n = dCollide(a, b, run->max, run->contacts, sizeof(dContactPoint));
  checkContacts(a, b, run->max, n, run->contacts, run->sane);
}

}  // namespace

const ZelFuzzStats &zelFuzzStats() { return stats; }

int zelFuzzClasses(int *out, int capacity) {
  static const int kClasses[] = {dClassSphere,   dClassBox, dClassCapsule, dClassPlane,
                                 dClassCylinder, dClassRay, dClassTriMesh, dClassTransform,
                                 dClassConvex,   dClassHeightfield};
  const int n = static_cast<int>(sizeof kClasses / sizeof kClasses[0]);
  for (int i = 0; i < n && i < capacity; ++i) out[i] = kClasses[i];
  return n;
}

// Refused builds say so through the message hook; thousands of them would
// drown what the fuzzer prints.
void quietMessage(int, const char *, va_list) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static const bool quiet = (dSetMessageHandler(quietMessage), true);
  (void)quiet;
  static const bool started = dInitZEL2(0) != 0;
  return started ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  LLVMFuzzerInitialize(nullptr, nullptr);
  int classes[32];
  const int nc = zelFuzzClasses(classes, 32);
  Input in(data, size);
  const int cls1 = classes[in.byte() % nc], cls2 = classes[in.byte() % nc];
  const uint8_t flag_byte = in.byte();
  in.tame = (flag_byte & 0x40) != 0;
  PairRun run;
  run.max = 1 + flag_byte % 16;
  const int flags = run.max | ((flag_byte & 0x80) ? dFlagAnyContact : 0);
  Mesh m1, m2;
  dGeomID g1 = makeGeom(cls1, in, m1);
  dGeomID g2 = makeGeom(cls2, in, m2);
  run.sane = in.sane;
  ++stats.inputs;
  if (run.sane) ++stats.sane_inputs;
  if (g1 != nullptr && g2 != nullptr) {
    std::memset(run.contacts, 0, sizeof run.contacts);
    const int n = dCollide(g1, g2, flags, run.contacts, sizeof(dContactPoint));
    checkContacts(g1, g2, run.max, n, run.contacts, run.sane);
    // Through a space: the pair is reported (or not) by its boxes, each of
    // which may be NaN or infinite here.
    dSpaceID space = nullptr;
    switch (in.byte() % 4) {
      case 0: space = dSimpleSpaceCreate(nullptr); break;
      case 1: space = dHashSpaceCreate(nullptr); break;
      case 2: space = dSweepAndPruneSpaceCreate(nullptr, dSAP_AXES_XYZ); break;
      default: {
        const dVec3 centre = {0, 0, 0, 0}, extents = {8, 8, 8, 0};
        space = dQuadTreeSpaceCreate(nullptr, centre, extents, 4);
        break;
      }
    }
    dSpaceAdd(space, g1);
    dSpaceAdd(space, g2);
    dSpaceCollide(space, &run, nearCallback);
    dSpaceRemove(space, g1);
    dSpaceRemove(space, g2);
    dSpaceDestroy(space);
  }
  dGeomDestroy(g1);
  dGeomDestroy(g2);
  return 0;
}
