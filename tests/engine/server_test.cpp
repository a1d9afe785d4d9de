// The inference-server supervisor against the llama-server stand-in: locating the
// executable, the command line, readiness, the failure texts, stopping, and the exit path.
#include "engine/server.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <future>

#include <signal.h>

namespace ardel::engine {
namespace {

namespace fs = std::filesystem;
using namespace harness;

class ServerTest : public EngineTest {
 protected:
  // A model file with the given behaviour, outside the catalogue's names.
  fs::path model(std::string_view name, Json behaviour = Json::object()) {
    auto log = log_for(name);
    behaviour["log"] = log.string();
    auto path = tmp_.path() / "models" / (std::string(name) + ".gguf");
    write_text(path, dump_json(behaviour));
    watch_log(log);
    return path;
  }
  std::expected<Server, std::string> start(const fs::path& model_file,
                                           std::vector<std::string> extra = {"-c", "4096"}) {
    return server_start(*state_, app_, model_file, "ministral-3b", extra);
  }
  std::vector<Json> requests(std::string_view name) {
    std::vector<Json> out;
    for (auto& r : read_log(log_for(name))) {
      if (r.value("event", "") == "request") out.push_back(r);
    }
    return out;
  }
};

TEST_F(ServerTest, TheResourceFolderIsPreferredOverPath) {
  auto in_binaries = install_standin(binaries_dir());
  auto path_dir = tmp_.path() / "bin";
  auto on_path = install_standin(path_dir);
  ScopedEnv path("PATH", (tmp_.path() / "nothing-here").string().append(":").append(path_dir.string()).c_str());

  ASSERT_EQ(find_llama_server(app_), in_binaries);
  auto server = start(model("preferred"));
  ASSERT_TRUE(server.has_value()) << server.error();
  auto argv = read_log(log_for("preferred")).at(0)["argv"];
  EXPECT_EQ(argv.at(0), in_binaries.string());

  // Without a copy in binaries/, the first PATH directory that has one.
  fs::remove(in_binaries);
  EXPECT_EQ(find_llama_server(app_), on_path);
  // A directory of that name in binaries/ is not the executable.
  fs::create_directories(in_binaries);
  EXPECT_EQ(find_llama_server(app_), on_path);
  server_stop(std::move(*server));
}

TEST_F(ServerTest, NotFoundTexts) {
  {
    ScopedEnv path("PATH", nullptr);
    EXPECT_EQ(find_llama_server(app_).error(), "PATH introuvable");
    auto started = start(model("unused"));
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "PATH introuvable");
  }
  {
    ScopedEnv path("PATH", (tmp_.path() / "a").string().append("::").append((tmp_.path() / "b").string()).c_str());
    EXPECT_EQ(find_llama_server(app_).error(), "llama-server est introuvable");
  }
  // A resource folder the shell cannot tell is passed over.
  app_.resource_dir.clear();
  ScopedEnv path("PATH", "/nonexistent-dir");
  EXPECT_EQ(find_llama_server(app_).error(), "llama-server est introuvable");
}

TEST_F(ServerTest, TheCommandLineIsExactAndTheServerBindsTheChosenPort) {
  auto exe = install_standin(binaries_dir());
  auto file = model("argv");
  auto server = start(file, {"--embedding", "--pooling", "mean", "-c", "512", "-b", "512", "-ub", "512", "-ngl", "99"});
  ASSERT_TRUE(server.has_value()) << server.error();
  EXPECT_EQ(server->model_id, "ministral-3b");
  auto argv = read_log(log_for("argv")).at(0)["argv"];
  const Json expected = {exe.string(), "-m", file.string(), "--host", "127.0.0.1", "--port",
                         std::to_string(server->port), "--embedding", "--pooling", "mean", "-c",
                         "512", "-b", "512", "-ub", "512", "-ngl", "99", "--no-webui"};
  EXPECT_EQ(argv, expected);
  // Ready means it answered on that very port.
  auto health = requests("argv");
  ASSERT_FALSE(health.empty());
  EXPECT_EQ(health.back()["status"], 200);
  server_stop(std::move(*server));
}

TEST_F(ServerTest, ReadinessWaitsThrough503s) {
  install_standin(binaries_dir());
  auto server = start(model("slow", {{"healthDelayMs", 1000}}));
  ASSERT_TRUE(server.has_value()) << server.error();
  auto probes = requests("slow");
  ASSERT_GE(probes.size(), 2u);
  for (std::size_t i = 0; i + 1 < probes.size(); ++i) {
    EXPECT_EQ(probes[i]["path"], "/health");
    EXPECT_EQ(probes[i]["status"], 503);
  }
  // The first 2xx ends the wait: no probe after it.
  EXPECT_EQ(probes.back()["status"], 200);
  server_stop(std::move(*server));
}

TEST_F(ServerTest, FailuresAnswerTheirTextsAndLeaveNoProcess) {
  install_standin(binaries_dir());
  struct Case {
    std::string name;
    Json behaviour;
    std::string ready_ms;
    std::vector<std::string> extra;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"never-ready", {{"neverReady", true}}, "800", {"-c", "4096"}, "le moteur n'a pas répondu à temps"},
      // A probe that is accepted and never answered is bounded by the time left.
      {"hung-probe", {{"healthHangMs", 60000}}, "800", {"-c", "4096"}, "le moteur n'a pas répondu à temps"},
      {"exit-1", {{"exitAfterMs", 0}, {"exitCode", 1}}, "20000", {"-c", "4096"}, "le moteur s'est arrêté (exit code: 1)"},
      {"exit-127", {{"exitAfterMs", 0}, {"exitCode", 127}}, "20000", {"-c", "4096"},
       "le moteur n'a pas pu démarrer : une bibliothèque manque à son dossier d'installation. "
       "Réinstaller ardel corrige ce défaut."},
      {"sigterm", {{"exitAfterMs", 0}, {"signal", 15}}, "20000", {"-c", "4096"},
       "le moteur s'est arrêté (signal: 15 (SIGTERM))"},
      // The stand-in refuses a command line it does not know with a code of its own.
      {"bad-args", Json::object(), "20000", {"--bogus"}, "le moteur s'est arrêté (exit code: 2)"},
      // Another program on the port answers the probe with 200, but ours has ended (it could
      // not bind the port): not taken for a ready server.
      {"another-program-answers", {{"foreignHealth", true}}, "20000", {"-c", "4096"},
       "le moteur s'est arrêté (exit code: 4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv ready("ARDEL_TEST_READY_MS", c.ready_ms.c_str());
    auto file = model(c.name, c.behaviour);
    auto started = start(file, c.extra);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), c.text);
    // Killed and awaited before the answer: not even a zombie is left.
    int pid = logged_pid(log_for(c.name));
    if (pid != 0) {
      EXPECT_TRUE(process_gone(pid)) << pid;
    }
    EXPECT_EQ(state_->processes->size(), 0u);
  }
}

