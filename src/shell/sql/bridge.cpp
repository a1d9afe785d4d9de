#include "shell/sql/bridge.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include "shell/sql/values.hpp"
#include "util/scope_exit.hpp"

namespace ardel::shell::sql {
namespace {

constexpr std::string_view kScheme = "sqlite:";
constexpr std::string_view kFileSuffix = ".db";

std::string bridge_closed() { return "the database bridge is closed"; }

}  // namespace

std::expected<std::string, std::string> database_file_name(std::string_view url) {
  auto refuse = [&] {
    return std::unexpected("invalid database URL " + dump_json(Json(std::string(url))) +
                           ": expected \"sqlite:\" followed by a plain file name ending in .db");
  };
  if (!url.starts_with(kScheme)) return refuse();
  std::string_view name = url.substr(kScheme.size());
  if (name.size() <= kFileSuffix.size() || !name.ends_with(kFileSuffix) || name.starts_with('.') ||
      name.find("..") != std::string_view::npos) {
    return refuse();
  }
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    if (!plain) return refuse();
  }
  return std::string(name);
}

std::expected<std::filesystem::path, std::string> database_path(const std::filesystem::path& dir,
                                                                std::string_view url) {
  auto name = database_file_name(url);
  if (!name) return std::unexpected(name.error());
  if (dir.empty() || dir.is_relative()) {
    return std::unexpected("the configuration folder is not known: " + dir.string());
  }
  return dir / *name;
}

std::string cannot_open_text(const std::filesystem::path& file, std::string_view cause) {
  return "cannot open the database file " + dump_json(Json(file.string())) + ": " + std::string(cause);
}

void Bridge::add_migrations(std::string url, MigrationList migrations) {
  std::lock_guard lock(mutex_);
  registry_.insert_or_assign(std::move(url), std::move(migrations));
}

