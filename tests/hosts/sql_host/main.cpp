// ardel-sql-host: reads one JSON request per line on standard input,
//   {"id": N, "cmd": "plugin:sql|load" | "...|execute" | "...|select" | "...|close", "args": {...}}
// and writes one JSON line per request on standard output, {"id": N, "ok": answer} or
// {"id": N, "err": "text"}. Requests run concurrently on the facility's worker threads, as
// in the application, so answers may come out of order. The database folder is the
// application's configuration folder ($XDG_CONFIG_HOME/digital.corvane.ardel/). When
// standard input closes, the host waits for the answers still due, closes the pools and
// exits.
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"
#include "shell/ipc.hpp"
#include "shell/sql/sql_facility.hpp"

namespace {

constexpr std::string_view kPrefix = "plugin:sql|";

class Output {
 public:
  void write(const ardel::Json& message) {
    std::string line = ardel::dump_json(message);
    line += '\n';
    std::lock_guard lock(mutex_);
    // A reader that went away is not an error of ours: stdin closes next and we stop.
    if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size()) std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);

  ardel::NullEventSink events;
  ardel::shell::AppHandle app;
  app.config_dir = ardel::shell::default_config_dir();
  app.data_dir = ardel::shell::default_data_dir();
  app.resource_dir = ardel::shell::executable_dir();
  app.events = &events;

  auto facility = ardel::shell::sql::make_sql_facility();
  Output out;
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t pending = 0;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = ardel::parse_json(line);
    if (!request || !request->is_object()) {
      out.write({{"id", nullptr}, {"err", "the request is not a JSON object"}});
      continue;
    }
    ardel::Json id = request->contains("id") ? request->at("id") : ardel::Json();
    const ardel::Json cmd = request->contains("cmd") ? request->at("cmd") : ardel::Json();
    if (!cmd.is_string() || !cmd.get_ref<const std::string&>().starts_with(kPrefix)) {
      out.write({{"id", id},
                 {"err", ardel::shell::command_not_found(cmd.is_string() ? cmd.get<std::string>()
                                                                         : ardel::dump_json(cmd))}});
      continue;
    }
    const std::string operation = cmd.get<std::string>().substr(kPrefix.size());
    const ardel::Json args =
        request->contains("args") ? request->at("args") : ardel::Json::object();
    {
      std::lock_guard lock(mutex);
      ++pending;
    }
    facility->call(operation, args, app, [&, id](ardel::shell::FacilityResult result) {
      if (result) {
        out.write({{"id", id}, {"ok", std::move(*result)}});
      } else {
        out.write({{"id", id}, {"err", result.error()}});
      }
      std::lock_guard lock(mutex);
      --pending;
      idle.notify_all();
    });
  }

  {
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return pending == 0; });
  }
  facility->on_exit();
  return 0;
}
