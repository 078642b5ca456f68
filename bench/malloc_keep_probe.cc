// Freed memory that glibc's malloc keeps resident: a burst of small blocks
// (as a burst of requests makes), freed, with a few long-lived blocks made
// meanwhile left above them. The heap keeps the burst's size; the same burst
// again reuses it; malloc_trim gives it back.
//
//   build/bench/malloc_keep_probe
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
static double anonMb() {
  std::ifstream in("/proc/self/status");
  for (std::string l; std::getline(in, l);)
    if (l.rfind("RssAnon:", 0) == 0) return std::atof(l.c_str() + 8) / 1024;
  return 0;
}
static void report(const char* when) {
  const struct mallinfo2 m = mallinfo2();
  std::printf("%-34s RssAnon %5.2f MB  in use %5.2f MB  free in heap %5.2f MB\n", when, anonMb(),
              m.uordblks / 1048576.0, m.fordblks / 1048576.0);
}
int main() {
  std::vector<void*> kept;
  report("start");
  for (int round = 1; round <= 3; ++round) {
    std::vector<void*> burst;
    for (int i = 0; i < 4000; ++i) {  // a burst of requests: 4000 blocks of 256 bytes..
      burst.push_back(std::calloc(1, 256 + i % 512));
      if (i % 400 == 0) kept.push_back(std::calloc(1, 64));  // ..and a few that stay
    }
    for (void* p : burst) std::free(p);
    char when[64];
    std::snprintf(when, sizeof when, "after burst %d, freed", round);
    report(when);
  }
  malloc_trim(0);
  report("after malloc_trim(0)");
}
