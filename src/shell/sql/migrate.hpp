#pragma once
// Versioned migrations of a database and the bookkeeping of the applied ones.
//
// Every applied migration leaves one row in `_migrations` with the SHA-384 digest of its
// text. The digest covers the whole text, comments and line ends included, so a database
// whose migrations were applied from other texts is refused rather than silently taken for
// the same schema.
#include "util/hash.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::shell::sql {

// Migrations only move the schema forward; nothing undoes them.
enum class MigrationKind { Up };

struct MigrationRecord {
  std::int64_t version = 0;
  std::string description;
  std::string sql;  // one script of several statements
  MigrationKind kind = MigrationKind::Up;
};

// Builds a record from a file named "NNNN_words_of_the_description.sql": the version is
// the number, the description the words with spaces.
std::expected<MigrationRecord, std::string> migration_from_file(std::string_view name,
                                                                std::string_view bytes);

using MigrationList = std::expected<std::vector<MigrationRecord>, std::string>;

// The story database's six migrations, from the files embedded in the program, in version
// order; an error names an embedded file that is not a migration (a broken build).
MigrationList story_migrations();

// Applies the pending migrations on db, each in its own transaction, after checking those
// already applied. Stops at the first error, whose text is the migrator's refusal.
std::expected<void, std::string> run_migrations(sqlite3* db,
                                                const std::vector<MigrationRecord>& migrations);

}  // namespace ardel::shell::sql
