// Shared by the row-level joint tests: small vector algebra, the rows of one
// joint preset as a stepper presets them, and a two-body fixture with pose
// helpers.
#ifndef MINIZEL_TESTS_JOINT_ROWS_SUPPORT_H
#define MINIZEL_TESTS_JOINT_ROWS_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <minizel/minizel.h>

#include "joints/joint.h"
#include "dynamics/objects.h"

namespace jrows {

constexpr float kRate = 100;  // 1 / step size
constexpr float kErp = 0.5f;
constexpr float kK = kRate * kErp;
constexpr float kPi = 3.14159265f;

struct V3 {
  float x, y, z;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
inline V3 operator*(float s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float norm(V3 a) { return std::sqrt(dot(a, a)); }
inline V3 unit(V3 a) { return (1 / norm(a)) * a; }
inline V3 v3(const dScalar *p) { return {p[0], p[1], p[2]}; }
// Some unit vector perpendicular to a.
inline V3 perp(V3 a) {
  V3 t = std::fabs(a.x) < 0.6f ? V3{1, 0, 0} : V3{0, 1, 0};
  return unit(cross(a, t));
}

// Velocities of both bodies, the generalised velocity a row is applied to.
struct Motion {
  V3 v1, w1, v2, w2;
};

constexpr int kMaxRows = 6;

// Rows of one joint, preset as a stepper presets them. Rows past the counted
// ones are filled with NaN so that a stray write shows.
struct Rows {
  dJointRowCount count{};
  float J1[kMaxRows * 6], J2[kMaxRows * 6], rc[kMaxRows * 2], lh[kMaxRows * 2];
  int fi[kMaxRows];

  explicit Rows(dJointID jid, float cfm = 1e-5f, float erp = kErp) {
    dxJoint *j = jid;
    j->CountRows(count);
    for (int r = 0; r < kMaxRows; ++r) {
      const bool live = r < count.row_count;
      const float fill = live ? 0.0f : NAN;
      for (int c = 0; c < 6; ++c) J1[6 * r + c] = J2[6 * r + c] = fill;
      rc[2 * r] = fill;
      rc[2 * r + 1] = live ? cfm : NAN;
      lh[2 * r] = live ? -dInfinity : NAN;
      lh[2 * r + 1] = live ? dInfinity : NAN;
      fi[r] = -1;
    }
    j->FillRows(kRate, erp, 6, J1, J2, 2, rc, lh, fi);
  }
  float jv(int r, const Motion &m) const {
    const float *a = J1 + 6 * r, *b = J2 + 6 * r;
    return dot(v3(a), m.v1) + dot(v3(a + 3), m.w1) + dot(v3(b), m.v2) + dot(v3(b + 3), m.w2);
  }
  float rhs(int r) const { return rc[2 * r]; }
  float cfm(int r) const { return rc[2 * r + 1]; }
  float lo(int r) const { return lh[2 * r]; }
  float hi(int r) const { return lh[2 * r + 1]; }
  V3 lin1(int r) const { return v3(J1 + 6 * r); }
  V3 ang1(int r) const { return v3(J1 + 6 * r + 3); }
  V3 lin2(int r) const { return v3(J2 + 6 * r); }
  V3 ang2(int r) const { return v3(J2 + 6 * r + 3); }
  // Every counted value is finite and nothing past the counted rows is written.
  bool sane() const {
    for (int r = 0; r < kMaxRows; ++r) {
      const bool live = r < count.row_count;
      for (int c = 0; c < 6; ++c) {
        // J2 of a one-body joint stays as preset (0).
        if (live && (!std::isfinite(J1[6 * r + c]) || !std::isfinite(J2[6 * r + c]))) return false;
        if (!live && (!std::isnan(J1[6 * r + c]) || !std::isnan(J2[6 * r + c]))) return false;
      }
      if (live && (!std::isfinite(rc[2 * r]) || !std::isfinite(rc[2 * r + 1]))) return false;
      if (live && (std::isnan(lh[2 * r]) || std::isnan(lh[2 * r + 1]))) return false;
      if (!live && !std::isnan(rc[2 * r])) return false;
    }
    return true;
  }
};

// Count and fill a joint's rows once, as a step would, for the state that
// brings up to date.
inline void fill(dJointID j) { Rows rows(j); }

class TwoBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    dInitZEL();
    w = dWorldCreate();
    b1 = dBodyCreate(w);
    b2 = dBodyCreate(w);
  }
  void TearDown() override {
    dWorldDestroy(w);
    dCloseZEL();
  }

  V3 randVec(float s = 1) {
    std::uniform_real_distribution<float> d(-s, s);
    return {d(rng), d(rng), d(rng)};
  }
  V3 randUnit() { return unit(randVec() + V3{0.01f, 0, 0}); }
  void randomPose(dBodyID b) {
    std::normal_distribution<float> n;
    dQuat q = {n(rng), n(rng), n(rng), n(rng)};
    dBodySetQuaternion(b, q);
    V3 p = randVec(2);
    dBodySetPosition(b, p.x, p.y, p.z);
  }
  // Turn b about the world axis (unit) through the world point c by angle.
  static void turn(dBodyID b, V3 axis, V3 c, float angle) {
    dQuat r, q;
    dQFromAxisAndAngle(r, axis.x, axis.y, axis.z, angle);
    dQMultiply0(q, r, dBodyGetQuaternion(b));
    dBodySetQuaternion(b, q);
    dMat3 R;
    dRfromQ(R, r);
    V3 d = v3(dBodyGetPosition(b)) - c;
    V3 rd{R[0] * d.x + R[1] * d.y + R[2] * d.z, R[4] * d.x + R[5] * d.y + R[6] * d.z,
          R[8] * d.x + R[9] * d.y + R[10] * d.z};
    V3 p = c + rd;
    dBodySetPosition(b, p.x, p.y, p.z);
  }
  static void shift(dBodyID b, V3 d) {
    V3 p = v3(dBodyGetPosition(b)) + d;
    dBodySetPosition(b, p.x, p.y, p.z);
  }
  static V3 pos(dBodyID b) { return v3(dBodyGetPosition(b)); }
  static V3 toWorld(dBodyID b, V3 v) {
    dVec3 o;
    dBodyVectorToWorld(b, v.x, v.y, v.z, o);
    return v3(o);
  }
  // A rigid motion of both bodies: the velocity field v + w x (x - origin).
  Motion rigid(V3 v, V3 omega) const {
    return {v + cross(omega, pos(b1)), omega, v + cross(omega, pos(b2)), omega};
  }
  // Body 2 turning at omega about the world point c, body 1 at rest.
  Motion spin2(V3 omega, V3 c) const { return {{0, 0, 0}, {0, 0, 0}, cross(omega, pos(b2) - c), omega}; }
  Motion spin1(V3 omega, V3 c) const { return {cross(omega, pos(b1) - c), omega, {0, 0, 0}, {0, 0, 0}}; }

  std::mt19937 rng{12345};
  dWorldID w = nullptr;
  dBodyID b1 = nullptr, b2 = nullptr;
};

}  // namespace jrows

#endif  // MINIZEL_TESTS_JOINT_ROWS_SUPPORT_H
