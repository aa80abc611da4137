// The same calls from the same generator seed give the same bodies, bit for
// bit, whatever the thread count: both steppers, on one island and on
// several, against the self-threaded default; and with contacts found
// before every step, where the order geoms reach their space's list after a
// step decides the order of the next step's contacts.
#include <minizel/minizel.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "../examples/scenes/scenes.h"
#include "body_snapshot.h"
#include "share_small_steps.h"

namespace {

using zeltest::BodySnapshot;

constexpr int kSteps = 120;
constexpr dScalar kDt = 1.0f / 240;
constexpr uint32_t kSeed = 0x5EED1234u;

enum class Stepper { kExact, kQuick };
enum class Layout { kGrid, kGridAndChain, kStackIslands, kPyramid };

zelscenes::Scene build(Stepper stepper, Layout layout) {
  switch (layout) {
    case Layout::kGrid: return zelscenes::buildBallGrid(12, 12);
    case Layout::kGridAndChain: return zelscenes::buildBallGridBesideChain(12, 12, 40);
    // Many islands on one ground, toppling into each other now and then.
    case Layout::kStackIslands: return zelscenes::buildBoxIslands(5, 5, 1.05);
    // One island whose bodies the threads integrate in shares; the exact
    // solver's cost grows with the cube of its rows, so its pyramid is
    // smaller.
    case Layout::kPyramid: return zelscenes::buildBoxPyramid(stepper == Stepper::kExact ? 6 : 8);
  }
  return zelscenes::buildEmpty();
}

bool hasContacts(Layout layout) {
  return layout == Layout::kStackIslands || layout == Layout::kPyramid;
}

struct Outcome {
  BodySnapshot bodies;
  uint32_t seed_after;  // the generator moved on by the same draws
};

// threads 0: the self-threaded default.
Outcome run(Stepper stepper, Layout layout, unsigned threads) {
  zelscenes::Scene s = build(stepper, layout);
  zelscenes::ServedThreads pool(threads == 0 ? 1 : threads);
  if (threads != 0) {
    EXPECT_TRUE(pool.ok());
    pool.attach(s.world);
  }
  dRandSetSeed(kSeed);
  for (int i = 0; i < kSteps; ++i) {
    if (hasContacts(layout)) zelscenes::collide(s);
    const int ok = stepper == Stepper::kExact ? dWorldStep(s.world, kDt) : dWorldQuickStep(s.world, kDt);
    if (ok != 1) {
      ADD_FAILURE() << "step " << i << " failed";
      break;
    }
  }
  Outcome result = {BodySnapshot::Take(s.bodies), dRandGetSeed()};
  dWorldSetStepThreadingImplementation(s.world, nullptr, nullptr);
  return result;
}

class StepDeterminism
    : public ::testing::TestWithParam<std::tuple<Stepper, Layout, unsigned>> {
 protected:
  void SetUp() override { dInitZEL(); }
  void TearDown() override { dCloseZEL(); }
  // The pool really takes part, however small the scene.
  zeltest::ShareSmallSteps share;
};

TEST_P(StepDeterminism, ThreadCountDoesNotChangeABit) {
  const Stepper stepper = std::get<0>(GetParam());
  const Layout layout = std::get<1>(GetParam());
  const unsigned threads = std::get<2>(GetParam());
  const Outcome reference = run(stepper, layout, 0);
  // The bodies really moved: a frozen scene would match trivially.
  const BodySnapshot start = BodySnapshot::Take(build(stepper, layout).bodies);
  ASSERT_FALSE(zeltest::Identical(start, reference.bodies));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Outcome threaded = run(stepper, layout, threads);
    EXPECT_TRUE(zeltest::Identical(reference.bodies, threaded.bodies))
        << threads << " threads, run " << attempt;
    EXPECT_EQ(reference.seed_after, threaded.seed_after);
  }
}

std::string caseName(const ::testing::TestParamInfo<StepDeterminism::ParamType> &info) {
  static const char *const kLayouts[] = {"Grid", "GridAndChain", "StackIslands", "Pyramid"};
  return std::string(std::get<0>(info.param) == Stepper::kExact ? "Exact" : "Quick") +
         kLayouts[static_cast<int>(std::get<1>(info.param))] +
         std::to_string(std::get<2>(info.param)) + "Threads";
}

INSTANTIATE_TEST_SUITE_P(Pool, StepDeterminism,
                         ::testing::Combine(::testing::Values(Stepper::kExact, Stepper::kQuick),
                                            ::testing::Values(Layout::kGrid, Layout::kGridAndChain),
                                            ::testing::Values(1u, 2u, 4u, 8u)),
                         caseName);

INSTANTIATE_TEST_SUITE_P(Contacts, StepDeterminism,
                         ::testing::Combine(::testing::Values(Stepper::kExact, Stepper::kQuick),
                                            ::testing::Values(Layout::kStackIslands,
                                                              Layout::kPyramid),
                                            ::testing::Values(2u, 4u, 8u)),
                         caseName);

}  // namespace
