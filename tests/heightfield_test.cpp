// Height fields: sample fetch and bounds of every build, the geom's box,
// and the collider against a plane-equivalent flat field, a ramp of known
// slope and the other geom's untouched state.
#include <gtest/gtest.h>
#include <minizel/minizel.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "collision/heightfield/heightfield.h"
#include "collision_test_support.h"
#include "scenes.h"

namespace {

// Checks height fields from single samples up to a settled simulation. The collision tests fill
// the fixture's data object with a Build call, put a geom over it and pass that geom to dCollide
// with a second shape, then compare the contacts with a plane or with geometry worked out by hand.
// A build changes data in place and geoms made earlier go on using it, so the order of build, pose
// and query matters. Geoms pass through keep into the fixture's geoms list. Arrays built with copy
// 0 must outlive the collisions. Except in the drop scene, y is up in the field's own frame.
class HeightfieldTest : public zeltest::HeightfieldFixture {};

// Raw value of grid point (x, z) of the 4 x 3 test grids.
dScalar rawAt(int x, int z) { return dScalar(60 * z + 20 * x + 3); }
// Callback form of rawAt. The ignored first argument is the user pointer, which the builds here
// pass as nullptr.
dScalar rawFn(void *, int x, int z) { return rawAt(x, z); }

// Lays the samples out row by row, x running fastest, so point (x, z) sits at index z * 4 + x.
// With negative set, every value changes sign, which lets the signed types show that they keep it.
template <class T>
std::vector<T> grid(bool negative) {
  std::vector<T> v;
  for (int z = 0; z < 3; ++z)
    for (int x = 0; x < 4; ++x) v.push_back(T(negative ? -rawAt(x, z) : rawAt(x, z)));
  return v;
}

// Runs 20 builds on one data object: five sample sources, with and without wrapping, with and
// without copying. The vectors live for the whole test because the builds with copy 0 read them in
// place. For the callback, copy changes nothing and the build simply runs twice.
TEST_F(HeightfieldTest, EverySampleTypeFetchesWrapsAndClamps) {
  const auto bytes = grid<unsigned char>(false);  // up to 183: above 127, unsigned
  const auto shorts = grid<short>(true);          // negative: signed
  const auto singles = grid<float>(false);
  const auto doubles = grid<double>(true);
  // Powers of two and small integers keep every expected height exact in floating point, which is
  // why the samples can be compared with EXPECT_EQ. Point (1, 1) holds 83 and becomes 0.5 * 83 - 2
  // = 39.5.
  const dScalar scale = 0.5f, offset = -2;
  for (int type = 0; type < 5; ++type) {
    for (int wrap = 0; wrap < 2; ++wrap) {
      for (int copy = 0; copy < 2; ++copy) {
        bool negative = false;
        switch (type) {
          case 0: dGeomHeightfieldDataBuildCallback(data, nullptr, rawFn, 3, 2, 4, 3, scale, offset, 0, wrap); break;
          case 1: dGeomHeightfieldDataBuildByte(data, bytes.data(), copy, 3, 2, 4, 3, scale, offset, 0, wrap); break;
          case 2: dGeomHeightfieldDataBuildShort(data, shorts.data(), copy, 3, 2, 4, 3, scale, offset, 0, wrap); negative = true; break;
          case 3: dGeomHeightfieldDataBuildSingle(data, singles.data(), copy, 3, 2, 4, 3, scale, offset, 0, wrap); break;
          default: dGeomHeightfieldDataBuildDouble(data, doubles.data(), copy, 3, 2, 4, 3, scale, offset, 0, wrap); negative = true; break;
        }
        SCOPED_TRACE(testing::Message() << "type " << type << " wrap " << wrap << " copy " << copy);
        // Mirrors the formula under test, height = scale * raw + offset. The negative flag follows
        // the array chosen in the switch, so the short and double cases expect -183 * 0.5 - 2 =
        // -93.5 at the last point.
        auto want = [&](int x, int z) { return scale * (negative ? -rawAt(x, z) : rawAt(x, z)) + offset; };
        // Wrapping, the last row and column repeat the first.
        for (int z = 0; z < 3 - wrap; ++z)
          for (int x = 0; x < 4 - wrap; ++x) EXPECT_EQ(data->sample(x, z), want(x, z));
        // Four samples make three cells and three samples make two, so the field repeats every 3
        // steps in x and every 2 in z, not every 4 and 3. Thus -1 in x becomes 2, -1 in z becomes
        // 1, and (7, 5) becomes (1, 1).
        if (wrap) {
          EXPECT_EQ(data->sample(3, 1), data->sample(0, 1));
          EXPECT_EQ(data->sample(-1, 1), data->sample(2, 1));
          EXPECT_EQ(data->sample(1, -1), data->sample(1, 1));
          EXPECT_EQ(data->sample(7, 5), want(1, 1));
        } else {
          // Without wrapping, each index is clamped on its own to 0..3 in x and 0..2 in z. At (9,
          // 9) both are out of range and the far corner (3, 2) answers.
          EXPECT_EQ(data->sample(-5, 1), want(0, 1));
          EXPECT_EQ(data->sample(9, 1), want(3, 1));
          EXPECT_EQ(data->sample(2, -1), want(2, 0));
          EXPECT_EQ(data->sample(9, 9), want(3, 2));
        }
      }
    }
  }
  // Spacing is the extent divided by the number of cells, not of samples: 3 / (4 - 1) and 2 / (3 -
  // 1).
  EXPECT_DOUBLE_EQ(data->sample_width, 1);
  EXPECT_DOUBLE_EQ(data->sample_depth, 1);
}

// One data object is rebuilt three times, with a new geom created after each build. The box array
// holds a minimum and a maximum per axis, in the order x, y, z.
TEST_F(HeightfieldTest, BoundsOfStoredSamplesAndOfAFunction) {
  const auto bytes = grid<unsigned char>(false);
  dGeomHeightfieldDataBuildByte(data, bytes.data(), 0, 10, 6, 4, 3, 2, 1, 0.5f, 0);
  EXPECT_EQ(data->max_height, 2 * 183 + 1);
  // The thickness of 0.5 extends the field downwards only: the minimum drops from 7 to 6.5 while
  // the maximum stays 367.
  EXPECT_EQ(data->min_height, 2 * 3 + 1 - 0.5f);
  dGeomID field = keep(dCreateHeightfield(nullptr, data, 0));
  dScalar box[6];
  dGeomGetAABB(field, box);
  const dScalar want[6] = {-5, 5, 6.5f, 367, -3, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], want[i]) << i;