std::expected<std::string, std::string> Bridge::load(const std::filesystem::path& dir,
                                                     std::string_view url) {
  auto file = database_path(dir, url);
  if (!file) return std::unexpected(file.error());
  {
    std::lock_guard lock(mutex_);
    if (shut_) return std::unexpected(bridge_closed());
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create the folder " + dir.string() + ": " + ec.message());
  const auto& path = *file;
  {
    // A file being created is empty until it is switched to WAL: another load must not
    // open it in between, or it would migrate a database in the wrong journal mode.
    std::lock_guard creating(migrate_mutex_);
    if (auto created = create_database_file(path); !created) {
      return std::unexpected(created.error());
    }
  }

  auto pool = std::make_shared<Pool>(path, options_);
  std::expected<void, std::string> ready;
  {
    // Opening one connection now makes a file that cannot be opened fail the load, not the
    // page's first statement.
    auto conn = pool->acquire();
    if (!conn) {
      ready = std::unexpected(conn.error());
    } else {
      std::lock_guard migrating(migrate_mutex_);
      // The migrations are the bridge's own statements: the page's limits do not apply.
      (*conn)->set_trusted(true);
      ScopeExit untrusted([&] { (*conn)->set_trusted(false); });
      std::optional<MigrationList> pending;
      {
        std::lock_guard lock(mutex_);
        if (auto it = registry_.find(url); it != registry_.end()) pending = it->second;
      }
      if (pending) {
        if (!*pending) {
          ready = std::unexpected("while executing migrations: " + pending->error());
        } else {
          ready = run_migrations((*conn)->handle(), **pending);
        }
        if (ready) {
          std::lock_guard lock(mutex_);
          if (auto it = registry_.find(url); it != registry_.end()) registry_.erase(it);
        }
      }
    }
  }  // the connection goes back to the pool here
  if (!ready) {
    pool->close();
    return std::unexpected(ready.error());
  }

  std::shared_ptr<Pool> earlier;
  {
    std::lock_guard lock(mutex_);
    if (!shut_) {
      auto& slot = pools_[std::string(url)];
      earlier = std::exchange(slot, pool);
      pool.reset();
    }
  }
  if (pool != nullptr) {  // the bridge closed meanwhile
    pool->close();
    return std::unexpected(bridge_closed());
  }
  if (earlier != nullptr) earlier->close();
  return std::string(url);
}

std::expected<std::shared_ptr<Pool>, std::string> Bridge::find(std::string_view db) const {
  std::lock_guard lock(mutex_);
  auto it = pools_.find(db);
  if (it == pools_.end()) return std::unexpected("database " + std::string(db) + " not loaded");
  return it->second;
}

std::shared_ptr<Pool> Bridge::pool(std::string_view db) const {
  auto found = find(db);
  return found ? *found : nullptr;
}

// Lends a connection of the database's pool, prepares the one statement, binds its values
// and hands both to `run`; the statement is reset and the connection given back after it.
template <typename Run>
auto Bridge::with_statement(std::string_view db, std::string_view query, const Json& values,
                            Run&& run) const -> decltype(run(std::declval<Connection&>(), nullptr)) {
  auto pool = find(db);
  if (!pool) return std::unexpected(pool.error());
  auto conn = (*pool)->acquire();
  if (!conn) return std::unexpected(conn.error());
  auto stmt = (*conn)->prepare(query);
  if (!stmt) return std::unexpected(stmt.error());
  // Reset with its bindings cleared when the use ends, so the next user finds it fresh and
  // no read transaction stays open behind it.
  ScopeExit reset([used = *stmt] {
    sqlite3_reset(used);
    sqlite3_clear_bindings(used);
  });
  if (auto bound = bind_values(*stmt, values); !bound) return std::unexpected(bound.error());
  return run(**conn, *stmt);
}

std::expected<ExecuteResult, std::string> Bridge::execute(std::string_view db,
                                                          std::string_view query,
                                                          const Json& values) {
  return with_statement(db, query, values, [](Connection& conn, sqlite3_stmt* stmt) -> std::expected<ExecuteResult, std::string> {
    sqlite3* handle = conn.handle();
    const auto before = sqlite3_total_changes64(handle);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return std::unexpected(conn.last_error());
    ExecuteResult result;
    // sqlite3_changes64 keeps the count of the last insert, update or delete of the
    // connection: a statement that changed nothing (a select, a schema change, an update
    // that matched no row) reports 0 rather than someone else's count.
    if (sqlite3_total_changes64(handle) != before) {
      result.rows_affected = static_cast<std::uint64_t>(sqlite3_changes64(handle));
    }
    result.last_insert_id = sqlite3_last_insert_rowid(handle);
    return result;
  });
}

std::expected<Json, std::string> Bridge::select(std::string_view db, std::string_view query,
                                                const Json& values) {
  return with_statement(db, query, values, [](Connection& conn, sqlite3_stmt* stmt) -> std::expected<Json, std::string> {
    Json rows = Json::array();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      auto row = decode_row(stmt);
      if (!row) return std::unexpected(row.error());
      rows.push_back(std::move(*row));
    }
    if (rc != SQLITE_DONE) return std::unexpected(conn.last_error());
    return rows;
  });
}

bool Bridge::close(std::optional<std::string_view> db) {
  std::vector<std::shared_ptr<Pool>> closing;
  {
    std::lock_guard lock(mutex_);
    if (db) {
      auto it = pools_.find(*db);
      if (it == pools_.end()) return false;
      closing.push_back(std::move(it->second));
      pools_.erase(it);
    } else {
      for (auto& [url, pool] : pools_) closing.push_back(std::move(pool));
      pools_.clear();
    }
  }
  for (auto& pool : closing) pool->close();
  return true;
}

void Bridge::close_all() {
  {
    std::lock_guard lock(mutex_);
    shut_ = true;
  }
  close(std::nullopt);
}

}  // namespace ardel::shell::sql
