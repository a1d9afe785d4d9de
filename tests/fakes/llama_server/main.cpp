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

#include <cerrno>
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

// The planned end of "exitAfterMs": by the signal when one is given, else with the code.
[[noreturn]] void end_as_planned(const standin::Behaviour& b, standin::RequestLog& log) {
  if (b.signal) {
    log.write({{"event", "signal"}, {"signal", *b.signal}});
    ::signal(*b.signal, SIG_DFL);
    ::raise(*b.signal);
  }
  log.write({{"event", "exit"}, {"code", b.exit_code}});
  ::_exit(b.exit_code);
}

// "foreignHealth": a process of its own takes the port and answers "/health" with 200 once
// this one has ended; this one ends with kBindFailed as soon as a probe reaches that process.
// So the probe's answer comes, for certain, from a program that is not the server started.
// Called while this process has one thread, so that it is reapable as soon as the other
// process sees it gone (its parent changes); that one ends once its answer is written, or
// after 30 s in any case.
int give_way_to_another(int port) {
  int ready[2];
  if (::pipe(ready) != 0) return kBindFailed;
  const pid_t other = ::fork();
  if (other < 0) return kBindFailed;
  if (other == 0) {
    ::close(ready[0]);
    const pid_t parent = ::getppid();
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::seconds(30));
      ::_exit(0);
    }).detach();
    httplib::Server server;
    server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
      const char go = 1;
      (void)!::write(ready[1], &go, 1);  // the server started gives way now
      while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      res.status = 200;
      res.set_content(R"({"status":"ok"})", "application/json");
      // One answer only: the server stops, and `listen_after_bind` returns once this
      // answer has been written.
      std::thread([&server] { server.stop(); }).detach();
    });
    if (server.bind_to_port("127.0.0.1", port)) server.listen_after_bind();
    ::_exit(0);
  }
  ::close(ready[1]);
  char go = 0;
  while (::read(ready[0], &go, 1) < 0 && errno == EINTR) {
  }
  return kBindFailed;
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
  // Before any thread is started: a process of one thread is reapable as soon as the process
  // it forked sees it gone.
  if (behaviour->foreign_health) return give_way_to_another(cmd.port);
  watch_parent(log, parent);

  const auto started = Clock::now();
  if (behaviour->exit_after) {
    // At 0 it ends here, before its port is bound, so that no probe is ever answered.
    if (behaviour->exit_after->count() == 0) end_as_planned(*behaviour, log);
    std::thread([b = *behaviour, &log] {
      std::this_thread::sleep_for(*b.exit_after);
      end_as_planned(b, log);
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