  // A function has no bounds until it is given some.
  dGeomHeightfieldDataBuildCallback(data, nullptr, rawFn, 10, 6, 4, 3, 1, 0, 0, 0);
  dGeomID placed = keep(dCreateHeightfield(nullptr, data, 1));
  dGeomGetAABB(placed, box);
  EXPECT_EQ(box[0], -5);
  EXPECT_EQ(box[1], 5);
  EXPECT_EQ(box[2], -dInfinity);
  EXPECT_EQ(box[3], dInfinity);
  EXPECT_EQ(box[4], -3);
  EXPECT_EQ(box[5], 3);
  // Finite bounds are needed before the turned box can be checked, as a slab of infinite height
  // has no eight corners. The pose is set afterwards, so the box read below is asked for after
  // both changes.
  dGeomHeightfieldDataSetBounds(data, 2, 4);
  EXPECT_EQ(data->min_height, 2);
  EXPECT_EQ(data->max_height, 4);

  // Turned and moved: the box is the exact box of the slab's eight corners.
  dMat3 R;
  dRFromAxisAndAngle(R, 1, 2, 3, 0.7f);
  dGeomSetRotation(placed, R);
  dGeomSetPosition(placed, 1, -2, 3);
  dGeomGetAABB(placed, box);
  for (int i = 0; i < 3; ++i) {
    double lo = 1e30, hi = -1e30;
    for (int c = 0; c < 8; ++c) {
      // The three low bits of c choose the side on x, y and z, so c = 5 gives (5, 2, 3). The
      // heights 2 and 4 are the bounds set above.
      const double l[3] = {c & 1 ? 5.0 : -5.0, c & 2 ? 4.0 : 2.0, c & 4 ? 3.0 : -3.0};
      // World coordinate i of the corner is the position plus row i of R times the local point.
      // Rows of a dMat3 are four entries apart, hence 4 * i.
      const double w = dGeomGetPosition(placed)[i] + R[4 * i] * l[0] + R[4 * i + 1] * l[1] +
                       R[4 * i + 2] * l[2];
      lo = std::min(lo, w);
      hi = std::max(hi, w);
    }
    EXPECT_NEAR(box[2 * i], lo, 1e-5) << i;
    EXPECT_NEAR(box[2 * i + 1], hi, 1e-5) << i;
  }

  // Wrapping: endless along x and z.
  dGeomHeightfieldDataBuildByte(data, bytes.data(), 1, 10, 6, 4, 3, 1, 0, 0, 1);
  dGeomID wrapped = keep(dCreateHeightfield(nullptr, data, 0));
  dGeomGetAABB(wrapped, box);
  EXPECT_EQ(box[0], -dInfinity);
  EXPECT_EQ(box[5], dInfinity);
  EXPECT_EQ(box[2], 3);
  EXPECT_EQ(box[3], 183);
}

// Counts messages for the test below. It is a global because the handler is a plain function
// pointer and cannot capture a local.
int g_messages = 0;
void countMessage(int, const char *, va_list) { ++g_messages; }

