// The command dispatcher: exact names, argument decoding with the shell's texts, immediate
// and asynchronous commands, and bodies that fail.
#include "app/commands.hpp"
#include "app/dispatch.hpp"
#include "engine/engine.hpp"
#include "shell/ipc.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

namespace ardel::app {
namespace {

// `called` is set only by the responder, so it tells a command's own answer from the not-found
// text that call() fills in. `result` starts as a successful null; check `called` before trusting
// it.
struct Answer {
  bool called = false;
  CommandResult result = Json(nullptr);
};

// Runs each task at once, so that the dispatch answers before it returns.
class InlineRunner final : public TaskRunner {
 public:
  // The task runs on the caller's thread, and nothing here catches what it throws, unlike
  // WorkerPool's run_guarded. An exception the dispatch let through would come straight out of
  // call().
  std::expected<void, Refusal> post(Task task) override {
    task();
    return {};
  }
};

// Keeps the tasks for the test to run.
class DeferredRunner final : public TaskRunner {
 public:
  // Accepts every task and runs none, so whatever happens before a test calls an entry of `queued`
  // was done by the dispatch itself.
  std::expected<void, Refusal> post(Task task) override {
    queued.push_back(std::move(task));
    return {};
  }
  std::vector<Task> queued;
};

// Each call makes a new EngineState, so nothing carries over between dispatches. A test that
// inspects the engine afterwards must keep the context it passed.
CommandContext context() { return CommandContext{engine::Host{}, std::make_shared<engine::EngineState>()}; }

using shell::command_not_found;

// The responder writes into the local `a` by reference. That holds only because InlineRunner
// finishes the task before invoke_dispatch returns; a runner that answered later would write to a
// variable already gone.
Answer call(const CommandTable& table, const std::string& name, Json args) {
  InlineRunner runner;
  Answer a;
  bool handled = invoke_dispatch(table, context(), Call{name, std::move(args), [&](CommandResult r) {
                                                          a.called = true;
                                                          a.result = std::move(r);
                                                        }},
                                 runner);
  // A false return means the name is not in the table. The dispatch has then not answered, and the
  // caller supplies the error text, leaving `called` false.
  if (!handled) a.result = std::unexpected(command_not_found(name));
  return a;
}

TEST(Dispatch, MatchesNamesExactlyAndCaseSensitively) {
  CommandTable table = build_command_table();
  Answer a = call(table, "engine_Status", Json::object());
  EXPECT_FALSE(a.called);
  EXPECT_EQ(a.result.error(), "Command engine_Status not found");
  // Keys the command does not know are ignored, even one holding null. The context is new, so the
  // status is "off".
  a = call(table, "engine_status", Json{{"ignored", 1}, {"also", nullptr}});
  ASSERT_TRUE(a.called);
  ASSERT_TRUE(a.result.has_value());
  EXPECT_EQ(*a.result, (Json{{"status", "off"}}));
  // Names are neither trimmed nor defaulted: an empty name and one with a trailing space are both
  // unknown.
  EXPECT_EQ(call(table, "", Json::object()).called, false);
  EXPECT_EQ(call(table, "engine_status ", Json::object()).called, false);
}

TEST(Dispatch, DecodesArgumentsWithTheShellTexts) {
  CommandTable table;
  table.add("takes_text", CommandKind::Immediate, [](const Json& args, const CommandContext&) -> CommandResult {
    // The command name is passed again because read_arg puts it in its error text. A mismatch with
    // the registered name would show in the expected strings below.
    auto id = read_arg<std::string>(args, "modelId", "takes_text", decode::as_string);
    if (!id) return std::unexpected(id.error());
    return Json(*id);
  });
  table.add("takes_list", CommandKind::Immediate, [](const Json& args, const CommandContext&) -> CommandResult {
    auto texts = read_arg<std::vector<std::string>>(args, "texts", "takes_list", decode_string_list);
    if (!texts) return std::unexpected(texts.error());
    return Json(texts->size());
  });
  table.add("takes_bytes", CommandKind::Immediate, [](const Json& args, const CommandContext&) -> CommandResult {
    auto data = read_arg<std::vector<std::uint8_t>>(args, "data", "takes_bytes", decode_bytes);
    if (!data) return std::unexpected(data.error());
    // A vector of bytes becomes a JSON array of numbers, not the library's binary type, hence the
    // expected text [0,1,255].
    return Json(*data);
  });
  struct Case {
    const char* command;
    Json args;
    std::string expected;  // the answer as JSON text, or the error text
    bool ok;
  };
  // The cases separate three refusals. An absent key, a key in the wrong case or null in place of
  // the whole object is a missing key; a value of another kind, such as 1.5 for a byte, is an
  // invalid type; an integer outside 0..255, such as 256 or -1, is an invalid value. In a list the
  // text names the faulty element: ["a", 1] reports the integer 1, not the sequence.
  const Case cases[] = {
      {"takes_text", Json{{"modelId", "ministral-8b"}}, "\"ministral-8b\"", true},
      {"takes_text", Json::object(), "invalid args `modelId` for command `takes_text`: command takes_text missing required key modelId", false},
      {"takes_text", Json(nullptr), "invalid args `modelId` for command `takes_text`: command takes_text missing required key modelId", false},
      {"takes_text", Json{{"modelid", "x"}}, "invalid args `modelId` for command `takes_text`: command takes_text missing required key modelId", false},
      // null is a value, not a missing key
      {"takes_text", Json{{"modelId", nullptr}}, "invalid args `modelId` for command `takes_text`: invalid type: null, expected a string", false},
      {"takes_text", Json{{"modelId", 5}}, "invalid args `modelId` for command `takes_text`: invalid type: integer `5`, expected a string", false},
      {"takes_list", Json{{"texts", Json::array({"a", "b"})}}, "2", true},
      {"takes_list", Json{{"texts", Json::array()}}, "0", true},
      {"takes_list", Json{{"texts", "a"}}, "invalid args `texts` for command `takes_list`: invalid type: string \"a\", expected a sequence", false},
      {"takes_list", Json{{"texts", Json::array({"a", 1})}}, "invalid args `texts` for command `takes_list`: invalid type: integer `1`, expected a string", false},
      {"takes_bytes", Json{{"data", Json::array({0, 1, 255})}}, "[0,1,255]", true},
      {"takes_bytes", Json{{"data", Json::array({1, 256})}}, "invalid args `data` for command `takes_bytes`: invalid value: integer `256`, expected u8", false},
      {"takes_bytes", Json{{"data", Json::array({-1})}}, "invalid args `data` for command `takes_bytes`: invalid value: integer `-1`, expected u8", false},
      {"takes_bytes", Json{{"data", Json::array({1.5})}}, "invalid args `data` for command `takes_bytes`: invalid type: floating point `1.5`, expected u8", false},
      {"takes_bytes", Json{{"data", Json::array({"1"})}}, "invalid args `data` for command `takes_bytes`: invalid type: string \"1\", expected u8", false},
  };
  for (const auto& c : cases) {
    Answer a = call(table, c.command, c.args);
    ASSERT_TRUE(a.called) << c.command;
    // This must stop the test on a mismatch: the branches below read the value or the error
    // without checking again, and reading the side that is not held is undefined.
    ASSERT_EQ(a.result.has_value(), c.ok) << c.command << " " << c.args.dump();
    if (c.ok) {
      EXPECT_EQ(a.result->dump(), c.expected);
    } else {
      EXPECT_EQ(a.result.error(), c.expected);
    }
  }
}

TEST(Dispatch, ABodyThatThrowsAnswersAnErrorText) {
  CommandTable table;
  // An asynchronous body throws inside the runner's task, so the exception has to become an answer
  // there, or the page that sent the command would get none.
  table.add("boom", CommandKind::Asynchronous, [](const Json&, const CommandContext&) -> CommandResult {
    throw std::runtime_error("plus de mémoire");
  });
  Answer a = call(table, "boom", Json::object());
  ASSERT_TRUE(a.called);
  ASSERT_FALSE(a.result.has_value());
  // Only the exception's own message is looked for, so any words the dispatch puts around it are
  // not fixed by this test.
  EXPECT_NE(a.result.error().find("plus de mémoire"), std::string::npos);
}

TEST(Dispatch, ImmediateCommandsAnswerBeforeReturningAsynchronousOnesFromTheirTask) {
  CommandTable table;
  // Atomic because the last part of the test writes it from a worker thread.
  std::atomic<std::thread::id> ran_on{};
  table.add("now", CommandKind::Immediate, [&](const Json&, const CommandContext&) -> CommandResult {
    ran_on = std::this_thread::get_id();
    return Json(1);
  });
  table.add("later", CommandKind::Asynchronous, [&](const Json&, const CommandContext&) -> CommandResult {
    ran_on = std::this_thread::get_id();
    return Json(2);
  });
  DeferredRunner deferred;
  auto& queued = deferred.queued;
  bool answered = false;
  // The deferred runner never runs anything by itself, so an answer here shows that the immediate
  // command did not go through it.
  ASSERT_TRUE(invoke_dispatch(table, context(), Call{"now", Json::object(), [&](CommandResult) { answered = true; }},
                              deferred));
  EXPECT_TRUE(answered);
  EXPECT_EQ(ran_on.load(), std::this_thread::get_id());
  EXPECT_TRUE(queued.empty());

  answered = false;
  ASSERT_TRUE(invoke_dispatch(table, context(), Call{"later", Json::object(), [&](CommandResult) { answered = true; }},
                              deferred));
  EXPECT_FALSE(answered);  // returned at once, without waiting for the task
  ASSERT_EQ(queued.size(), 1u);
  // This runs the body on the test's thread, so `ran_on` holds the caller's id again. The final
  // comparison can therefore pass only if the worker overwrites it.
  queued[0]();
  EXPECT_TRUE(answered);

  // The application's runner really runs the task on another thread.
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread::id caller = std::this_thread::get_id();
  // Declared after `done`, `ran_on` and `table`, so it is destroyed first. Its destructor waits
  // for the workers, and no task can outlive what it refers to.
  WorkerPool workers;
  ASSERT_TRUE(invoke_dispatch(table, context(), Call{"later", Json::object(), [&](CommandResult) { done.set_value(); }},
                              workers));
  // The body stores `ran_on` before the responder fulfils the promise, so once the future is ready
  // the worker's id is there to read.
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(ran_on.load(), caller);
}

TEST(Dispatch, WhenNoThreadCanBeMadeTheCommandIsRefusedAndNeverRunsOnTheCallersThread) {
  // A child process that may not make one more thread (an administrator is exempt from the
  // limit, so the child gives up its rights first).
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child leaves only through _exit: returning would let it carry on with the remaining tests
  // as a second copy of the runner. Each exit code marks a different outcome, and the parent reads
  // it below.
  if (pid == 0) {
    // The group goes first, because a process that has given up its administrator's user id may no
    // longer change its group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    // With a limit of 0, std::thread throws std::system_error. The pool has no worker to fall back
    // on, so post takes the task back off the queue and answers NoThread.
    struct rlimit none {0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(3);
    CommandTable table;
    bool ran = false;
    table.add("engine_start", CommandKind::Asynchronous, [&](const Json&, const CommandContext&) -> CommandResult {
      ran = true;
      return Json(nullptr);
    });
    std::optional<CommandResult> answer;
    try {
      // The pool ends inside the try block and waits for any worker it made, so `ran` and `answer`
      // are settled before they are read.
      WorkerPool workers;
      invoke_dispatch(table, context(), Call{"engine_start", Json::object(), [&](CommandResult r) { answer = r; }},
                      workers);
    } catch (...) {
      _exit(4);
    }
    if (ran) _exit(5);
    if (!answer || answer->has_value()) _exit(1);
    const std::string& text = answer->error();
    // The text is compared only up to the opening parenthesis, since what follows is the system's
    // own reason.
    _exit(text.starts_with("impossible de lancer engine_start : aucun fil d'exécution disponible (") ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit code means something only if the child exited by itself, so this comes before
  // WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 4   ? "the dispatch threw"
                                        : WEXITSTATUS(status) == 5 ? "the body ran on the caller's thread"
                                        : WEXITSTATUS(status) == 6 ? "the refusal's text is not the one expected"
                                                                   : "");
}

TEST(Dispatch, EngineCommandsRefuseBadArgumentsBeforeTheirBodyRuns) {
  struct Sink final : EventSink {
    int events = 0;
    void emit(std::string_view, const Json&) override { ++events; }
  } sink;
  CommandTable table = build_command_table();
  CommandContext ctx = context();
  // The sink is declared before the context and so outlives this pointer to it.
  ctx.host.events = &sink;
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"engine_start", Json::object(),
       "invalid args `modelId` for command `engine_start`: command engine_start missing required key modelId"},
      {"engine_start", Json{{"modelId", 5}},
       "invalid args `modelId` for command `engine_start`: invalid type: integer `5`, expected a string"},
      {"engine_free_space", Json{{"keep", nullptr}},
       "invalid args `keep` for command `engine_free_space`: invalid type: null, expected a string"},
      {"engine_download", Json::object(),
       "invalid args `modelId` for command `engine_download`: command engine_download missing required key modelId"},
      {"engine_embed", Json{{"texts", "un seul texte"}},
       "invalid args `texts` for command `engine_embed`: invalid type: string \"un seul texte\", expected a sequence"},
  };
  // call() is not used here because it builds its own context, which would hide the sink and the
  // engine state checked after the loop.
  for (const auto& c : cases) {
    Answer a;
    InlineRunner runner;
    ASSERT_TRUE(invoke_dispatch(table, ctx, Call{c.command, c.args, [&](CommandResult r) {
                                                   a.called = true;
                                                   a.result = std::move(r);
                                                 }},
                                runner))
        << c.command;
    ASSERT_TRUE(a.called);
    ASSERT_FALSE(a.result.has_value()) << c.command;
    EXPECT_EQ(a.result.error(), c.error);
  }
  EXPECT_EQ(sink.events, 0);  // no status event, the engine untouched
  // The guard keeps the engine locked until the test ends, so both fields are read from the same
  // moment.
  auto engine = ctx.engine->engine.lock();
  EXPECT_FALSE(engine->starting_model.has_value());
  EXPECT_FALSE(engine->downloading);
}

TEST(Dispatch, TheTableHoldsTheCommandsOfThisBuild) {
  CommandTable table = build_command_table();
  // The hardware probe of engine_models and engine_hardware never runs on the window's thread.
  for (const char* name : {"engine_status", "engine_start", "engine_stop", "engine_shutdown", "engine_release_embedder",
                           "engine_free_space", "engine_download", "engine_cancel_download", "engine_complete",
                           "engine_generate", "engine_embed", "write_export", "engine_models", "engine_hardware"}) {
    // Stops the test on a missing name, since the next line dereferences what find returns.
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->kind, CommandKind::Asynchronous) << name;
  }
  for (const char* name : {"engine_embedder", "engine_runtime_available"}) {
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->kind, CommandKind::Immediate) << name;
  }
  // The lists above hold 14 and 2 names. The total catches a command added to the table without
  // being listed here, so a new one needs both its name and a higher count.
  EXPECT_EQ(table.names().size(), 16u);
}

}  // namespace
}  // namespace ardel::app
