// A ledger of what the library asks of its memory hooks, for runners that
// report allocations per step and peak memory.
#ifndef MINIZEL_EXAMPLES_LEDGER_H
#define MINIZEL_EXAMPLES_LEDGER_H

#include <cstdint>

namespace zelscenes {

struct LedgerCounts {
  long long allocations = 0;    // dAlloc calls
  long long reallocations = 0;  // dRealloc calls
  long long frees = 0;          // dFree calls of a block
  long long live_bytes = 0;     // allocated and not yet released
  long long peak_bytes = 0;     // the most live at once since the last resetPeak
  // Requests that take memory from the system: allocations and resizes.
  long long takes() const { return allocations + reallocations; }
};

// Routes the library's memory through counting hooks on malloc, realloc and
// free; install before the library allocates anything (before dInitZEL), so
// that every block released was counted when it was taken. Safe from any
// thread.
void installLedger();
// Puts the runtime functions back.
void removeLedger();
LedgerCounts ledger();
// The peak starts again from what is live now.
void resetLedgerPeak();

// The process's largest resident set so far, in bytes.
long long peakResidentBytes();

}  // namespace zelscenes

#endif  // MINIZEL_EXAMPLES_LEDGER_H
