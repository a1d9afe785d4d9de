/*
 * Assembles the application and hands control to the desktop shell. The engine state and command
 * table come first, then the configuration, built on a separate thread whose failure ends the
 * process before any setup exists. The shell's callbacks share the engine state and table through
 * shared pointers, and the command handler is made only when the shell supplies its application
 * handle, since the engine's host is derived from it.
 */
#include "app/run.hpp"

#include "app/commands.hpp"
#include "app/dispatch.hpp"
#include "app/run_events.hpp"
#include "engine/engine.hpp"
#include "engine/host.hpp"
#include "shell/desktop.hpp"
#include "shell/facilities.hpp"
#include "shell/page_assets.hpp"
#include "shell/sql/sql_facility.hpp"
#include "util/task_runner.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace ardel::app {
namespace {

// Passes the outcome from the configuration thread to the waiting one. It needs no lock because it
// is read only after the join, and its initial error makes a result that was not set count as a
// failure.
struct ConfigThread {
  std::expected<shell::AppConfig, std::string> result = std::unexpected(std::string("not built"));
  bool panicked = false;
};

// Exceptions are caught here because they cannot cross to the joining thread; the flag in the slot
// carries the failure instead.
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
  // A returned error is printed and flagged like a thrown one, so the detail reaches stderr before
  // the waiting thread prints its general message.
  if (!slot->panicked && !slot->result) {
    std::fprintf(stderr, "ardel: %s\n", slot->result.error().c_str());
    slot->panicked = true;
  }
  return nullptr;
}

[[noreturn]] void fail_startup(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // _Exit runs no exit handlers or static destructors and need not flush stdio, hence the explicit
  // flush before it.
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
  // The pthread calls return their error code rather than set errno, so rc carries the first
  // failure to the check below. The attributes may be destroyed as soon as the create call has
  // returned.
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_main, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail_startup(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // The thread writes into a slot on this stack frame, so the function must not return before the
  // join.
  if (rc = pthread_join(thread, nullptr); rc != 0) {
    fail_startup(std::string("ardel: waiting for the configuration failed: ") + std::strerror(rc));
  }
  if (slot.panicked || !slot.result) {
    fail_startup("ardel: building the generated configuration panicked during creation");
  }
  return std::move(*slot.result);
}

// The engine's view of the application: the shell's folders and its event channel.
engine::Host engine_host(const shell::AppHandle& app) {
  return engine::Host{app.data_dir, app.resource_dir, app.events};
}

}  // namespace

std::vector<std::shared_ptr<shell::Facility>> make_facilities(const shell::AppConfig& config) {
  std::vector<std::shared_ptr<shell::Facility>> list;
  list.push_back(shell::sql::make_sql_facility());
  list.push_back(shell::make_dialog_facility());
  list.push_back(shell::make_opener_facility(config.opener_schemes));
  list.push_back(shell::make_updater_facility(config.updater));
  list.push_back(shell::make_process_facility());
  return list;
}

void run(int argc, char** argv) {
  auto engine = std::make_shared<engine::EngineState>();
  // Const from here on: the handler can only look commands up, not add any.
  auto table = std::make_shared<const CommandTable>(build_command_table());

  shell::AppConfig config = build_config_on_thread();

  shell::DesktopSetup setup;
  setup.page = shell::PageFiles{&generated::page_assets(), generated::index_script_hash()};
  setup.facilities = make_facilities(config);
  // Captures by value keep the engine state and table alive beyond this frame. The handler in turn
  // holds the worker pool, so one pool serves all its calls.
  setup.make_commands = [engine, table](const shell::AppHandle& app) -> shell::CommandHandler {
    CommandContext ctx{engine_host(app), engine};
    // Every asynchronous command runs on a worker of its own: a start, a download or a
    // stream never waits behind another.
    auto workers = std::make_shared<WorkerPool>();
    return [ctx, table, workers](std::string name, Json args, shell::CommandRespond respond) {
      return invoke_dispatch(*table, ctx, Call{std::move(name), std::move(args), std::move(respond)}, *workers);
    };
  };
  setup.on_exit = [engine] { run_event_handler(RunEvent::Exit, *engine); };
#ifdef ARDEL_TEST_HOOKS
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) setup.automation = true;
  }
#endif
  // The move comes last because make_facilities above still reads the configuration.
  setup.config = std::move(config);
  shell::run_desktop(std::move(setup), argc, argv);
}

}  // namespace ardel::app
