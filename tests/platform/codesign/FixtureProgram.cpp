// A small program that the build copies and signs as code-signature fixtures;
// running a signed copy shows that the appended signature leaves it runnable.
#include <cstdio>

int main() {
  std::puts("orvane fixture ran");
  return 0;
}