TEST_F(ServerTest, AProcessThatCannotBeCreated) {
  // A regular file that is not a program.
  write_text(binaries_dir() / "llama-server", "not a program");
  fs::permissions(binaries_dir() / "llama-server", fs::perms::owner_read | fs::perms::owner_write);
  auto started = start(model("unused"));
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().starts_with("démarrage du moteur impossible : ")) << started.error();
}

TEST_F(ServerTest, StoppingKillsAndReapsAndReleasingKillsWithoutWaiting) {
  install_standin(binaries_dir());
  auto a = start(model("stopped"));
  auto b = start(model("released"));
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_NE(a->port, b->port);  // two starts, two processes on two ports
  int pid_a = logged_pid(log_for("stopped"));
  int pid_b = logged_pid(log_for("released"));
  EXPECT_EQ(state_->processes->size(), 2u);

  server_stop(std::move(*a));
  EXPECT_TRUE(process_gone(pid_a));  // reaped by the stop itself

  b.value() = Server{};  // releasing the record: killed, then reaped in the background
  EXPECT_TRUE(eventually([&] { return process_gone(pid_b); }));
  EXPECT_EQ(state_->processes->size(), 0u);
}

TEST_F(ServerTest, StopServersStopsBothSlotsUnderTheLock) {
  install_standin(binaries_dir());
  auto chat = start(model("chat"));
  auto emb = server_start(*state_, app_, model("emb"), "lecteur-coherence",
                          {"--embedding", "--pooling", "mean", "-c", "512", "-b", "512", "-ub", "512", "-ngl", "99"});
  ASSERT_TRUE(chat.has_value()) << chat.error();
  ASSERT_TRUE(emb.has_value()) << emb.error();
  state_->engine.lock()->chat = std::move(*chat);
  state_->engine.lock()->embedder = std::move(*emb);
  stop_servers(*state_);
  EXPECT_FALSE(state_->engine.lock()->chat.has_value());
  EXPECT_FALSE(state_->engine.lock()->embedder.has_value());
  EXPECT_TRUE(process_gone(logged_pid(log_for("chat"))));
  EXPECT_TRUE(process_gone(logged_pid(log_for("emb"))));
  // With both slots empty it takes and releases the lock and does nothing else.
  stop_servers(*state_);
  EXPECT_TRUE(state_->engine.try_lock().has_value());
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(ServerTest, TheExitPathKillsAStartStillInFlight) {
  install_standin(binaries_dir());
  auto file = model("in-flight", {{"neverReady", true}});
  auto pending = std::async(std::launch::async, [&] { return start(file); });
  // Wait until the process exists and is being probed.
  ASSERT_TRUE(eventually([&] { return !requests("in-flight").empty(); }));
  int pid = logged_pid(log_for("in-flight"));
  ASSERT_TRUE(process_alive(pid));

  stop_servers(*state_);  // the process is in no slot: this cannot reach it
  EXPECT_TRUE(process_alive(pid));
  kill_starting_servers(*state_);
  EXPECT_FALSE(process_alive(pid));  // gone by the time the exit path goes on

  auto result = pending.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "le moteur s'est arrêté (signal: 9 (SIGKILL))");
  // Nothing is started any more.
  auto late = start(model("late"));
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().starts_with("démarrage du moteur impossible : ")) << late.error();
  EXPECT_EQ(logged_pid(log_for("late")), 0);
}

