// zel-demo: the first program a new user runs.
#include <minizel/minizel.h>

#include <cstdio>

int main() {
  dInitZEL();
  std::printf("miniZEL %s\nconfiguration: %s\n", MINIZEL_VERSION_STRING, dGetConfiguration());
  dCloseZEL();
  return 0;
}
