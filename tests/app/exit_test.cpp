// The engine record at the edges of the application's life: the derived status, servers
// that are released or stopped, and the order of the exit (facilities' hooks, then the chat
// server, then the embedding server).
#include "app/run_events.hpp"
#include "engine/commands.hpp"
#include "engine/engine.hpp"
#include "shell/desktop.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace ardel {
namespace {

using engine::EngineState;
using engine::EngineStatus;
using engine::Server;

Server sleeper(const std::string& id, std::uint16_t port) {
  auto child = engine::Child::spawn("/bin/sleep", {"sleep", "60"});
  EXPECT_TRUE(child.has_value());
  return Server{std::move(*child), id, port, {}};
}

constexpr int kPidfdId = 3;  // P_PIDFD, which older headers lack

int pidfd_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool ended(int pidfd, int timeout_ms) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

bool reaped(pid_t pid) {
  // A reaped process has no /proc entry; a zombie still has one.
  for (int i = 0; i < 500; ++i) {
    if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct Events final : EventSink {
  std::vector<std::pair<std::string, Json>> seen;
  std::mutex m;
  void emit(std::string_view e, const Json& p) override {
    std::lock_guard g(m);
    seen.emplace_back(std::string(e), p);
  }
};

TEST(EngineStatus, IsDerivedFromTheRecordAndWrittenInItsKeyOrder) {
  EngineState state;
  EXPECT_EQ(engine::derive_status(*state.engine.lock()), EngineStatus::off());
  state.engine.lock()->starting_model = "ministral-8b";
  EXPECT_EQ(engine::derive_status(*state.engine.lock()), EngineStatus::starting("ministral-8b"));
  state.engine.lock()->chat = sleeper("ministral-3b", 1234);
  EXPECT_EQ(engine::derive_status(*state.engine.lock()), EngineStatus::running("ministral-3b"));
  // The derivation does not look at the process: a server stored by engine_start whose
  // process ends is taken out of its slot by the engine's watch, not here.
  state.engine.lock()->chat->child.kill();
  state.engine.lock()->chat->child.wait();
  EXPECT_EQ(engine::derive_status(*state.engine.lock()), EngineStatus::running("ministral-3b"));
  // The embedding server never shows.
  state.engine.lock()->chat.reset();
  state.engine.lock()->starting_model.reset();
  state.engine.lock()->embedder = sleeper("lecteur-coherence", 1235);
  EXPECT_EQ(engine::derive_status(*state.engine.lock()), EngineStatus::off());

  EXPECT_EQ(EngineStatus::off().to_json().dump(), R"({"status":"off"})");
  EXPECT_EQ(EngineStatus::starting("ministral-8b").to_json().dump(), R"({"status":"starting","modelId":"ministral-8b"})");
  EXPECT_EQ(EngineStatus::running("ministral-8b").to_json().dump(), R"({"status":"running","modelId":"ministral-8b"})");
  EXPECT_EQ(EngineStatus::failed("le moteur n'a pas répondu à temps").to_json().dump(),
            R"({"status":"failed","message":"le moteur n'a pas répondu à temps"})");
}

TEST(Server, ReleasingItKillsItsProcessAndLeavesNoZombie) {
  pid_t pid;
  int fd;
  {
    Server s = sleeper("ministral-3b", 1);
    pid = s.child.pid();
    fd = pidfd_of(pid);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(ended(fd, 0));
  }  // released here, without waiting
  EXPECT_TRUE(ended(fd, 5000));
  EXPECT_TRUE(reaped(pid));
  ::close(fd);
}

TEST(Server, AReapedProcessIsNeverSignalledAgain) {
  Server s = sleeper("ministral-3b", 1);
  ASSERT_TRUE(s.child.kill());
  auto status = s.child.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_EQ(status->describe(), "signal: 9 (SIGKILL)");
  EXPECT_FALSE(s.child.kill());  // its pid may belong to someone else by now
  EXPECT_EQ(s.child.wait()->signal, SIGKILL);
}

TEST(EngineCommands, StopSendsOffEvenWithoutAServerAndShutdownSendsNothing) {
  auto state = std::make_shared<EngineState>();
  Events events;
  engine::Host app;
  app.events = &events;
  ASSERT_TRUE(engine::engine_stop(*state, app).has_value());
  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(events.seen[0].first, "engine://status");
  EXPECT_EQ(events.seen[0].second, (Json{{"status", "off"}}));

  state->engine.lock()->chat = sleeper("ministral-8b", 2);
  state->engine.lock()->embedder = sleeper("lecteur-coherence", 3);
  pid_t chat = state->engine.lock()->chat->child.pid();
  pid_t emb = state->engine.lock()->embedder->child.pid();
  ASSERT_TRUE(engine::engine_shutdown(*state).has_value());
  EXPECT_FALSE(state->engine.lock()->chat.has_value());
  EXPECT_FALSE(state->engine.lock()->embedder.has_value());
  EXPECT_TRUE(reaped(chat));
  EXPECT_TRUE(reaped(emb));
  EXPECT_EQ(events.seen.size(), 1u);

  state->engine.lock()->embedder = sleeper("lecteur-coherence", 4);
  emb = state->engine.lock()->embedder->child.pid();
  ASSERT_TRUE(engine::engine_release_embedder(*state).has_value());
  EXPECT_FALSE(state->engine.lock()->embedder.has_value());
  EXPECT_TRUE(reaped(emb));
  EXPECT_EQ(events.seen.size(), 1u);
}

class OrderFacility final : public shell::Facility {
 public:
  OrderFacility(std::string name, std::vector<std::string>& log, EngineState& state)
      : name_(std::move(name)), log_(log), state_(state) {}
  std::string_view name() const override { return name_; }
  void call(std::string_view, Json, const shell::AppHandle&, shell::FacilityRespond r) override { r(Json()); }
  void on_exit() override {
    auto engine = state_.engine.lock();  // the servers are still there while the hooks run
    log_.push_back(name_ + (engine->chat && engine->embedder ? " with both servers" : " too late"));
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  EngineState& state_;
};

TEST(Exit, FacilitiesFirstThenTheChatServerThenTheEmbeddingServer) {
  auto state = std::make_shared<EngineState>();
  state->engine.lock()->chat = sleeper("ministral-8b", 10);
  state->engine.lock()->embedder = sleeper("lecteur-coherence", 11);
  int chat_fd = pidfd_of(state->engine.lock()->chat->child.pid());
  int emb_fd = pidfd_of(state->engine.lock()->embedder->child.pid());
  ASSERT_GE(chat_fd, 0);
  ASSERT_GE(emb_fd, 0);

  // The chat server is killed and reaped before the embedding server is killed, so by the
  // time the embedding server has ended, the chat server must already be reaped (a zombie
  // or a live process would mean the order was the other way round). Reaped stays reaped,
  // however late the watcher gets to look.
  std::atomic<int> order{0};  // 1 = chat reaped first, 2 = otherwise
  std::thread watcher([&] {
    pollfd fd{emb_fd, POLLIN, 0};
    if (::poll(&fd, 1, 10000) <= 0) return;
    siginfo_t info{};
    bool chat_reaped = ::waitid(static_cast<idtype_t>(kPidfdId), static_cast<id_t>(chat_fd), &info,
                                WEXITED | WNOHANG | WNOWAIT) == -1 &&
                       errno == ECHILD;
    order = chat_reaped ? 1 : 2;
  });

  std::vector<std::string> log;
  std::vector<std::shared_ptr<shell::Facility>> facilities = {
      std::make_shared<OrderFacility>("sql", log, *state), std::make_shared<OrderFacility>("dialog", log, *state)};
  shell::run_exit_sequence(facilities, [&] { app::run_event_handler(app::RunEvent::Exit, *state); });
  watcher.join();

  EXPECT_EQ(log, (std::vector<std::string>{"sql with both servers", "dialog with both servers"}));
  EXPECT_EQ(order.load(), 1);
  EXPECT_TRUE(ended(emb_fd, 0));  // both have ended when the sequence returns
  EXPECT_FALSE(state->engine.lock()->chat.has_value());
  EXPECT_FALSE(state->engine.lock()->embedder.has_value());
  ::close(chat_fd);
  ::close(emb_fd);

  // With no server at all, the exit takes and releases the lock and does nothing else.
  shell::run_exit_sequence({}, [&] { app::run_event_handler(app::RunEvent::Exit, *state); });
  EXPECT_TRUE(state->engine.try_lock().has_value());
}

TEST(Startup, WithoutADisplayTheProgramEndsWithCode101BeforeCreatingAnything) {
  const std::filesystem::path binary = std::filesystem::path(ARDEL_TEST_BIN_DIR).parent_path() / "ardel";
  ASSERT_TRUE(std::filesystem::is_regular_file(binary)) << "no application binary at " << binary;
  char tmpl[] = "/tmp/ardel-nodisplay-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path home = tmpl;
  // No DISPLAY, no WAYLAND_DISPLAY: the only environment is the user's folders.
  const std::string vars[] = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                              "XDG_DATA_HOME=" + (home / "data").string(),
                              "XDG_CACHE_HOME=" + (home / "cache").string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (const auto& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    char* argv[] = {const_cast<char*>("ardel"), nullptr};
    ::execve(binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string err;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 101) << err;
  EXPECT_NE(err.find("running the application failed"), std::string::npos) << err;
  // No database, no web storage, no folder of ours (the toolkit may make its empty cache folder).
  for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
    EXPECT_TRUE(e.is_directory() && std::filesystem::is_empty(e.path())) << "created: " << e.path();
    EXPECT_EQ(e.path().string().find("digital.corvane.ardel"), std::string::npos) << e.path();
  }
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace ardel
