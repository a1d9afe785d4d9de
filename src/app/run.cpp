#include "app/run.hpp"

#include "app/dispatch.hpp"
#include "app/run_events.hpp"
#include "engine/engine.hpp"
#include "shell/desktop.hpp"
#include "shell/facilities.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace ardel::app {
namespace {

struct ConfigThread {
  std::expected<shell::AppConfig, std::string> result = std::unexpected(std::string("not built"));
  bool panicked = false;
};

void* context_thread_main(void* arg) {
  auto* slot = static_cast<ConfigThread*>(arg);
  pthread_setname_np(pthread_self(), "ardel-config");
  try {
    slot->result = shell::build_config();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ardel: building the configuration failed: %s\n", e.what());
    slot->panicked = true;
  } catch (...) {
    std::fprintf(stderr, "ardel: building the configuration failed\n");
    slot->panicked = true;
  }
  if (!slot->panicked && !slot->result) {
    std::fprintf(stderr, "ardel: %s\n", slot->result.error().c_str());
    slot->panicked = true;
  }
  return nullptr;
}

[[noreturn]] void fail_startup(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(shell::kStartupFailure);
}

// The configuration is built on a thread of its own with an 8 MiB stack while the main
// thread waits.
shell::AppConfig build_config_on_thread() {
  constexpr size_t kStack = 8 * 1024 * 1024;
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    fail_startup(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  ConfigThread slot;
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, kStack);
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail_startup(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  if (rc = pthread_join(thread, nullptr); rc != 0) {
    fail_startup(std::string("ardel: waiting for the configuration failed: ") + std::strerror(rc));
  }
  if (slot.panicked || !slot.result) {
    fail_startup("ardel: building the generated configuration panicked during creation");
  }
  return std::move(*slot.result);
}

}  // namespace

void run(int argc, char** argv) {
  // 1-2. The facilities, in registration order: the SQL bridge, dialog, opener, updater,
  // process. The configuration they need is read once it is built (below).
  auto engine = std::make_shared<engine::EngineState>();
  auto table = std::make_shared<const CommandTable>(build_command_table());

  shell::AppConfig config = build_config_on_thread();

  shell::DesktopSetup setup;
  setup.facilities = make_facilities(config);
  setup.make_commands = [engine, table](const shell::AppHandle& app) -> shell::CommandHandler {
    CommandContext ctx{app, engine};
    auto runner = thread_per_task();
    return [ctx, table, runner](std::string name, Json args, shell::CommandRespond respond) {
      return invoke_dispatch(*table, ctx, Call{std::move(name), std::move(args), std::move(respond)}, runner);
    };
  };
  setup.on_exit = [engine](const shell::AppHandle& app) { run_event_handler(app, RunEvent::Exit, *engine); };
#ifdef ARDEL_TEST_HOOKS
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) setup.automation = true;
  }
#endif
  setup.config = std::move(config);
  shell::run_desktop(std::move(setup), argc, argv);
}

}  // namespace ardel::app
