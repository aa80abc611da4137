/* A user's first program: start the library, ask what it contains, stop. */
#include <minizel/minizel.h>
#include <stdio.h>

int main(void) {
  dInitZEL();
  if (!dCheckConfiguration("ZEL_single_precision")) {
    fprintf(stderr, "unexpected configuration: %s\n", dGetConfiguration());
    return 1;
  }
  printf("miniZEL %s: %s\n", MINIZEL_VERSION_STRING, dGetConfiguration());
  dCloseZEL();
  return 0;
}
