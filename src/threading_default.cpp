// miniZEL: the library-wide default threading pair.
#include "zelinit_slots.h"

namespace zel {

bool threadingInitDefault() { return true; }
void threadingFreeDefault() {}

}  // namespace zel
