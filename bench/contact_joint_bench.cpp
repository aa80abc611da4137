// Rows of one contact joint as a stepper asks for them (CountRows then
// FillRows into the exact stepper's layout): Arg 0 frictionless (1 row),
// 1 friction with the approximation bits (3 rows), 2 friction and rolling
// (6 rows), 3 friction, bounce and soft CFM (3 rows).
#include <benchmark/benchmark.h>

#include <minizel/minizel.h>

#include "joints/contact.h"

namespace {

void BM_ContactJointRows(benchmark::State &state) {
  dInitZEL();
  dWorldID w = dWorldCreate();
  dBodyID a = dBodyCreate(w), b = dBodyCreate(w);
  dBodySetPosition(a, 0, 0, 0.5f);
  dBodySetLinearVel(a, 0.1f, 0, -1);
  dContactDesc desc{};
  desc.geom.pos[2] = 0.01f;
  desc.geom.normal[1] = 0.6f;
  desc.geom.normal[2] = 0.8f;
  desc.geom.depth = 0.01f;
  const uint32_t approx = dSurfaceFrictionApprox1 | dSurfaceFrictionApprox2;
  switch (state.range(0)) {
    case 0: desc.surface.mu = 0; break;
    case 1: desc.surface.mode = approx; desc.surface.mu = 0.5f; break;
    case 2:
      desc.surface.mode = approx | dSurfaceRolling | dSurfaceFrictionApproxN;
      desc.surface.mu = 0.5f;
      desc.surface.rho = 0.02f;
      break;
    default:
      desc.surface.mode = approx | dSurfaceBounce | dSurfaceSoftCFM;
      desc.surface.mu = 0.5f;
      desc.surface.bounce = 0.5f;
      desc.surface.soft_cfm = 1e-4f;
  }
  dJointID j = dJointCreateContact(w, nullptr, &desc);
  dJointAttach(j, a, b);
  dScalar J1[6 * 6] = {}, J2[6 * 6] = {}, rc[6 * 2] = {}, lh[6 * 2] = {};
  int fi[6] = {};
  dJointRowCount info{};
  for (auto _ : state) {
    j->CountRows(info);
    j->FillRows(60, 0.2f, 6, J1, J2, 2, rc, lh, fi);
    benchmark::DoNotOptimize(J1);
    benchmark::ClobberMemory();
  }
  state.counters["rows"] = info.row_count;
  dWorldDestroy(w);
  dCloseZEL();
}
BENCHMARK(BM_ContactJointRows)->DenseRange(0, 3);

}  // namespace