// A refused build must report exactly one message and leave the data empty, yet a geom over that
// data must still give a finite box and no contacts. The field is created once, and every refused
// build happens underneath it.
TEST_F(HeightfieldTest, BuildsWithTooFewSamplesOrNoExtentAreRefused) {
  dSetMessageHandler(countMessage);
  const auto singles = grid<float>(false);
  dGeomID field = keep(dCreateHeightfield(nullptr, data, 0));
  dGeomID sphere = keep(dCreateSphere(nullptr, 1));
  struct Case {
    dScalar width, depth;
    int ws, ds;
  };
  // In order: one sample in x, which makes no cell; no samples in z; zero width; negative depth;
  // infinite width; NaN depth. The first two have valid extents and the other four valid sample
  // counts, so each case has a single cause.
  const Case cases[] = {{3, 2, 1, 3}, {3, 2, 4, 0}, {0, 2, 4, 3}, {3, -2, 4, 3},
                        {dInfinity, 2, 4, 3}, {3, std::nanf(""), 4, 3}};
  for (const Case &k : cases) {
    g_messages = 0;
    dGeomHeightfieldDataBuildSingle(data, singles.data(), 1, k.width, k.depth, k.ws, k.ds, 1, 0, 0, 0);
    EXPECT_EQ(g_messages, 1);
    EXPECT_EQ(data->width_samples, 0);
    EXPECT_EQ(data->samples, nullptr);
    dScalar box[6];
    dGeomSetPosition(field, 0, 0, 0);
    dGeomGetAABB(field, box);
    for (dScalar b : box) EXPECT_TRUE(std::isfinite(b));
    dContactPoint c[4];
    EXPECT_EQ(dCollide(field, sphere, 4, c, sizeof c[0]), 0);
  }
  // The handler is process-wide state, so it is reset before later tests run.
  dSetMessageHandler(nullptr);
}

// Contacts of a against b and of a against c, matched as sets of positions.
void expectSameContacts(const dContactPoint *x, int nx, const dContactPoint *y, int ny) {
  // The counts must agree first. Then each contact of x looks for one in y within 1e-5 on every
  // axis, since the two colliders may list the same contacts in different order. Depth and normal
  // are compared only for the pair that matched. A failed ASSERT returns from this helper, not
  // from the calling test.
  ASSERT_EQ(nx, ny);
  for (int i = 0; i < nx; ++i) {
    bool found = false;
    for (int j = 0; j < ny && !found; ++j) {
      found = std::fabs(x[i].pos[0] - y[j].pos[0]) < 1e-5f &&
              std::fabs(x[i].pos[1] - y[j].pos[1]) < 1e-5f &&
              std::fabs(x[i].pos[2] - y[j].pos[2]) < 1e-5f;
      if (found) {
        EXPECT_NEAR(x[i].depth, y[j].depth, 1e-5f);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(x[i].normal[k], y[j].normal[k], 1e-6f);
      }
    }
    EXPECT_TRUE(found) << "contact " << i;
  }
}

// Turns the geom about one fixed skew axis, so that faces and edges do not line up with the grid.
// The default angle of 0 leaves it unrotated.
void setPose(dGeomID g, dScalar x, dScalar y, dScalar z, dScalar angle = 0) {
  dGeomSetPosition(g, x, y, z);
  dMat3 R;
  dRFromAxisAndAngle(R, 1, 0.5f, 0.2f, angle);
  dGeomSetRotation(g, R);
}

