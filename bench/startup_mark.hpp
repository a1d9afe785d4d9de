#pragma once
// The start-up benchmark's mark: the monotonic time in nanoseconds, written as "mark NS" to
// the descriptor the benchmark hands down (ARDEL_BENCH_MARK_FD).
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace ardel::bench {

inline void write_mark(int fd) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  char line[64];
  const int n = std::snprintf(line, sizeof line, "mark %lld\n", ns);
  if (fd >= 0 && n > 0) (void)!::write(fd, line, static_cast<std::size_t>(n));
}

}  // namespace ardel::bench
