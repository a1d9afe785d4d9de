#include "shell/sql/sql_facility.hpp"

#include <exception>
#include <optional>
#include <string>

#include "util/decode.hpp"
#include "util/task_runner.hpp"

namespace ardel::shell::sql {
namespace {

// As many workers as a pool has connections: more could only wait for one.
constexpr std::size_t kMaxWorkers = 10;

// The string under key, or the shell's invalid-args text.
std::expected<std::string, std::string> read_string(const Json& args, std::string_view key,
                                                    std::string_view op) {
  return decode::read_arg<std::string>(args, key, op, decode::as_string);
}

// The values list: absent or null means none.
std::expected<Json, std::string> read_values(const Json& args, std::string_view op) {
  if (!args.is_object() || !args.contains("values") || args.at("values").is_null())
    return Json::array();
  const Json& v = args.at("values");
  if (!v.is_array())
    return std::unexpected(decode::invalid_args("values", op, decode::invalid_type(v, "a sequence")));
  return v;
}

FacilityResult run_operation(Bridge& bridge, std::string_view op, const Json& args,
                             const std::filesystem::path& config_dir) {
  if (op == "load") {
    auto db = read_string(args, "db", op);
    if (!db) return std::unexpected(db.error());
    auto url = bridge.load(config_dir, *db);
    if (!url) {
      // Named, so that the page can tell the writer which file would not open.
      if (auto file = database_path(config_dir, *db)) return std::unexpected(cannot_open_text(*file, url.error()));
      return std::unexpected(url.error());
    }
    return Json(*url);
  }
  if (op == "execute" || op == "select") {
    auto db = read_string(args, "db", op);
    if (!db) return std::unexpected(db.error());
    auto query = read_string(args, "query", op);
    if (!query) return std::unexpected(query.error());
    auto values = read_values(args, op);
    if (!values) return std::unexpected(values.error());
    if (op == "select") return bridge.select(*db, *query, *values);
    auto done = bridge.execute(*db, *query, *values);
    if (!done) return std::unexpected(done.error());
    return Json::array({done->rows_affected, done->last_insert_id});
  }
  // close: db is optional; without it every pool closes.
  std::optional<std::string> db;
  if (args.is_object() && args.contains("db") && !args.at("db").is_null()) {
    auto name = read_string(args, "db", op);
    if (!name) return std::unexpected(name.error());
    db = *name;
  }
  return Json(bridge.close(db ? std::optional<std::string_view>(*db) : std::nullopt));
}

class SqlFacility final : public shell::Facility {
 public:
  explicit SqlFacility(std::shared_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}
  ~SqlFacility() override { on_exit(); }

  std::string_view name() const override { return "sql"; }

  void call(std::string_view operation, Json args, const AppHandle& app,
            FacilityRespond respond) override {
    if (operation != "load" && operation != "execute" && operation != "select" &&
        operation != "close") {
      respond(std::unexpected("unknown operation `" + std::string(operation) +
                              "` of the sql facility"));
      return;
    }
    auto shared_respond = std::make_shared<FacilityRespond>(std::move(respond));
    auto task = [bridge = bridge_, op = std::string(operation), args = std::move(args), dir = app.config_dir,
                 shared_respond] {
      FacilityResult result;
      try {
        result = run_operation(*bridge, op, args, dir);
      } catch (const std::exception& e) {
        result = std::unexpected(std::string("internal error of the database bridge: ") + e.what());
      }
      (*shared_respond)(std::move(result));
    };
    if (auto posted = workers_.post(std::move(task)); !posted) {
      (*shared_respond)(std::unexpected(posted.error().kind == Refusal::Kind::Stopped
                                            ? std::string("the database bridge is closed")
                                            : "cannot start a database worker thread: " + posted.error().cause));
    }
  }

  // Closes every pool (waiting for the statements in progress; the last connection of a
  // database folds its write-ahead log back into the file and removes it), then lets the
  // workers answer what is still queued, which now fails as closed.
  void on_exit() override {
    bridge_->close_all();
    workers_.stop();
  }

 private:
  std::shared_ptr<Bridge> bridge_;
  WorkerPool workers_{WorkerPool::Options{.max_threads = kMaxWorkers}};
};

}  // namespace

std::unique_ptr<shell::Facility> make_sql_facility(std::shared_ptr<Bridge> bridge) {
  return std::make_unique<SqlFacility>(std::move(bridge));
}

std::unique_ptr<shell::Facility> make_sql_facility() {
  auto bridge = std::make_shared<Bridge>();
  bridge->add_migrations(std::string(kStoryDatabaseUrl), story_migrations());
  return make_sql_facility(std::move(bridge));
}

}  // namespace ardel::shell::sql
