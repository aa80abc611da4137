// A long run of a contact scene: nothing may turn non-finite, and after the
// warm-up the memory the library holds may not grow. Prints the memory curve
// (bytes held by the library at each report) so that a slow leak shows.
//
//   zel-soak [--scene NAME] [--steps N] [--every K] [--warmup W]
//
// The default is the sphere pile; the short form in the test suite runs a
// few hundred steps, the long form (100 000 steps) is run by hand.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../alloc_counter.h"
#include "scenes.h"

namespace {

bool finite(const zelscenes::Scene &s) {
  for (dBodyID b : s.bodies) {
    const dScalar *p = dBodyGetPosition(b), *v = dBodyGetLinearVel(b), *w = dBodyGetAngularVel(b);
    for (int k = 0; k < 3; ++k)
      if (!std::isfinite(p[k]) || !std::isfinite(v[k]) || !std::isfinite(w[k])) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string scene_name = "pile";
  long steps = 600, every = 100, warmup = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--scene") == 0) scene_name = argv[i + 1];
    else if (std::strcmp(argv[i], "--steps") == 0) steps = std::strtol(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--every") == 0) every = std::strtol(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--warmup") == 0) warmup = std::strtol(argv[i + 1], nullptr, 10);
  }
  const zelscenes::SceneInfo *info = zelscenes::findScene(scene_name);
  if (info == nullptr || steps < 1 || every < 1 || warmup < 0) {
    std::fprintf(stderr, "usage: zel-soak [--scene NAME] [--steps N] [--every K] [--warmup W]\n");
    return 2;
  }
  zeltest::AllocCounter counter;
  dInitZEL();
  int status = 0;
  {
    zelscenes::Scene scene = info->build();
    long long settled = -1;
    std::printf("soak: scene '%s', %ld steps of %.5g s\n  step      bytes held   allocations\n",
                info->name, steps, info->dt);
    for (long i = 1; i <= steps; ++i) {
      zelscenes::collide(scene);
      if (scene.before_step) scene.before_step();
      const int ok = info->quick ? dWorldQuickStep(scene.world, (dScalar)info->dt)
                                 : dWorldStep(scene.world, (dScalar)info->dt);
      if (!ok || !finite(scene)) {
        std::fprintf(stderr, "zel-soak: step %ld %s\n", i, ok ? "turned a body non-finite" : "failed");
        status = 1;
        break;
      }
      if (i == warmup) settled = counter.LiveBytes();
      if (i % every == 0 || i == steps) {
        std::printf("  %-8ld %12lld %12d\n", i, counter.LiveBytes(), counter.Allocations());
        // Past the warm-up the library's working memory is as large as the
        // scene needs; it may shrink, never grow.
        if (settled >= 0 && counter.LiveBytes() > settled) {
          std::fprintf(stderr, "zel-soak: memory grew from %lld to %lld bytes after the warm-up\n",
                       settled, counter.LiveBytes());
          status = 1;
          break;
        }
      }
    }
  }
  dCloseZEL();
  if (counter.SizeMismatches() != 0) {
    std::fprintf(stderr, "zel-soak: %d blocks released with another size\n", counter.SizeMismatches());
    status = 1;
  }
  if (status == 0) std::printf("soak: passed\n");
  return status;
}