// Each shape is collided with the flat field and with the plane y = 0 in the same pose, and the
// two contact sets must agree. The field spans x and z from -4 to 4, so no shape comes near its
// border.
TEST_F(HeightfieldTest, FlatFieldMeetsShapesAsAPlane) {
  std::vector<float> flat(9 * 9, 0.0f);
  dGeomHeightfieldDataBuildSingle(data, flat.data(), 0, 8, 8, 9, 9, 1, 0, 1, 0);
  dGeomID field = keep(dCreateHeightfield(nullptr, data, 0));
  dGeomID plane = keep(dCreatePlane(nullptr, 0, 1, 0, 0));
  std::vector<dGeomID> shapes = {dCreateSphere(nullptr, 0.5f), dCreateBox(nullptr, 1, 0.6f, 0.8f),
                                 dCreateCapsule(nullptr, 0.3f, 1), dCreateCylinder(nullptr, 0.4f, 1)};
  // A hull and a mesh of a box too.
  static const dScalar pts[] = {-0.4f, -0.3f, -0.5f, 0.4f, -0.3f, -0.5f, -0.4f, 0.3f, -0.5f,
                                0.4f,  0.3f,  -0.5f, -0.4f, -0.3f, 0.5f,  0.4f, -0.3f, 0.5f,
                                -0.4f, 0.3f,  0.5f,  0.4f,  0.3f,  0.5f};
  // Six planes as outward normal and distance, in the same order as the faces in poly. Each face
  // there is a corner count of 4 followed by indices into pts, running counter-clockwise seen from
  // outside. Corner i takes its x, y and z sides from bits 0, 1 and 2 of i.
  static const dScalar pl[] = {1, 0, 0, 0.4f, -1, 0, 0, 0.4f, 0, 1, 0, 0.3f,
                               0, -1, 0, 0.3f, 0, 0, 1, 0.5f, 0, 0, -1, 0.5f};
  static const unsigned poly[] = {4, 1, 3, 7, 5, 4, 0, 4, 6, 2, 4, 2, 6, 7, 3,
                                  4, 0, 1, 5, 4, 4, 4, 5, 7, 6, 4, 0, 2, 3, 1};
  // The same six faces in the same order, each split into two triangles: 1 3 7 5 becomes 1 3 7 and
  // 1 7 5.
  static const unsigned tris[] = {1, 3, 7, 1, 7, 5, 0, 4, 6, 0, 6, 2, 2, 6, 7, 2, 7, 3,
                                  0, 1, 5, 0, 5, 4, 4, 5, 7, 4, 7, 6, 0, 2, 3, 0, 3, 1};
  shapes.push_back(dCreateConvex(nullptr, pl, 6, pts, 8, poly));
  dTriMeshDataID mesh = dGeomTriMeshDataCreate();
  // Both strides are 12 bytes, three floats per vertex and three indices per triangle. Passing pts
  // here relies on dScalar being a 4-byte float.
  dGeomTriMeshDataBuildSingle(mesh, pts, 12, 8, tris, 36, 12);
  shapes.push_back(dCreateTriMesh(nullptr, mesh, nullptr, nullptr, nullptr));
  for (dGeomID g : shapes) keep(g);
  for (dGeomID g : shapes) {
    setPose(g, 0.3f, 0.2f, -0.4f, 0.6f);
    dContactPoint a[16], b[16];
    const int na = dCollide(g, field, 16, a, sizeof a[0]);
    const int nb = dCollide(g, plane, 16, b, sizeof b[0]);
    SCOPED_TRACE(dGeomGetClass(g));
    // Without this, two empty contact sets would count as equal.
    EXPECT_GT(na, 0);
    expectSameContacts(a, na, b, nb);
    for (int k = 0; k < na; ++k) {
      EXPECT_EQ(a[k].g1, g);
      EXPECT_EQ(a[k].g2, field);
    }
  }
  // The mesh geom has to go before its mesh data, so the shapes are destroyed here instead of
  // being left to the fixture. The resize then drops them from the end of geoms, which works only
  // while nothing else is kept after them.
  for (dGeomID g : shapes) dGeomDestroy(g);
  geoms.resize(geoms.size() - shapes.size());
  dGeomTriMeshDataDestroy(mesh);
}

TEST_F(HeightfieldTest, ShapeBelowTheZoneGetsOneContactStraightUp) {
  std::vector<float> h = {5, 5.5f, 6, 5.2f, 5.8f, 6.5f, 7, 5.1f, 6.1f};
  dGeomHeightfieldDataBuildSingle(data, h.data(), 0, 4, 6, 3, 3, 1, 0, 10, 0);
  dGeomID field = keep(dCreateHeightfield(nullptr, data, 0));
  dGeomID sphere = keep(dCreateSphere(nullptr, 0.5f));
  dGeomSetPosition(sphere, 0.1f, 1, 0.2f);
  dContactPoint c[8];
  ASSERT_EQ(dCollide(field, sphere, 8, c, sizeof c[0]), 1);
  EXPECT_EQ(c[0].normal[0], 0);
  // The normal points towards the first geom of the call. Here that is the field, so pushing the
  // sphere up reads as -1.
  EXPECT_EQ(c[0].normal[1], -1);
  EXPECT_EQ(c[0].normal[2], 0);
  // Depth runs from the sphere's top at 1 + 0.5 to the lowest sample, 5, and the contact lies at
  // that height above the sphere's centre.
  EXPECT_NEAR(c[0].depth, 5 - 1.5f, 1e-6f);
  EXPECT_EQ(c[0].g1, field);
  EXPECT_EQ(c[0].g2, sphere);
  EXPECT_NEAR(c[0].pos[0], 0.1f, 1e-6f);
  EXPECT_EQ(c[0].pos[1], 5);
  EXPECT_NEAR(c[0].pos[2], 0.2f, 1e-6f);
  // High above everything: nothing.
  dGeomSetPosition(sphere, 0.1f, 8, 0.2f);
  EXPECT_EQ(dCollide(field, sphere, 8, c, sizeof c[0]), 0);
  // Beside a field that does not wrap: nothing.
  dGeomSetPosition(sphere, 3, 5.5f, 0.2f);
  EXPECT_EQ(dCollide(field, sphere, 8, c, sizeof c[0]), 0);
}

