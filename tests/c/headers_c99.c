/* Every public header compiles as strict C99 and links against the library. */
#include <minizel/minizel.h>

int main(void) {
  dScalar v = 0;
  (void)v;
  return dGetConfiguration() ? 0 : 1;
}
