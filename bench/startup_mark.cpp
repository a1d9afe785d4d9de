// Preloaded into the shipped build by the start-up benchmark (LD_PRELOAD), so that the build
// itself carries no switch: it sees the page's messages as the window reads them
// (`jsc_value_to_string` of each script message) and, at the first data query of the page
// (a "plugin:sql|select" call), writes the monotonic time in nanoseconds, as "mark NS", to the
// descriptor named by ARDEL_BENCH_MARK_FD. Built in the bench tree only; never shipped.
#include "startup_mark.hpp"

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int mark_fd = -1;
std::atomic<bool> marked{false};

// Only the application's own process: its web processes must not inherit the library.
__attribute__((constructor)) void take_settings() {
  if (const char* fd = std::getenv("ARDEL_BENCH_MARK_FD")) mark_fd = std::atoi(fd);
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("ARDEL_BENCH_MARK_FD");
}


}  // namespace

extern "C" char* jsc_value_to_string(void* value) {
  using Fn = char* (*)(void*);
  static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "jsc_value_to_string"));
  char* text = real != nullptr ? real(value) : nullptr;
  if (text != nullptr && !marked.load() && std::strstr(text, "\"cmd\":\"plugin:sql|select\"") != nullptr &&
      !marked.exchange(true)) {
    ardel::bench::write_mark(mark_fd);
  }
  return text;
}
