// The facility "sql" as the shell calls it: off the caller's thread, answered once through
// respond, and closed at exit.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "shell/sql/sql_facility.hpp"
#include "support.hpp"

namespace ardel::shell::sql {
namespace {

using testing::kDb;
using testing::TempDir;

// Carries the thread on which respond ran beside the result, because the id can only be taken
// inside the callback and is needed later to show that it differs from the caller's.
struct Answer {
  FacilityResult result;
  std::thread::id thread;
};

// Each test gets its own folder and facility. Members are destroyed in reverse order, so the
// facility goes before the handle, the event sink and the folder it was given.
struct FacilityFixture : ::testing::Test {
  TempDir dir;
  AppHandle app;
  NullEventSink events;
  std::unique_ptr<Facility> facility = make_sql_facility();

  // The folder is named here but not created: the first load has to make it, and a test that
  // plants a file there must create the folder itself.
  void SetUp() override {
    app.config_dir = dir.path() / "digital.corvane.ardel";
    app.events = &events;
  }

  std::future<Answer> start(std::string_view op, Json args) {
    // The callback may run after start has returned, so the promise is shared with the lambda. A
    // std::promise can't be copied, and the pointer also keeps the lambda copyable.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    facility->call(op, args, app, [promise](FacilityResult result) {
      // A promise takes one value, so a second answer to the same call would throw
      // std::future_error here.
      promise->set_value(Answer{std::move(result), std::this_thread::get_id()});
    });
    return future;
  }

  // Blocks until the answer comes, with no time limit: an operation that is never answered hangs
  // the test instead of failing it.
  FacilityResult call(std::string_view op, Json args) {
    return start(op, std::move(args)).get().result;
  }
};

TEST_F(FacilityFixture, AnswersTheFourOperationsFromAWorkerThread) {
  EXPECT_EQ(facility->name(), "sql");
  auto loaded = start("load", {{"db", kDb}}).get();
  ASSERT_TRUE(loaded.result.has_value()) << loaded.result.error();
  EXPECT_EQ(*loaded.result, Json(kDb));
  EXPECT_NE(loaded.thread, std::this_thread::get_id());
  EXPECT_TRUE(std::filesystem::exists(app.config_dir / "ardel.db"));

  auto inserted = call(
      "execute",
      {{"db", kDb},
       {"query", "INSERT INTO project (id, title, created_at, updated_at) VALUES ($1, $2, $3, $3)"},
       {"values", {"p", "Le Roman", "2024-03-01T10:00:00.000Z"}}});
  ASSERT_TRUE(inserted.has_value()) << inserted.error();
  ASSERT_TRUE(inserted->is_array());
  // The answer is a pair: 1 for the single row inserted, then an integer whose value is left open.
  // The row's own id is the text \"p\", so that integer can't be it.
  EXPECT_EQ((*inserted)[0], 1);
  EXPECT_TRUE((*inserted)[1].is_number_integer());

  auto rows =
      call("select", {{"db", kDb}, {"query", "SELECT id, title FROM project"}});  // values omitted
  ASSERT_TRUE(rows.has_value()) << rows.error();
  // Comparing the written text also fixes the key order and the spacing of the output.
  EXPECT_EQ(dump_json(*rows), R"([{"id":"p","title":"Le Roman"}])");

  auto closed = call("close", {{"db", kDb}});
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(*closed, true);
  // Closing a database that is no longer open is no error: the first call answers true, the second
  // false.
  auto again = call("close", {{"db", kDb}});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, false);
}