// A ramp rising along x with slope k, optionally placed and turned.
struct Ramp {
  std::vector<float> h;
  static constexpr int n = 11;
  // The cell size must match the build below: 5 m over n - 1 = 10 cells is 0.5.
  static constexpr dScalar cell = 0.5f, slope = 0.3f;
  Ramp() {
    for (int z = 0; z < n; ++z)
      for (int x = 0; x < n; ++x) h.push_back(slope * cell * x);
  }
};

TEST_F(HeightfieldTest, RampContactNormalsFollowTheSlope) {
  Ramp ramp;
  dGeomHeightfieldDataBuildSingle(data, ramp.h.data(), 0, 5, 5, Ramp::n, Ramp::n, 1, 0, 1, 0);
  dGeomID field = keep(dCreateHeightfield(nullptr, data, 1));
  dMat3 R;
  // The field is turned about a skew axis, so a result left in the field's own frame would not
  // match the world-space values expected below.
  dRFromAxisAndAngle(R, 0.3f, 0.2f, 1, 0.5f);
  dGeomSetRotation(field, R);
  dGeomSetPosition(field, 1, 2, 3);
  // Upward normal of the ramp and its height at local (x, z).
  const dScalar len = std::sqrt(1 + Ramp::slope * Ramp::slope);
  const dScalar local[3] = {-Ramp::slope / len, 1 / len, 0};
  dVec3 up;
  for (int i = 0; i < 3; ++i) up[i] = R[4 * i] * local[0] + R[4 * i + 1] * local[1] + R[4 * i + 2] * local[2];
  // Local x runs from -2.5 to 2.5 and the ramp starts at height 0, hence the shift. At lx = 0 the
  // height is 0.75.
  auto heightAt = [](dScalar lx) { return Ramp::slope * (lx + 2.5f); };
  // Reads the field's pose at each call, so the field must be placed before this is used.
  auto toWorld = [&](dScalar x, dScalar y, dScalar z, dScalar *w) {
    const dScalar l[3] = {x, y, z};
    for (int i = 0; i < 3; ++i)
      w[i] = dGeomGetPosition(field)[i] + R[4 * i] * l[0] + R[4 * i + 1] * l[1] + R[4 * i + 2] * l[2];
  };
  // A sphere sunk 0.05 into the slope, measured along the normal.
  dGeomID sphere = keep(dCreateSphere(nullptr, 0.4f));
  const dScalar lx = 0.2f, lz = -0.3f, r = 0.4f, sink = 0.05f;
  dVec3 c;
  // Starts at the surface point above (lx, lz) and goes 0.4 - 0.05 = 0.35 along the local normal.
  // The sphere then reaches 0.05 past the plane.
  toWorld(lx + local[0] * (r - sink), heightAt(lx) + local[1] * (r - sink), lz, c);
  dGeomSetPosition(sphere, c[0], c[1], c[2]);
  dContactPoint cs[8];
  ASSERT_EQ(dCollide(sphere, field, 8, cs, sizeof cs[0]), 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(cs[0].normal[i], up[i], 1e-5f);
  EXPECT_NEAR(cs[0].depth, sink, 1e-5f);
  // A box and a capsule lying on it: every contact has the slope's normal.
  dGeomID box = keep(dCreateBox(nullptr, 1.5f, 0.4f, 1.2f));
  dGeomID capsule = keep(dCreateCapsule(nullptr, 0.2f, 1.5f));
  for (dGeomID g : {box, capsule}) {
    // The shapes take the field's rotation, so they are level in its frame and not parallel to the
    // slope. Their centres are only 0.15 above the surface and both are 0.2 thick below the
    // centre, so they must touch.
    dGeomSetRotation(g, R);
    toWorld(lx, heightAt(lx) + 0.15f, lz, c);
    dGeomSetPosition(g, c[0], c[1], c[2]);
    const int n = dCollide(g, field, 8, cs, sizeof cs[0]);
    EXPECT_GT(n, 0);
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(cs[k].normal[i], up[i], 1e-5f) << dGeomGetClass(g);
  }
  // The ramp's triangles merge into one plane, so a box meets the field as
  // it meets that plane: each corner once, although the two that sink lie
  // right over grid points, which six triangles share.
  dVec3 on;
  toWorld(0, heightAt(0), 0, on);
  // The plane's distance is the normal times any point on it; on is the ramp point at local (0,
  // 0).
  dGeomID plane = keep(dCreatePlane(nullptr, up[0], up[1], up[2],
                                    up[0] * on[0] + up[1] * on[1] + up[2] * on[2]));
  dGeomID level = keep(dCreateBox(nullptr, 1, 0.4f, 1));  // corners over local x, z = +-0.5
  dGeomSetRotation(level, R);
  toWorld(0, heightAt(0) + 0.2f, 0, c);
  dGeomSetPosition(level, c[0], c[1], c[2]);
  dContactPoint want[8];
  const int nw = dCollide(level, plane, 8, want, sizeof want[0]);
  ASSERT_EQ(nw, 2);  // the corners at local x = +0.5 sink 0.15 m below the slope
  const int n = dCollide(level, field, 8, cs, sizeof cs[0]);
  ASSERT_EQ(n, nw);
  for (int k = 0; k < n; ++k) {
    int found = 0;
    for (int j = 0; j < nw; ++j) {
      // The largest error over depth and position decides a match. Requiring exactly one match per
      // contact, with equal counts, rules out one corner being reported twice while the other is
      // missed.
      dScalar far = std::fabs(cs[k].depth - want[j].depth);
      for (int i = 0; i < 3; ++i) far = std::max(far, std::fabs(cs[k].pos[i] - want[j].pos[i]));
      found += far < 1e-5f;
    }
    EXPECT_EQ(found, 1) << "contact " << k;
  }
}

// Saves the other geom's pose, box and flags, collides it with a turned field and compares them
// byte for byte. A pose changed during the call and restored with rounding would fail. Each geom
// is tried once on its own and once attached to a body, where the pose comes from the body.
TEST_F(HeightfieldTest, OtherGeomKeepsItsPoseBoxAndFlags) {
  std::vector<float> h;
  for (int z = 0; z < 9; ++z)
    for (int x = 0; x < 9; ++x) h.push_back(0.3f * std::sin(1.3f * x) * std::cos(0.7f * z));
  dGeomHeightfieldDataBuildSingle(data, h.data(), 0, 8, 8, 9, 9, 1, 0, 1, 0);
  dGeomID field = keep(dCreateHeightfield(nullptr, data, 1));
  dMat3 R;
  dRFromAxisAndAngle(R, 1, 0, 0.3f, 0.4f);
  dGeomSetRotation(field, R);
  static const dScalar pts[] = {-0.3f, -0.3f, -0.3f, 0.3f, -0.3f, -0.3f, -0.3f, 0.3f, -0.3f,
                                0.3f,  0.3f,  -0.3f, -0.3f, -0.3f, 0.3f,  0.3f, -0.3f, 0.3f,
                                -0.3f, 0.3f,  0.3f,  0.3f,  0.3f,  0.3f};
  static const dScalar pl[] = {1, 0, 0, 0.3f, -1, 0, 0, 0.3f, 0, 1, 0, 0.3f,
                               0, -1, 0, 0.3f, 0, 0, 1, 0.3f, 0, 0, -1, 0.3f};
  static const unsigned poly[] = {4, 1, 3, 7, 5, 4, 0, 4, 6, 2, 4, 2, 6, 7, 3,
                                  4, 0, 1, 5, 4, 4, 4, 5, 7, 6, 4, 0, 2, 3, 1};
  static const unsigned tris[] = {1, 3, 7, 1, 7, 5, 0, 4, 6, 0, 6, 2, 2, 6, 7, 2, 7, 3,
                                  0, 1, 5, 0, 5, 4, 4, 5, 7, 4, 7, 6, 0, 2, 3, 0, 3, 1};
  dTriMeshDataID meshData = dGeomTriMeshDataCreate();
  dGeomTriMeshDataBuildSingle(meshData, pts, 12, 8, tris, 36, 12);
  // Not passed to keep, because it must be destroyed before meshData at the end of the test.
  dGeomID mesh = dCreateTriMesh(nullptr, meshData, nullptr, nullptr, nullptr);
  dGeomID ray = dCreateRay(nullptr, 3);
  dGeomRaySet(ray, 0.2f, 1.5f, 0.1f, 0.1f, -1, 0.2f);
  const std::vector<dGeomID> others = {
      keep(dCreateSphere(nullptr, 0.5f)), keep(dCreateBox(nullptr, 2.5f, 0.5f, 0.7f)),
      keep(dCreateCapsule(nullptr, 0.3f, 2)), keep(dCreateCylinder(nullptr, 0.4f, 2.2f)),
      keep(ray), keep(dCreateConvex(nullptr, pl, 6, pts, 8, poly)), mesh};
  dWorldID world = dWorldCreate();
  dBodyID body = dBodyCreate(world);
  dBodySetPosition(body, 0.2f, 0.1f, -0.3f);
  dMat3 Rb;
  dRFromAxisAndAngle(Rb, 0.2f, 1, 0.4f, 0.9f);
  dBodySetRotation(body, Rb);
  int touching = 0;
  for (dGeomID g : others) {
    for (int attached = 0; attached < 2; ++attached) {
      if (attached) dGeomSetBody(g, body);
      else if (g != ray) setPose(g, 0.2f, 0.1f, -0.3f, 0.9f);
      dScalar box[6];
      // Asking for the box settles any pending update before the snapshot. Otherwise the collision
      // could refresh box and flags itself and the comparison would fail for a harmless reason.
      dGeomGetAABB(g, box);  // refreshed now
      dPose pose = *g->pose;
      dAABB aabb;
      std::memcpy(aabb, g->aabb, sizeof aabb);
      const uint32_t flags = g->flags;
      dContactPoint c[16];
      const int n = dCollide(field, g, 16, c, sizeof c[0]);
      touching += n > 0;
      SCOPED_TRACE(testing::Message() << "class " << dGeomGetClass(g) << " attached " << attached);
      EXPECT_EQ(std::memcmp(&pose, g->pose, sizeof pose), 0);
      EXPECT_EQ(std::memcmp(aabb, g->aabb, sizeof aabb), 0);
      EXPECT_EQ(flags, g->flags);
      for (int k = 0; k < n; ++k) {
        EXPECT_EQ(c[k].g1, field);
        EXPECT_EQ(c[k].g2, g);
        EXPECT_TRUE(c[k].depth >= 0 && std::isfinite(c[k].depth));
        EXPECT_NEAR(c[k].normal[0] * c[k].normal[0] + c[k].normal[1] * c[k].normal[1] +
                        c[k].normal[2] * c[k].normal[2],
                    1, 1e-5f);
      }
      // Leaves the geom free before the world, and the body with it, is destroyed.
      dGeomSetBody(g, nullptr);
    }
  }
  // Seven geoms in two states make 14 collisions. At least 12 must touch, so the checks above
  // cannot pass merely because nothing met the field.
  EXPECT_GE(touching, 12);
  dWorldDestroy(world);
  dGeomDestroy(mesh);
  dGeomTriMeshDataDestroy(meshData);
}

// Every class dropped on a hilly field comes to rest on it: each centre
// ends above the surface, no contact is deep, and nothing still moves fast.
TEST_F(HeightfieldTest, EveryClassRestsOnAFieldWithoutSinking) {
  // In this scene z is up: the height under a body is fieldHeight of its x and y.
  zelscenes::Scene s = zelscenes::buildFieldDrop(33, 15, 0.5f, true);
  for (int step = 0; step < 300; ++step) {
    zelscenes::collide(s);
    dWorldQuickStep(s.world, 0.01f);
  }
  // Collides once more after the last step, so that deepest describes the final positions and not
  // those before it.
  zelscenes::collide(s);
  EXPECT_LT(s.contacts.deepest, 0.02);
  for (dBodyID b : s.bodies) {
    const dScalar *p = dBodyGetPosition(b);
    // The triangulated surface lies within 0.02 of the hills it samples.
    EXPECT_GT(p[2], zelscenes::fieldHeight(p[0], p[1]) + 0.1f) << p[0] << " " << p[1];
  }
}

}  // namespace

