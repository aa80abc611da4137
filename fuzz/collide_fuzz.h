// The collider fuzzing entry points, shared by the libFuzzer target and the
// replay driver.
#ifndef MINIZEL_FUZZ_COLLIDE_FUZZ_H
#define MINIZEL_FUZZ_COLLIDE_FUZZ_H

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// The geom classes the harness makes, in the order the input's first two
// bytes select them (byte % count). Returns the count.
int zelFuzzClasses(int *out, int capacity);

// What the harness has seen so far.
struct ZelFuzzStats {
  long inputs = 0, sane_inputs = 0;
  long contacts = 0, sane_contacts = 0;
};
const ZelFuzzStats &zelFuzzStats();

#endif  // MINIZEL_FUZZ_COLLIDE_FUZZ_H
