// While alive, steps share their islands with the pool however small they
// are, so that tests of the shared paths can use small scenes.
#ifndef MINIZEL_TESTS_SHARE_SMALL_STEPS_H
#define MINIZEL_TESTS_SHARE_SMALL_STEPS_H

#include "step/step_driver.h"

namespace zeltest {

struct ShareSmallSteps {
  ShareSmallSteps() : saved(zel::stepHomeWorkLimit(0)) {}
  ~ShareSmallSteps() { zel::stepHomeWorkLimit(saved); }
  ShareSmallSteps(const ShareSmallSteps &) = delete;
  ShareSmallSteps &operator=(const ShareSmallSteps &) = delete;
  size_t saved;
};

}  // namespace zeltest

#endif  // MINIZEL_TESTS_SHARE_SMALL_STEPS_H
