// Test support: every body's state, for exact comparisons between runs.
#ifndef MINIZEL_TESTS_BODY_SNAPSHOT_H
#define MINIZEL_TESTS_BODY_SNAPSHOT_H

#include <minizel/minizel.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zeltest {

// Position, rotation matrix, quaternion, linear and angular velocity of each
// body, in the order given.
struct BodySnapshot {
  std::vector<dScalar> values;
  static constexpr size_t kPerBody = 3 + 9 + 4 + 3 + 3;

  static BodySnapshot Take(const std::vector<dBodyID> &bodies) {
    BodySnapshot s;
    s.values.reserve(bodies.size() * kPerBody);
    for (dBodyID b : bodies) {
      const dScalar *p = dBodyGetPosition(b);
      const dScalar *r = dBodyGetRotation(b);
      const dScalar *q = dBodyGetQuaternion(b);
      const dScalar *v = dBodyGetLinearVel(b);
      const dScalar *w = dBodyGetAngularVel(b);
      s.values.insert(s.values.end(), p, p + 3);
      for (int row = 0; row < 3; ++row)  // not the padding
        s.values.insert(s.values.end(), r + 4 * row, r + 4 * row + 3);
      s.values.insert(s.values.end(), q, q + 4);
      s.values.insert(s.values.end(), v, v + 3);
      s.values.insert(s.values.end(), w, w + 3);
    }
    return s;
  }
};

// Bit for bit: the first differing value, with its body and slot.
inline ::testing::AssertionResult Identical(const BodySnapshot &expected,
                                            const BodySnapshot &actual) {
  if (expected.values.size() != actual.values.size())
    return ::testing::AssertionFailure() << "body counts differ";
  for (size_t i = 0; i != expected.values.size(); ++i)
    if (std::memcmp(&expected.values[i], &actual.values[i], sizeof(dScalar)) != 0)
      return ::testing::AssertionFailure()
             << "body " << i / BodySnapshot::kPerBody << " value " << i % BodySnapshot::kPerBody
             << ": " << expected.values[i] << " expected, " << actual.values[i] << " found";
  return ::testing::AssertionSuccess();
}

}  // namespace zeltest

#endif  // MINIZEL_TESTS_BODY_SNAPSHOT_H