TEST_F(ServerTest, TheExitPathAlsoCatchesAServerStoredAfterTheSlotsWereStopped) {
  install_standin(binaries_dir());
  auto ready = start(model("late-store"));
  ASSERT_TRUE(ready.has_value()) << ready.error();
  int pid = logged_pid(log_for("late-store"));
  stop_servers(*state_);
  kill_starting_servers(*state_);
  // The start's command stores it only now; its process is already dead.
  state_->engine.lock()->chat = std::move(*ready);
  EXPECT_FALSE(process_alive(pid));
}

TEST_F(ServerTest, AnOrphanedStandInLingersSoThatALeakIsSeen) {
  // Started by a shell that ends soon after: the stand-in outlives its parent, as a server
  // would if the application forgot it at exit. It must stay visible for a while.
  auto file = model("orphan");
  auto port = pick_free_port();
  ASSERT_TRUE(port.has_value()) << port.error();
  // The shell ends once the stand-in has logged its start (a busy machine may take a while
  // to get it that far), or after ten seconds.
  const char* script =
      "\"$0\" -m \"$1\" --host 127.0.0.1 --port \"$2\" --no-webui &"
      " i=0; while [ $i -lt 200 ] && ! grep -q '\"start\"' \"$3\" 2>/dev/null; do sleep 0.05; i=$((i+1)); done";
  auto shell = Child::spawn("/bin/sh", {"/bin/sh", "-c", script, standin_binary().string(), file.string(),
                                        std::to_string(*port), log_for("orphan").string()});
  ASSERT_TRUE(shell.has_value()) << shell.error();
  shell->wait();
  auto orphaned = [&] {
    for (const auto& r : read_log(log_for("orphan"))) {
      if (r.value("event", "") == "orphaned") return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(orphaned));
  const int pid = logged_pid(log_for("orphan"));
  EXPECT_TRUE(process_alive(pid));
  ::kill(pid, SIGKILL);  // not our child: its new parent reaps it
}

TEST_F(ServerTest, ServersEndWithTheApplicationHoweverItEnds) {
  // A stand-in for the application starts both servers, each from a thread that has ended
  // by the time it says it is ready, and is then killed with SIGKILL: no exit path runs.
  install_standin(binaries_dir());
  const fs::path parent_program =
      fs::path(ARDEL_TEST_BIN_DIR) / "hosts" / "server_parent" / "ardel-server-parent";
  ASSERT_TRUE(fs::is_regular_file(parent_program)) << parent_program;
  const fs::path ready = tmp_.path() / "ready";
  auto chat = model("parent-chat");
  auto emb = model("parent-emb");
  auto parent = Child::spawn(parent_program, {parent_program.string(), app_.resource_dir.string(),
                                              chat.string(), emb.string(), ready.string()});
  ASSERT_TRUE(parent.has_value()) << parent.error();
  ASSERT_TRUE(eventually([&] { return fs::exists(ready) || parent->try_wait().has_value(); },
                         std::chrono::seconds(60)));
  ASSERT_TRUE(fs::exists(ready)) << "the parent ended before both servers were ready";
  const int chat_pid = logged_pid(log_for("parent-chat"));
  const int emb_pid = logged_pid(log_for("parent-emb"));
  ASSERT_NE(chat_pid, 0);
  ASSERT_NE(emb_pid, 0);
  // The threads that started them are gone; the servers are not.
  EXPECT_TRUE(process_alive(chat_pid));
  EXPECT_TRUE(process_alive(emb_pid));

  parent->kill();
  parent->wait();
  // An orphaned stand-in lingers five seconds after it notices; a server bound to its
  // parent's life is gone at once.
  for (int pid : {chat_pid, emb_pid}) {
    EXPECT_TRUE(eventually([&] { return !process_alive(pid); }, std::chrono::milliseconds(3000)))
        << "server " << pid << " outlived the process that started it";
    if (process_alive(pid)) ::kill(pid, SIGKILL);
  }
}

TEST(PathLookup, OnlyAbsoluteFoldersAreSearched) {
  TempDir tmp;
  const fs::path cwd = fs::current_path();
  const fs::path here = tmp.path() / "here";  // the working folder during the test
  const fs::path abs = tmp.path() / "abs";
  const fs::path other = tmp.path() / "other";
  for (const auto& dir : {here, abs, other}) write_text(dir / "llama-server", "#!/bin/sh\n");
  fs::create_directories(here / "rel");
  write_text(here / "rel" / "llama-server", "#!/bin/sh\n");
  fs::create_directories(tmp.path() / "dir-only" / "llama-server");
  fs::current_path(here);
  struct Case {
    std::string path;
    std::optional<fs::path> found;
  };
  const std::string a = abs.string();
  const std::string o = other.string();
  const std::string none = (tmp.path() / "none").string();
  const std::string dir_only = (tmp.path() / "dir-only").string();
  const Case cases[] = {
      {"", std::nullopt},
      {":", std::nullopt},
      {".", std::nullopt},
      {"./", std::nullopt},
      {"rel", std::nullopt},
      {"::" + a, abs / "llama-server"},          // empty entries first: passed over
      {":" + o + ":" + a, other / "llama-server"},
      {a + ":", abs / "llama-server"},
      {".:" + a, abs / "llama-server"},
      {"rel:" + o, other / "llama-server"},
      {none + ":" + a, abs / "llama-server"},
      {dir_only + ":" + o, other / "llama-server"},  // a folder of that name is not the program
      {none + "::.", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_on_path(c.path, "llama-server"), c.found) << "PATH=" << c.path;
  }
  fs::current_path(cwd);
}

TEST(ReadinessDeadline, OnlyTheTestBuildShortensIt) {
  harness::ScopedEnv unset("ARDEL_TEST_READY_MS", nullptr);
  EXPECT_EQ(readiness_deadline(), std::chrono::milliseconds(180000));
  for (const char* bad : {"", "abc", "-5", "0", "12x", "999999999"}) {
    harness::ScopedEnv env("ARDEL_TEST_READY_MS", bad);
    EXPECT_EQ(readiness_deadline(), std::chrono::milliseconds(180000)) << bad;
  }
  harness::ScopedEnv env("ARDEL_TEST_READY_MS", "1500");
#ifdef ARDEL_TEST_HOOKS
  EXPECT_EQ(readiness_deadline(), std::chrono::milliseconds(1500));
#else
  EXPECT_EQ(readiness_deadline(), std::chrono::milliseconds(180000));
#endif
}

TEST(FreePort, IsALoopbackPortNobodyHolds) {
  auto port = pick_free_port();
  ASSERT_TRUE(port.has_value()) << port.error();
  EXPECT_GT(*port, 0);
}

}  // namespace
}  // namespace ardel::engine