TEST_F(FacilityFixture, RefusesUnknownOperationsAndMalformedArguments) {
  struct Case {
    const char* op;
    const char* args;
    const char* error;
  };
  // No case loads a database, so the table also fixes the order of the checks: execute without a
  // query complains of the missing key, not of the unloaded database. Null in place of the
  // arguments counts as an empty object, while a null db is a value of the wrong type.
  const Case cases[] = {
      {"drop", "{}", "unknown operation `drop` of the sql facility"},
      {"load", "{}", "invalid args `db` for command `load`: command load missing required key db"},
      {"load", "null",
       "invalid args `db` for command `load`: command load missing required key db"},
      {"load", R"({"db": 3})",
       "invalid args `db` for command `load`: invalid type: integer `3`, expected a string"},
      {"load", R"({"db": null})",
       "invalid args `db` for command `load`: invalid type: null, expected a string"},
      {"execute", R"({"db": "sqlite:ardel.db", "query": ["SELECT 1"]})",
       "invalid args `query` for command `execute`: invalid type: sequence, expected a string"},
      {"close", R"({"db": false})",
       "invalid args `db` for command `close`: invalid type: boolean `false`, expected a string"},
      {"load", R"({"db": "sqlite:../x.db"})",
       "invalid database URL \"sqlite:../x.db\": expected \"sqlite:\" followed by a plain file name ending in .db"},
      {"execute", R"({"db": "sqlite:ardel.db"})",
       "invalid args `query` for command `execute`: command execute missing required key query"},
      {"select", R"({"db": "sqlite:ardel.db", "query": "SELECT 1", "values": {"a": 1}})",
       "invalid args `values` for command `select`: invalid type: map, expected a sequence"},
      {"select", R"({"db": "sqlite:autre.db", "query": "SELECT 1"})",
       "database sqlite:autre.db not loaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.args);
    auto result = call(c.op, Json::parse(c.args));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(FacilityFixture, AFileThatCannotBeOpenedIsNamedInTheAnswerAndLeftAsItWas) {
  // The stream below doesn't create folders, and the fixture has only named this one.
  std::filesystem::create_directories(app.config_dir);
  const auto file = app.config_dir / "ardel.db";
  {
    // The scope closes the stream, so the five bytes are on disk before the load looks at them.
    std::ofstream out(file, std::ios::binary);
    // The content must not be empty, since SQLite takes an empty file for a new database. Five
    // bytes that aren't its header give code 26, SQLITE_NOTADB.
    out << "abcde";
  }
  auto loaded = call("load", {{"db", kDb}});
  ASSERT_FALSE(loaded.has_value());
  // The path is expected in its JSON form, quoted and escaped, so a backslash in it appears
  // doubled.
  EXPECT_EQ(loaded.error(), "cannot open the database file " + dump_json(Json(file.string())) +
                                ": while executing migrations: error returned from database: (code: 26) file "
                                "is not a database");
  EXPECT_EQ(testing::read_bytes(file), "abcde");
  // A URL that names no file of the folder is refused without one.
  auto refused = call("load", {{"db", "sqlite:../ardel.db"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("invalid database URL")) << refused.error();
}

TEST_F(FacilityFixture, ManyCallsAtOnceAreAllAnswered) {
  ASSERT_TRUE(call("load", {{"db", kDb}}).has_value());
  std::vector<std::future<Answer>> pending;
  // The calls are started without waiting for one another. The ids p0 to p39 are distinct, so no
  // insert can fail on the primary key.
  for (int i = 0; i < 40; ++i) {
    pending.push_back(start(
        "execute",
        {{"db", kDb},
         {"query",
          "INSERT INTO project (id, title, created_at, updated_at) VALUES ($1, 't', 't', 't')"},
         {"values", {"p" + std::to_string(i)}}}));
  }
  // Answers may come in any order: each get waits for its own call, and the loop ends once the
  // slowest has answered.
  for (auto& p : pending) {
    auto answer = p.get();
    EXPECT_TRUE(answer.result.has_value()) << answer.result.error();
  }
  auto count = call(
      "select",
      {{"db", kDb}, {"query", "SELECT count(*) AS n FROM project"}, {"values", Json::array()}});
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ((*count)[0]["n"], 40);
}

TEST_F(FacilityFixture, ExitClosesThePoolsAndLeavesOnlyTheDatabaseFile) {
  ASSERT_TRUE(call("load", {{"db", kDb}}).has_value());
  ASSERT_TRUE(
      call("execute",
           {{"db", kDb},
            {"query",
             "INSERT INTO project (id, title, created_at, updated_at) VALUES ('p', 't', 't', 't')"},
            {"values", Json::array()}})
          .has_value());
  // The write-ahead log must exist while the pool is open, or its absence after the exit would
  // prove nothing.
  ASSERT_TRUE(std::filesystem::exists(app.config_dir / "ardel.db-wal"));
  // The folder is listed right after this call, so the pools must be closed by the time it
  // returns, not some time later on a worker.
  facility->on_exit();
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(app.config_dir)) {
    files.push_back(entry.path().filename().string());
  }
  // Comparing the whole list catches a leftover -wal or -shm file as well as a missing database.
  EXPECT_EQ(files, std::vector<std::string>{"ardel.db"});
  // A call after the exit must still be answered, with an error: without an answer this line would
  // block for good.
  auto late = call("select", {{"db", kDb}, {"query", "SELECT 1"}});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "the database bridge is closed");
}

}  // namespace
}  // namespace ardel::shell::sql