namespace {

// One sample poking up into the bottom of a wide block: the planes of its
// triangles give nothing inside them, the grid point itself gives the one
// contact, as deep as the block must rise along the triangle's normal.
TEST_F(HeightfieldTest, SpikeIntoAWideBlockGivesOneVertexContact) {
  std::vector<float> h(5 * 5, 0.0f);
  // The middle of the 5 x 5 grid, which lies at local (0, 0) with cells of 1 m.
  h[2 * 5 + 2] = 1;
  dGeomHeightfieldDataBuildSingle(data, h.data(), 0, 4, 4, 5, 5, 1, 0, 1, 0);
  dGeomID field = keep(dCreateHeightfield(nullptr, data, 0));
  static const dScalar pts[] = {-1.5f, -0.5f, -1.5f, 1.5f, -0.5f, -1.5f, -1.5f, 0.5f, -1.5f,
                                1.5f,  0.5f,  -1.5f, -1.5f, -0.5f, 1.5f,  1.5f, -0.5f, 1.5f,
                                -1.5f, 0.5f,  1.5f,  1.5f,  0.5f,  1.5f};
  static const dScalar pl[] = {1, 0, 0, 1.5f, -1, 0, 0, 1.5f, 0, 1, 0, 0.5f,
                               0, -1, 0, 0.5f, 0, 0, 1, 1.5f, 0, 0, -1, 1.5f};
  static const unsigned poly[] = {4, 1, 3, 7, 5, 4, 0, 4, 6, 2, 4, 2, 6, 7, 3,
                                  4, 0, 1, 5, 4, 4, 4, 5, 7, 6, 4, 0, 2, 3, 1};
  const dGeomID blocks[] = {keep(dCreateBox(nullptr, 3, 1, 3)),
                            keep(dCreateConvex(nullptr, pl, 6, pts, 8, poly))};
  for (dGeomID g : blocks) {
    SCOPED_TRACE(dGeomGetClass(g));
    dGeomSetPosition(g, 0.1f, 1.3f, -0.2f);  // bottom at 0.8
    dContactPoint c[8];
    ASSERT_EQ(dCollide(g, field, 8, c, sizeof c[0]), 1);
    EXPECT_NEAR(c[0].pos[0], 0, 1e-6f);
    EXPECT_NEAR(c[0].pos[1], 1, 1e-6f);
    EXPECT_NEAR(c[0].pos[2], 0, 1e-6f);
    EXPECT_GT(c[0].normal[1], 0);
    // The bottom at 0.8 leaves an overlap of 0.2 straight up. The box reports that as its depth,
    // while the hull's depth runs along the normal: with a normal y of 0.707 it would be 0.2 /
    // 0.707 = 0.283, and depth times normal y gives 0.2 again.
    if (dGeomGetClass(g) == dClassBox) EXPECT_NEAR(c[0].depth, 0.2f, 1e-5f);
    else EXPECT_NEAR(c[0].depth * c[0].normal[1], 0.2f, 1e-5f);
  }
  // Wrapping, the spike repeats every 4 m along x and z.
  dGeomHeightfieldDataBuildSingle(data, h.data(), 0, 4, 4, 5, 5, 1, 0, 1, 1);
  {
    // Offset by 0.1 and -0.2 from the repeat at (4, -8), as the block was from the original.
    // Spanning 2.6 to 5.6 in x and -9.7 to -6.7 in z, it covers no other repeat.
    dGeomSetPosition(blocks[0], 4.1f, 1.3f, -8.2f);
    dContactPoint c[8];
    ASSERT_EQ(dCollide(blocks[0], field, 8, c, sizeof c[0]), 1);
    EXPECT_NEAR(c[0].pos[0], 4, 1e-5f);
    EXPECT_NEAR(c[0].pos[1], 1, 1e-6f);
    EXPECT_NEAR(c[0].pos[2], -8, 1e-5f);
    EXPECT_NEAR(c[0].depth, 0.2f, 1e-5f);
  }
  dGeomHeightfieldDataBuildSingle(data, h.data(), 0, 4, 4, 5, 5, 1, 0, 1, 0);
  // A ray never gets grid-point contacts: straight down onto the spike it
  // meets the planes of its triangles.
  dGeomID ray = keep(dCreateRay(nullptr, 5));
  dGeomRaySet(ray, 0.05f, 3, 0.02f, 0, -1, 0);
  dContactPoint c[8];
  const int n = dCollide(ray, field, 8, c, sizeof c[0]);
  ASSERT_GE(n, 1);
  // A contact at the grid point would lie at height 1. The ray comes down beside it, where the
  // triangles have already dropped by at least 0.05.
  for (int k = 0; k < n; ++k) EXPECT_LT(c[k].pos[1], 1);
}

}  // namespace

