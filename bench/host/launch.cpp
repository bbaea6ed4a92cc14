// quorlan-bench-launch COMMAND...: prints "quorlan-mark launch <monotonic ns>"
// on standard error, then executes COMMAND in its place, so later marks of the
// same process measure from the moment it was started.
#include <unistd.h>

#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quorlan-bench-launch COMMAND...\n");
    return 2;
  }
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "quorlan-mark launch %lld\n",
               static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  std::fflush(stderr);
  execvp(argv[1], argv + 1);
  std::perror("quorlan-bench-launch");
  return 127;
}
