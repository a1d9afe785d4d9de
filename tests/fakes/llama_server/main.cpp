// A loopback stand-in for llama-server, for the tests only. It accepts exactly the command
// line the engine builds, binds exactly the port it is given on 127.0.0.1, and behaves as
// its model file says (see behaviour.hpp): "/health" answers 503 while it "loads", then 200;
// it may never become ready, hang its probes, or end on its own with a code or a signal.
//
// Exit codes of its own: 2 for a command line it does not accept, 3 when the model file
// cannot be read, 4 when the port cannot be bound.
#include "behaviour.hpp"
#include "inference_routes.hpp"

#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using standin::Json;
using Clock = std::chrono::steady_clock;

constexpr int kUsage = 2;
constexpr int kModelUnreadable = 3;
constexpr int kBindFailed = 4;

struct CommandLine {
  std::string model;
  int port = 0;
};

bool decimal(std::string_view text, long long& value) {
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && ptr == text.data() + text.size();
}

// "-m" MODEL "--host" "127.0.0.1" "--port" N EXTRA... "--no-webui", nothing else. Extras are
// the options the engine gives for a chat model (-c, -ngl, -t) or for the embedding model
// (--embedding, --pooling mean, -c, -b, -ub, -ngl), each at most once.
bool parse(const std::vector<std::string_view>& args, CommandLine& out, std::string& why) {
  if (args.size() < 7) return why = "too few arguments", false;
  if (args[0] != "-m" || args[1].empty()) return why = "expected -m MODEL first", false;
  if (args[2] != "--host" || args[3] != "127.0.0.1") return why = "expected --host 127.0.0.1", false;
  long long port = 0;
  if (args[4] != "--port" || !decimal(args[5], port) || port < 1 || port > 65535) {
    return why = "expected --port N", false;
  }
  if (args.back() != "--no-webui") return why = "expected --no-webui last", false;
  out.model = std::string(args[1]);
  out.port = static_cast<int>(port);
  const std::set<std::string_view> numeric{"-c", "-ngl", "-t", "-b", "-ub"};
  std::set<std::string_view> seen;
  for (std::size_t i = 6; i + 1 < args.size(); ++i) {
    auto a = args[i];
    if (!seen.insert(a).second) return why = "repeated option " + std::string(a), false;
    if (a == "--embedding") continue;
    if (a == "--pooling") {
      if (i + 2 >= args.size() || args[i + 1] != "mean") return why = "expected --pooling mean", false;
      ++i;
      continue;
    }
    if (numeric.contains(a)) {
      long long v = 0;
      if (i + 2 >= args.size() || !decimal(args[i + 1], v) || v < 0) {
        return why = "expected a number after " + std::string(a), false;
      }
      ++i;
      continue;
    }
    return why = "unknown option " + std::string(a), false;
  }
  return true;
}

// Ends the stand-in when the process that started it is gone, so that a crashed test never
// leaves one behind. It lingers a while first, and says so in its log: an application that
// fails to end its servers at exit must be caught by the test that closes it, not covered up.
// `parent` is read first thing in main, before anything slow, so that a parent which goes
// soon after starting us is still the one recorded.
void watch_parent(standin::RequestLog& log, pid_t parent) {
  std::thread([parent, &log] {
    while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log.write({{"event", "orphaned"}, {"parent", parent}});
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ::_exit(0);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  const pid_t parent = ::getppid();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  CommandLine cmd;
  std::string why;
  if (!parse(args, cmd, why)) {
    std::fprintf(stderr, "llama-server stand-in: %s\n", why.c_str());
    return kUsage;
  }
  // A planned death by signal must not leave a core file in the test's folder.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  auto behaviour = standin::load_behaviour(cmd.model);
  if (!behaviour) {
    std::fprintf(stderr, "llama-server stand-in: cannot read %s\n", cmd.model.c_str());
    return kModelUnreadable;
  }
  std::string log_path = behaviour->log_path;
  if (log_path.empty()) {
    if (const char* env = std::getenv("LLAMA_STANDIN_LOG")) log_path = env;
  }
  standin::RequestLog log(log_path);
  Json start = {{"event", "start"}, {"pid", ::getpid()}, {"argv", Json::array()}};
  for (int i = 0; i < argc; ++i) start["argv"].push_back(argv[i]);
  log.write(start);
  watch_parent(log, parent);

  const auto started = Clock::now();
  if (behaviour->exit_after) {
    std::thread([b = *behaviour, &log] {
      std::this_thread::sleep_for(*b.exit_after);
      if (b.signal) {
        log.write({{"event", "signal"}, {"signal", *b.signal}});
        ::signal(*b.signal, SIG_DFL);
        ::raise(*b.signal);
      }
      log.write({{"event", "exit"}, {"code", b.exit_code}});
      ::_exit(b.exit_code);
    }).detach();
  }

  httplib::Server server;
  server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
    if (behaviour->health_hang.count() > 0) std::this_thread::sleep_for(behaviour->health_hang);
    bool ready = !behaviour->never_ready && Clock::now() - started >= behaviour->health_delay;
    if (ready && !behaviour->ready_file.empty()) {
      std::error_code ec;
      ready = std::filesystem::exists(behaviour->ready_file, ec);
    }
    if (ready) {
      res.status = 200;
      res.set_content(R"({"status":"ok"})", "application/json");
    } else {
      res.status = 503;
      res.set_content(R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})",
                      "application/json");
    }
    // Logged before the answer leaves, so that a client that has its answer finds the line.
    log.write({{"event", "request"}, {"method", "GET"}, {"path", "/health"}, {"status", res.status}, {"body", ""}});
  });
  standin::add_inference_routes(server, *behaviour, log);
  server.set_logger([&](const httplib::Request& req, const httplib::Response& res) {
    if (req.path == "/health") return;  // logged by its handler
    log.write({{"event", "request"},
               {"method", req.method},
               {"path", req.path},
               {"status", res.status},
               {"body", req.body}});
  });
  if (!server.bind_to_port("127.0.0.1", cmd.port)) {
    std::fprintf(stderr, "llama-server stand-in: cannot bind 127.0.0.1:%d\n", cmd.port);
    return kBindFailed;
  }
  server.listen_after_bind();
  return 0;
}
