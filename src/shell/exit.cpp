/*
 * Runs each facility's exit hook in list order and then the application's own exit callback; a
 * hook that throws a std::exception is logged and does not keep the later ones from running.
 */
#include "shell/desktop.hpp"

#include <cstdio>
#include <exception>

namespace ardel::shell {

void run_exit_sequence(const std::vector<std::shared_ptr<Facility>>& facilities,
                       const std::function<void()>& application_exit) {
  for (const auto& f : facilities) {
    try {
      f->on_exit();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ardel: exit hook of %.*s failed: %s\n", static_cast<int>(f->name().size()),
                   f->name().data(), e.what());
    }
  }
  if (application_exit) application_exit();
}

}  // namespace ardel::shell
