// The text export of a whole world: a chain of ball-jointed links written to
// an in-memory stream, so that the figure is the writer's and the number
// formatting's, not a disk's.
#include <benchmark/benchmark.h>

#include <minizel/minizel.h>

#include <cstdio>
#include <cstdlib>

#include "scenes.h"

namespace {

void BM_WorldExportChain(benchmark::State &state) {
  dInitZEL();
  {
    zelscenes::Scene scene = zelscenes::buildChain(static_cast<int>(state.range(0)));
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    size_t bytes = 0;
    for (auto _ : state) {
      std::rewind(f);
      dWorldExportDIF(scene.world, f, "");
      std::fflush(f);
      bytes += len;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    std::fclose(f);
    std::free(buf);
  }
  dCloseZEL();
}
BENCHMARK(BM_WorldExportChain)->Arg(30)->Arg(1000);

}  // namespace