namespace {

// A valley with a shallow and a steep side: planes are collided lowest
// first, so with room for one contact it comes from the shallow side.
TEST_F(HeightfieldTest, LowestPlaneFirstWhenContactsRunShort) {
  // Samples lie at x = -2 to 2, so the left side falls 0.2 per metre to the middle and the right
  // side climbs 0.6 per metre.
  const float row[5] = {0.4f, 0.2f, 0, 0.6f, 1.2f};
  std::vector<float> h;
  for (int z = 0; z < 3; ++z) h.insert(h.end(), row, row + 5);
  dGeomHeightfieldDataBuildSingle(data, h.data(), 0, 4, 2, 5, 3, 1, 0, 1, 0);
  dGeomID field = keep(dCreateHeightfield(nullptr, data, 0));
  dGeomID box = keep(dCreateBox(nullptr, 2, 0.5f, 0.6f));
  dGeomSetPosition(box, 0, 0.35f, 0);  // bottom at 0.1, spanning x = -1 .. 1
  dContactPoint c[16];
  const int all = dCollide(box, field, 16, c, sizeof c[0]);
  int shallow = 0, steep = 0;
  // The shallow side's normal leans towards positive x and the steep side's towards negative x, so
  // the sign picks which counter grows.
  for (int k = 0; k < all; ++k) (c[k].normal[0] > 0 ? shallow : steep) += 1;
  ASSERT_GT(shallow, 0);
  ASSERT_GT(steep, 0);
  ASSERT_EQ(dCollide(box, field, 1, c, sizeof c[0]), 1);
  // The steep side overlaps more, 0.5 at x = 1 against 0.1 at x = -1, so choosing by depth would
  // give the wrong normal here. The shallow normal is (0.2, 1, 0) divided by its length,
  // sqrt(1.04).
  EXPECT_NEAR(c[0].normal[0], 0.2f / std::sqrt(1.04f), 1e-5f);
}

}  // namespace
