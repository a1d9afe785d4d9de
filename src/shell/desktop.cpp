/*
 * Joins the platform-neutral parts of the desktop. Page messages enter the inbox, which passes
 * them to the router, and what goes back to the page waits in the outbox. Closing shuts both
 * queues before the exit hooks run, and from then on messages are ignored.
 */
#include "shell/desktop.hpp"

#include <cstdio>
#include <exception>

namespace ardel::shell {
namespace {

AppHandle platform_app(EventSink* events, DesktopCore::Hooks& hooks) {
  AppHandle app;
  app.config_dir = default_config_dir();
  app.data_dir = default_data_dir();
  app.resource_dir = executable_dir();
  app.events = events;
  app.executable = std::move(hooks.executable);
  app.request_restart = std::move(hooks.request_restart);
  return app;
}

// The result is a reference, so the empty list is static and outlives the call.
const std::vector<EmbeddedAsset>& assets_of(const PageFiles& page) {
  static const std::vector<EmbeddedAsset> none;
  return page.assets != nullptr ? *page.assets : none;
}

}  // namespace

void run_exit_sequence(const std::vector<std::shared_ptr<Facility>>& facilities,
                       const std::function<void()>& application_exit) {
  for (const auto& f : facilities) {
    // A hook that throws a std::exception is reported and the remaining facilities still get
    // theirs.
    try {
      f->on_exit();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ardel: exit hook of %.*s failed: %s\n", static_cast<int>(f->name().size()),
                   f->name().data(), e.what());
    }
  }
  if (application_exit) application_exit();
}

// The order of the members matters: app_ points into outbox_, and the router and the command
// handler are built from app_. Each hook is moved out once, to the part that uses it.
DesktopCore::DesktopCore(DesktopSetup setup, Hooks hooks)
    : setup_(std::move(setup)),
      outbox_(std::make_shared<Outbox>(std::move(hooks.wake))),
      app_(platform_app(outbox_.get(), hooks)),
      router_(setup_.config, outbox_, app_,
              setup_.make_commands ? setup_.make_commands(app_) : CommandHandler{}),
      // One reader, so that large messages are read in the order they came.
      inbox_([this](PageMessage message) { router_.route(std::move(message)); }, std::move(hooks.route_soon),
             std::make_shared<WorkerPool>(WorkerPool::Options{.max_threads = 1})),
      pages_(assets_of(setup_.page), setup_.config.csp_header(),
             setup_.config.csp_header(setup_.page.index_script_hash)) {
  for (auto& f : setup_.facilities) router_.add_facility(f);
}

void DesktopCore::handle_message(std::string_view text) {
  if (finished_) return;
  inbox_.receive(text);
}

void DesktopCore::route_waiting() {
  if (finished_) return;
  inbox_.route_ready();
}

void DesktopCore::finish() {
  if (finished_) return;
  // Set before the work starts, so a hook that calls finish() again returns at once.
  finished_ = true;
  inbox_.close();
  outbox_->close();
  run_exit_sequence(router_.facilities(), setup_.on_exit);
}

}  // namespace ardel::shell
