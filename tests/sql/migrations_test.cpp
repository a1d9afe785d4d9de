// The six migrations and the migrator: what the files are, what a first load writes, what
// is refused (and left untouched), and how a failure is recovered from.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "shell/sql/bridge.hpp"
#include "shell/sql/migrate.hpp"
#include "support.hpp"

namespace ardel::shell::sql {
namespace {

using testing::kDb;
using testing::LoadedBridge;
using testing::Raw;
using testing::TempDir;

// Gives two lower-case digits a byte, so the 48 bytes of a digest become 96 characters, as in
// kPinned. The width in %02x keeps a leading zero (10 gives \"0a\"), and the buffer's third
// character is for the terminator.
std::string hex(const hash::Sha384& digest) {
  std::string out;
  char buf[3];
  for (unsigned char b : digest) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// Reports a broken list as a test failure and returns an empty one. EXPECT is used because the
// ASSERT macros return without a value and don't compile in a function that returns something.
// Callers that index the result rely on the list being complete.
std::vector<MigrationRecord> story() {
  auto list = story_migrations();
  EXPECT_TRUE(list.has_value()) << list.error();
  return list ? *list : std::vector<MigrationRecord>{};
}

// Gives the list as an older program would have had it: first(1) is the baseline alone. The count
// is clamped because resize would otherwise pad the list with blank records.
std::vector<MigrationRecord> first(std::size_t count) {
  auto all = story();
  all.resize(std::min(count, all.size()));
  return all;
}

// The digests of the six files as they were released. A database records them when it is
// migrated and refuses to open once a text differs, so an edit to a released migration,
// even to a comment or a line end, must fail here first.
struct Pinned {
  std::int64_t version;
  const char* file;
  const char* description;
  const char* sha384;
};
// Entry i is compared with entry i of the embedded list and with row i of the bookkeeping table,
// so the order must stay that of the versions. Each digest is two adjacent literals that the
// compiler joins.
constexpr Pinned kPinned[] = {
    {1, "0001_baseline_schema.sql", "baseline schema",
     "fa42503794c8ebc782e1322f85e6ffc649698216a2c5146df6230b5e8b0ab4b3c3d19306d84e23e8907b6c8abde7c"
     "b85"},
    {2, "0002_event_to_chapter_links.sql", "event to chapter links",
     "027a83b0a71030c937f5719d4171b39bf8b3bc311543044833354c3e4b27c85d2178954f4755a7e2a90cf791269f7"
     "dd4"},
    {3, "0003_entity_groups_and_tags.sql", "entity groups and tags",
     "067146a15208b4f8213cde831efb732aaf2adbcbc9bf2a06b2248a42658449deac0b6858d759b8af9a3d67ce64261"
     "985"},
    {4, "0004_annotations_and_progress.sql", "annotations and progress",
     "c5b22aedf9d58c80c3a5ce11145ff515a4af0474703f30627b6b49ab84e01dea780f653042bf79bca5a02f922dcc8"
     "d8d"},
    {5, "0005_coherence_audit.sql", "coherence audit",
     "c1ac061467376cdc268c42fda533748f03f00a51198fd44bb242b1d3e9cc26889c1f887c9bb959b6dcb4ac56e3e4a"
     "b20"},
    {6, "0006_author_and_daily_target.sql", "author and daily target",
     "fdc60f9969dcfd2589a61bd9c053352dfbd55c6115fba0f1bf8a039a0566f0d7a5591f0f3f6c6adc51dc470e12d34"
     "292"},
};

TEST(Migrations, AreTheSixReleasedFilesByteForByte) {
  auto list = story();
  // The size is asserted first, since the loop indexes kPinned by the position in the list.
  ASSERT_EQ(list.size(), std::size(kPinned));
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(kPinned[i].file);
    EXPECT_EQ(list[i].version, kPinned[i].version);
    EXPECT_EQ(list[i].description, kPinned[i].description);
    EXPECT_EQ(list[i].kind, MigrationKind::Up);
    EXPECT_EQ(hex(hash::sha384(list[i].sql)), kPinned[i].sha384);
    // The embedded text is the file in the tree, byte for byte (no line-end conversion).
    EXPECT_EQ(list[i].sql, testing::read_bytes(std::filesystem::path(ARDEL_SOURCE_DIR) /
                                               "migrations" / kPinned[i].file));
    // With such a clause a migration would pass over a table that already exists, whatever its
    // columns, instead of failing.
    EXPECT_EQ(list[i].sql.find("IF NOT EXISTS"), std::string::npos);
    // The comparison with the tree can't show a line-end conversion that changed the file before
    // it was embedded, as both sides would then hold it.
    EXPECT_EQ(list[i].sql.find('\r'), std::string::npos);
  }
  EXPECT_TRUE(list[0].sql.starts_with("PRAGMA foreign_keys = ON"));
}

TEST(Migrations, FileNamesGiveVersionAndDescription) {
  struct Case {
    const char* name;
    bool ok;
    std::int64_t version;
    const char* description;
  };
  // The number may have any width, so 12_x.sql is accepted, but it must be above zero and made of
  // digits. Underscores after the first become spaces: 0007_a_new_thing.sql gives version 7 and
  // \"a new thing\".
  const Case cases[] = {
      {"0007_a_new_thing.sql", true, 7, "a new thing"},
      {"12_x.sql", true, 12, "x"},
      {"0001.sql", false, 0, ""},
      {"_x.sql", false, 0, ""},
      {"0000_zero.sql", false, 0, ""},
      {"00a1_x.sql", false, 0, ""},
      {"0001_x.txt", false, 0, ""},
      {"0001_.sql", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = migration_from_file(c.name, "SELECT 1;");
    // One assertion covers both outcomes, and the fields are read only when a record was expected
    // and is there.
    ASSERT_EQ(record.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(record->version, c.version);
      EXPECT_EQ(record->description, c.description);
    }
  }
  // The explicit length of 24 keeps what follows the zero byte: 9 characters before it, the byte
  // itself and 14 after. Without it the string would end at \"SELECT 1;\" and the case would test
  // an ordinary text.
  EXPECT_FALSE(
      migration_from_file("0001_x.sql", std::string("SELECT 1;\0 DROP TABLE t;", 24)).has_value());
}

TEST(FirstLoad, CreatesTheFileInWalModeAndRecordsSixMigrations) {
  LoadedBridge b;
  ASSERT_TRUE(std::filesystem::exists(b.file()));
  Raw raw(b.file());
  // WAL mode is stored in the database file, so this separate connection sees what the load has
  // set.
  EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "wal");

  // The bookkeeping table: six columns, in this order, with these types.
  auto columns = raw.rows(
      "SELECT name, type, \"notnull\", ifnull(dflt_value, ''), pk FROM "
      "pragma_table_info('_migrations')");
  // Each row is name, type, NOT NULL, default and key position. The version column is a primary
  // key without NOT NULL, which SQLite allows, and its type BIGINT keeps it from being an alias of
  // the rowid, as INTEGER would make it.
  std::vector<std::vector<std::string>> expected_columns = {
      {"version", "BIGINT", "0", "", "1"},
      {"description", "TEXT", "1", "", "0"},
      {"installed_on", "TIMESTAMP", "1", "CURRENT_TIMESTAMP", "0"},
      {"success", "BOOLEAN", "1", "", "0"},
      {"checksum", "BLOB", "1", "", "0"},
      {"execution_time", "BIGINT", "1", "", "0"},
  };
  EXPECT_EQ(columns, expected_columns);

  // Values that change from run to run are turned into a yes or no: a time of zero or more gives
  // 1, and each underscore in the LIKE pattern stands for one character, so only the shape of the
  // date is checked. The digest is put in lower case to match kPinned.
  auto rows = raw.rows(
      "SELECT version, description, success, typeof(checksum), length(checksum), "
      "lower(hex(checksum)), "
      "execution_time >= 0, installed_on LIKE '____-__-__ __:__:__' FROM _migrations ORDER BY "
      "version");
  ASSERT_EQ(rows.size(), 6u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The 48 is the length in bytes of a SHA-384 digest: the raw digest is stored, not its
    // hexadecimal text.
    std::vector<std::string> expected = {std::to_string(kPinned[i].version),
                                         kPinned[i].description,
                                         "1",
                                         "blob",
                                         "48",
                                         kPinned[i].sha384,
                                         "1",
                                         "1"};
    EXPECT_EQ(rows[i], expected);
  }
}

// The schema in its final form, as SQLite reports it: every column in order with its type,
// NOT NULL, default and key position; every foreign key with its delete rule; the indexes.
TEST(FirstLoad, BuildsTheFinalSchema) {
  LoadedBridge b;
  Raw raw(b.file());
  // Each string has the form that the column query below builds: name, type, then notnull, default
  // and pk where they apply. Order counts, and SQLite puts a column added by ALTER TABLE at the
  // end, so a new one belongs last in its list. A lone \"id TEXT pk\" lacks notnull because SQLite
  // doesn't imply it for a text key.
  const std::map<std::string, std::vector<std::string>> tables = {
      {"project",
       {"id TEXT pk", "title TEXT notnull", "subtitle TEXT", "genre TEXT", "synopsis TEXT",
        "target_words INTEGER", "created_at TEXT notnull", "updated_at TEXT notnull", "author TEXT",
        "daily_target INTEGER"}},
      {"node",
       {"id TEXT pk", "project_id TEXT notnull", "parent_id TEXT", "kind TEXT notnull",
        "title TEXT notnull", "position INTEGER notnull", "content TEXT notnull default ''",
        "word_count INTEGER notnull default 0", "status TEXT notnull default 'draft'",
        "synopsis TEXT", "created_at TEXT notnull", "updated_at TEXT notnull",
        "target_words INTEGER"}},
      {"snapshot",
       {"id TEXT pk", "node_id TEXT notnull", "content TEXT notnull", "word_count INTEGER notnull",
        "created_at TEXT notnull"}},
      {"entity",
       {"id TEXT pk", "project_id TEXT notnull", "kind TEXT notnull", "name TEXT notnull",
        "summary TEXT", "fields TEXT notnull default '{}'", "avatar_path TEXT",
        "created_at TEXT notnull", "updated_at TEXT notnull", "group_name TEXT"}},
      {"relation",
       {"id TEXT pk", "from_entity TEXT notnull", "to_entity TEXT notnull", "label TEXT notnull",
        "created_at TEXT notnull"}},
      {"mention", {"node_id TEXT notnull pk", "entity_id TEXT notnull pk"}},
      {"event",
       {"id TEXT pk", "project_id TEXT notnull", "title TEXT notnull", "description TEXT",
        "story_date TEXT", "sort_key INTEGER notnull", "node_id TEXT", "created_at TEXT notnull"}},
      {"note",
       {"id TEXT pk", "project_id TEXT notnull", "title TEXT", "body TEXT notnull default ''",
        "color TEXT", "node_id TEXT", "created_at TEXT notnull", "updated_at TEXT notnull",
        "anchor_from INTEGER", "anchor_to INTEGER", "anchor_text TEXT"}},
      {"session",
       {"id TEXT pk", "project_id TEXT notnull", "started_at TEXT notnull", "ended_at TEXT",
        "words_written INTEGER notnull default 0"}},
      {"event_node", {"event_id TEXT notnull pk", "node_id TEXT notnull pk"}},
      {"entity_tag", {"entity_id TEXT notnull pk", "tag TEXT notnull pk"}},
      {"progress", {"project_id TEXT notnull pk", "day TEXT notnull pk", "words INTEGER notnull"}},
      {"chunk",
       {"id TEXT pk", "project_id TEXT notnull", "node_id TEXT notnull", "position INTEGER notnull",
        "text TEXT notnull", "vector TEXT notnull"}},
      {"node_index", {"node_id TEXT pk", "hash TEXT notnull", "indexed_at TEXT notnull"}},
      {"finding",
       {"id TEXT pk", "project_id TEXT notnull", "kind TEXT notnull", "entity_id TEXT",
        "node_id TEXT", "claim TEXT", "excerpt TEXT notnull", "detail TEXT notnull",
        "dismissed INTEGER notnull default 0", "created_at TEXT notnull"}},
  };
  auto names = raw.rows(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "AND name <> '_migrations' ORDER BY name");
  // The loop below looks only at the expected tables, so an extra one shows up here alone. A
  // missing table also gives an empty column list there.
  EXPECT_EQ(names.size(), tables.size());
  for (const auto& [table, expected] : tables) {
    SCOPED_TRACE(table);
    // In SQL, joining text with NULL gives NULL, so ifnull drops the whole default part of a
    // column that has none. For word_count in node the pieces make \"word_count INTEGER notnull
    // default 0\". The pk value is a position within the key, hence the test for more than zero.
    auto cols = raw.rows(
        "SELECT name || ' ' || type || iif(\"notnull\", ' notnull', '') || "
        "ifnull(' default ' || dflt_value, '') || iif(pk > 0, ' pk', '') FROM pragma_table_info('" +
        table + "')");
    std::vector<std::string> got;
    for (auto& c : cols) got.push_back(c[0]);
    EXPECT_EQ(got, expected);
  }

  auto fks = raw.rows(
      "SELECT m.name || '.' || f.\"from\" || ' -> ' || f.\"table\" || '.' || f.\"to\" || ' ' || "
      "f.on_delete "
      "FROM sqlite_master m, pragma_foreign_key_list(m.name) f WHERE m.type = 'table' ORDER BY 1");
  std::vector<std::string> got_fks;
  for (auto& f : fks) got_fks.push_back(f[0]);
  std::vector<std::string> expected_fks = {
      "chunk.node_id -> node.id CASCADE",          "chunk.project_id -> project.id CASCADE",
      "entity.project_id -> project.id CASCADE",   "entity_tag.entity_id -> entity.id CASCADE",
      "event.node_id -> node.id SET NULL",         "event.project_id -> project.id CASCADE",
      "event_node.event_id -> event.id CASCADE",   "event_node.node_id -> node.id CASCADE",
      "finding.entity_id -> entity.id CASCADE",    "finding.node_id -> node.id SET NULL",
      "finding.project_id -> project.id CASCADE",  "mention.entity_id -> entity.id CASCADE",
      "mention.node_id -> node.id CASCADE",        "node.parent_id -> node.id CASCADE",
      "node.project_id -> project.id CASCADE",     "node_index.node_id -> node.id CASCADE",
      "note.node_id -> node.id SET NULL",          "note.project_id -> project.id CASCADE",
      "progress.project_id -> project.id CASCADE", "relation.from_entity -> entity.id CASCADE",
      "relation.to_entity -> entity.id CASCADE",   "session.project_id -> project.id CASCADE",
      "snapshot.node_id -> node.id CASCADE",
  };
  EXPECT_EQ(got_fks, expected_fks);

  auto indexes = raw.rows(
      "SELECT m.name || ' ON ' || m.tbl_name || ' (' || "
      "(SELECT group_concat(name || iif(\"desc\", ' DESC', ''), ', ') FROM "
      "(SELECT name, \"desc\" FROM pragma_index_xinfo(m.name) WHERE key ORDER BY seqno)) || ')' "
      "FROM sqlite_master m WHERE m.type = 'index' AND m.name NOT LIKE 'sqlite_autoindex%' ORDER "
      "BY m.name");
  std::vector<std::string> got_indexes;
  for (auto& i : indexes) got_indexes.push_back(i[0]);
  std::vector<std::string> expected_indexes = {
      "chunk_node ON chunk (node_id)",
      "chunk_project ON chunk (project_id)",
      "finding_project ON finding (project_id)",
      "idx_entity_group ON entity (project_id, group_name)",
      "idx_entity_project ON entity (project_id, kind, name)",
      "idx_entity_tag ON entity_tag (tag)",
      "idx_event_node_node ON event_node (node_id)",
      "idx_event_project ON event (project_id, sort_key)",
      "idx_mention_entity ON mention (entity_id)",
      "idx_node_project ON node (project_id, parent_id, position)",
      "idx_note_project ON note (project_id)",
      "idx_relation_from ON relation (from_entity)",
      "idx_relation_to ON relation (to_entity)",
      "idx_session_project ON session (project_id, started_at DESC)",
      "idx_snapshot_node ON snapshot (node_id, created_at DESC)",
  };
  EXPECT_EQ(got_indexes, expected_indexes);
  // Automatic indexes have a NULL sql column, so this counts the declared ones alone: none of them
  // may enforce uniqueness.
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT "
                       "NULL AND sql LIKE '%UNIQUE%'"),
            "0");
}

TEST(Load, OpensAnExistingFileUnchanged) {
  TempDir dir;
  {
    // The connection is closed at the end of the scope, before the bridge opens the file. The
    // table makes the file non-empty, which sets this case apart from a new database.
    Raw raw(dir.path() / "ardel.db", /*create=*/true);
    raw.exec("CREATE TABLE kept (x INTEGER); INSERT INTO kept VALUES (7);");
    EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "delete");
  }
  // No migrations are registered, so the load has only to open the file.
  Bridge bridge;
  ASSERT_TRUE(bridge.load(dir.path(), kDb).has_value());
  auto rows = bridge.select(kDb, "SELECT x FROM kept", Json::array());
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(*rows, Json::parse(R"([{"x":7}])"));
  // The pool is closed before the mode is read, so the answer comes from what the load left in the
  // file.
  bridge.close_all();
  Raw raw(dir.path() / "ardel.db");
  EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "delete");
}

// A creation that fails half-way (here SQLite cannot open its journal) leaves an empty file
// behind. That file holds no data: the next load must set it up as a new database, in WAL
// mode, not open it as it is in the default journal mode.
TEST(Load, AnEmptyFileLeftByAFailedCreationIsCreatedAgainInWalMode) {
  // A folder bearing the name of the log or the journal can't be opened as a file, so SQLite fails
  // once it needs that file. The two names cover a failure in WAL mode and one in the default
  // journal mode.
  for (const char* blocker : {"ardel.db-wal", "ardel.db-journal"}) {
    SCOPED_TRACE(blocker);
    TempDir dir;
    const auto file = dir.path() / "ardel.db";
    std::filesystem::create_directory(dir.path() / blocker);
    {
      // The scope ends this bridge before the file is examined, as if the program had stopped
      // after the failure.
      Bridge bridge;
      bridge.add_migrations(kDb, story_migrations());
      ASSERT_FALSE(bridge.load(dir.path(), kDb).has_value());
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    // This is the state under test: if the failed creation left no file, or one with content, the
    // second load would be an ordinary one.
    ASSERT_EQ(std::filesystem::file_size(file), 0u);
    std::filesystem::remove(dir.path() / blocker);

    // A new bridge stands for the next start of the program and has to be given the migrations
    // again.
    Bridge bridge;
    bridge.add_migrations(kDb, story_migrations());
    auto loaded = bridge.load(dir.path(), kDb);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    bridge.close_all();
    Raw raw(file);
    EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM _migrations"), "6");
  }
}

TEST(Load, CreatesAMissingConfigurationFolder) {
  TempDir dir;
  Bridge bridge;
  // Two levels are missing below the temporary folder, so creating the last one alone wouldn't be
  // enough.
  auto nested = dir.path() / "a" / "digital.corvane.ardel";
  ASSERT_TRUE(bridge.load(nested, kDb).has_value());
  EXPECT_TRUE(std::filesystem::exists(nested / "ardel.db"));
}

TEST(Load, AcceptsOnlyAPlainFileNameInTheFolder) {
  TempDir dir;
  // The folder is deliberately not created: its absence after the loop shows that a refused URL
  // touches nothing on disk.
  auto folder = dir.path() / "config";
  Bridge bridge;
  // Besides separators and parent folders, the list refuses a scheme in capitals, a missing
  // scheme, two dots in a row, a leading dot, spaces, control characters and letters outside
  // ASCII.
  const char* refused[] = {
      "sqlite:../ardel.db", "sqlite:a/b.db",   "sqlite:a\\b.db",   "sqlite:",
      "sqlite:..",          "sqlite:.",        "sqlite:/tmp/x.db", "ardel.db",
      "postgres:ardel.db",  "SQLITE:ardel.db", "sqlite:x..db",     "sqlite:a\nb",
      // Other files of SQLite's beside a database, and what is not a plain file name of ours.
      "sqlite:ardel.db-wal", "sqlite:ardel.db-shm", "sqlite:ardel.db-journal", "sqlite::memory:",
      "sqlite:ardel.db?mode=ro", "sqlite:file:ardel.db", "sqlite:ardel", "sqlite:.db", "sqlite:.ardel.db",
      "sqlite:ardel db.db", "sqlite:ardél.db"};
  for (const char* url : refused) {
    SCOPED_TRACE(url);
    auto loaded = bridge.load(folder, url);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().find("invalid database URL"), std::string::npos) << loaded.error();
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  // This is where sqlite:../ardel.db would have landed, one level above the configuration folder.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ardel.db"));

  // The URL is valid here, so the refusal is due to the folder: an empty or relative path would
  // depend on the current directory.
  for (const char* relative : {"", "config"}) {
    auto refused = bridge.load(relative, kDb);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("the configuration folder is not known")) << refused.error();
  }

  // The name needn't be ardel.db, and this first accepted load creates the folder the refused ones
  // left absent. The answer repeats the URL.
  auto other = bridge.load(folder, "sqlite:autre.db");
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_EQ(*other, "sqlite:autre.db");
  EXPECT_TRUE(std::filesystem::exists(folder / "autre.db"));
}

// The three refusals: the load fails with the migrator's text, nothing is loaded, and the
// file is exactly as it was.
TEST(Refusals, LeaveTheFileUnchanged) {
  struct Case {
    const char* name;
    const char* tamper;                                        // SQL run on the migrated database
    std::function<std::vector<MigrationRecord>()> migrations;  // what the new program registers
    const char* error;
  };
  // In the first case list[2] is version 3, and the added SQL comment changes nothing but the
  // digest, which is enough. In the last, versions 5 and 4 are both marked as failed and the lower
  // one is reported.
  const Case cases[] = {
      {"modified text", "",
       [] {
         auto list = story();
         list[2].sql += "\n-- une virgule de plus\n";
         return list;
       },
       "migration 3 was previously applied but has been modified"},
      {"version from a newer program",
       "INSERT INTO _migrations (version, description, success, checksum, execution_time) "
       "VALUES (7, 'later', TRUE, zeroblob(48), 1)",
       [] { return story(); },
       "migration 7 was previously applied but is missing in the resolved migrations"},
      {"partially applied", "UPDATE _migrations SET success = FALSE WHERE version IN (5, 4)",
       [] { return story(); },
       "migration 4 is partially applied; fix and remove row from `_migrations` table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      // Closing this bridge at the end of the scope releases the file before it is altered, and no
      // pool is left to hide the later failure.
      Bridge first;
      first.add_migrations(kDb, story_migrations());
      ASSERT_TRUE(first.load(dir.path(), kDb).has_value());
    }
    const auto file = dir.path() / "ardel.db";
    {
      Raw raw(file);
      // An empty string means that the database stays as it is and that the difference lies in the
      // registered list.
      if (*c.tamper != '\0') raw.exec(c.tamper);
    }
    // Without a log beside it the main file holds every committed change, so its bytes alone are a
    // full record of the state before the load.
    ASSERT_FALSE(std::filesystem::exists(dir.path() / "ardel.db-wal"));
    const std::string before = testing::read_bytes(file);

    Bridge later;
    later.add_migrations(kDb, c.migrations());
    auto loaded = later.load(dir.path(), kDb);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), c.error);
    // A failed load must not leave a pool behind, or later calls would work on a database the
    // program has refused.
    EXPECT_EQ(later.pool(kDb), nullptr);
    auto rows = later.select(kDb, "SELECT 1", Json::array());
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), "database sqlite:ardel.db not loaded");

    EXPECT_EQ(testing::read_bytes(file), before);
    // Opening a database in WAL mode can create these two files, so the refused load also has to
    // close its connections properly.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ardel.db-wal"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ardel.db-shm"));
  }
}

TEST(Migration2, CopiesTheLinksOfAVersionOneDatabase) {
  TempDir dir;
  {
    // The scope closes the version 1 bridge and the raw connection before the second bridge opens
    // the same file.
    Bridge v1;
    v1.add_migrations(kDb, first(1));
    ASSERT_TRUE(v1.load(dir.path(), kDb).has_value());
    // The project and the nodes are inserted before the events that refer to them, as enforced
    // foreign keys require. Event e3 has no node, to show that it gets no link.
    const char* statements[] = {
        "INSERT INTO project (id, title, created_at, updated_at) VALUES ('p', 'Roman', 't', 't')",
        "INSERT INTO node (id, project_id, kind, title, position, created_at, updated_at) "
        "VALUES ('n1', 'p', 'chapter', 'Un', 0, 't', 't')",
        "INSERT INTO node (id, project_id, kind, title, position, created_at, updated_at) "
        "VALUES ('n2', 'p', 'chapter', 'Deux', 1, 't', 't')",
        "INSERT INTO event (id, project_id, title, sort_key, node_id, created_at) VALUES ('e1', "
        "'p', 'A', 1, 'n1', 't')",
        "INSERT INTO event (id, project_id, title, sort_key, node_id, created_at) VALUES ('e2', "
        "'p', 'B', 2, 'n2', 't')",
        "INSERT INTO event (id, project_id, title, sort_key, node_id, created_at) VALUES ('e3', "
        "'p', 'C', 3, NULL, 't')",
    };
    for (const char* sql : statements)
      ASSERT_TRUE(v1.execute(kDb, sql, Json::array()).has_value()) << sql;
    Raw raw(dir.path() / "ardel.db");
    // The link table must be absent at this point, so the rows found later can only come from the
    // migrations.
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'event_node'"), "0");
  }
  Bridge v6;
  v6.add_migrations(kDb, story_migrations());
  auto loaded = v6.load(dir.path(), kDb);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  auto links =
      v6.select(kDb, "SELECT event_id, node_id FROM event_node ORDER BY event_id", Json::array());
  ASSERT_TRUE(links.has_value());
  // Three events give two links, since a NULL node_id is skipped and not copied as an empty link.
  EXPECT_EQ(*links,
            Json::parse(R"([{"event_id":"e1","node_id":"n1"},{"event_id":"e2","node_id":"n2"}])"));
  // The old column keeps its values: the migration copies the links and doesn't move them.
  auto events = v6.select(kDb, "SELECT id, node_id FROM event ORDER BY id", Json::array());
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(
      *events,
      Json::parse(
          R"([{"id":"e1","node_id":"n1"},{"id":"e2","node_id":"n2"},{"id":"e3","node_id":null}])"));
}

TEST(FailingMigration, LeavesNothingOfItselfAndIsTriedAgainByTheNextLoad) {
  TempDir dir;
  // Version 3 succeeds in its first statement and fails in its second, so there is something to
  // undo. Version 4 is valid and shows that the run stops at the failure.
  auto list = first(2);
  list.push_back(
      {3, "broken", "CREATE TABLE half_done (x INTEGER);\nINSERT INTO absent VALUES (1);\n"});
  list.push_back({4, "after", "CREATE TABLE never_reached (x INTEGER);"});
  Bridge bridge;
  bridge.add_migrations(kDb, list);

  const auto file = dir.path() / "ardel.db";
  // The second pass uses the same bridge: a failed load must keep the registered list, or the next
  // one would open the database without migrating it. It starts with versions 1 and 2 in place and
  // has to fail at the same point.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto loaded = bridge.load(dir.path(), kDb);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "while executing migration 3: no such table: absent");
    EXPECT_EQ(bridge.pool(kDb), nullptr);
    Raw raw(file);
    // group_concat promises no order of its own, so the inner query sorts the versions first.
    EXPECT_EQ(
        raw.scalar(
            "SELECT group_concat(version) FROM (SELECT version FROM _migrations ORDER BY version)"),
        "1,2");
    // half_done was created before the failing statement, so it is absent only if the whole
    // migration was rolled back.
    EXPECT_EQ(
        raw.scalar(
            "SELECT count(*) FROM sqlite_master WHERE name IN ('half_done', 'never_reached')"),
        "0");
    // One table from version 1 and one from version 2 remain: each migration is committed by
    // itself, and a later failure doesn't undo the earlier ones.
    EXPECT_EQ(
        raw.scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('project', 'event_node')"),
        "2");
  }

  // Once the cause is gone, the same process migrates on its next load...
  Raw(file).exec("CREATE TABLE absent (x INTEGER)");
  // Only versions 3 and 4 are still to run. Had half_done survived a failed attempt, creating it
  // again would fail here.
  auto loaded = bridge.load(dir.path(), kDb);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  Raw raw(file);
  EXPECT_EQ(
      raw.scalar(
          "SELECT group_concat(version) FROM (SELECT version FROM _migrations ORDER BY version)"),
      "1,2,3,4");

  // ...and, the list being consumed, a later load of the URL runs no migrator at all.
  raw.exec(
      "INSERT INTO _migrations (version, description, success, checksum, execution_time) "
      "VALUES (99, 'x', TRUE, zeroblob(48), 0)");
  // A migrator would refuse this database, since version 99 isn't in the list. The load succeeding
  // is the proof that none ran.
  EXPECT_TRUE(bridge.load(dir.path(), kDb).has_value());
}

TEST(Load, ABrokenMigrationListFailsTheLoad) {
  TempDir dir;
  Bridge bridge;
  // Registering accepts the error in place of a list and reports nothing. It comes out at the
  // load, which is the first step that can answer with it.
  bridge.add_migrations(
      kDb, std::unexpected(
               std::string("the migration file name x is not of the form NNNN_description.sql")));
  auto loaded = bridge.load(dir.path(), kDb);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(),
            "while executing migrations: the migration file name x is not of the form "
            "NNNN_description.sql");
}

// A second run of the migrations would fail on tables that already exist, so eight empty errors
// and six rows together show that one load migrated while the others waited or found the work
// done.
TEST(Load, ConcurrentFirstLoadsMigrateOnce) {
  TempDir dir;
  Bridge bridge;
  bridge.add_migrations(kDb, story_migrations());
  std::vector<std::thread> threads;
  std::vector<std::string> errors(8);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own string in a vector that is never resized, so no lock is needed.
    threads.emplace_back([&, i] {
      auto loaded = bridge.load(dir.path(), kDb);
      if (!loaded) errors[i] = loaded.error();
    });
  }
  // The joins must come before the errors are read: they end the threads and make their writes
  // visible here.
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  Raw raw(dir.path() / "ardel.db");
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM _migrations"), "6");
}

// Makes the moment a connection starts waiting for a lock observable. SQLite waits for a
// busy database by sleeping through its file-system layer between attempts; while one is
// installed, this layer is the default one and tells the first sleep, then passes everything
// on to the layer it wraps.
class LockWaitWatch {
 public:
  // Copies the default layer and replaces its sleep alone. The copy is registered as the default,
  // so connections opened afterwards without naming a layer use it, while earlier ones keep
  // theirs. current_ is set before the registration because the sleep function reads it and may be
  // called as soon as the layer is in use.
  LockWaitWatch() {
    base_ = sqlite3_vfs_find(nullptr);
    watched_ = *base_;
    watched_.zName = "ardel-lock-wait-watch";
    // SQLite wants a plain function pointer, so the lambda can't capture anything and finds its
    // object through current_.
    watched_.xSleep = [](sqlite3_vfs*, int microseconds) {
      current_->waiting_.set_value();  // a second sleep finds the promise already kept
      // The original function gets its own layer, not the copy, as it would without the watch.
      return current_->base_->xSleep(current_->base_, microseconds);
    };
    current_ = this;
    sqlite3_vfs_register(&watched_, 1);
  }
  // SQLite keeps the address of watched_, so connections opened through it must be closed before
  // this runs. In the test below the bridge is declared after the watch and is therefore destroyed
  // first.
  ~LockWaitWatch() {
    sqlite3_vfs_unregister(&watched_);
    current_ = nullptr;
  }
  // A copy would leave both SQLite and current_ pointing at the first object.
  LockWaitWatch(const LockWaitWatch&) = delete;
  LockWaitWatch& operator=(const LockWaitWatch&) = delete;

  // True once a connection opened while the watch is installed has begun to wait.
  bool began_waiting(std::chrono::seconds bound) {
    // Waiting doesn't consume the result, so this may be asked again. On a timeout it returns
    // false and leaves the caller to fail.
    return waiting_future_.wait_for(bound) == std::future_status::ready;
  }

 private:
  // A promise throws when set twice, yet SQLite sleeps between each two attempts and several
  // connections may wait at once. The flag lets the first call through and ignores the others,
  // whatever thread they come from.
  struct Once {
    std::promise<void> promise;
    std::once_flag flag;
    void set_value() {
      std::call_once(flag, [&] { promise.set_value(); });
    }
  };
  // One pointer serves the whole process, so one watch can be installed at a time.
  inline static LockWaitWatch* current_ = nullptr;
  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs watched_{};
  Once waiting_;
  // Must stay below waiting_: members are initialized in the order they are declared, and this one
  // takes its future from that promise.
  std::future<void> waiting_future_ = waiting_.promise.get_future();
};

// Two instances of the program may start together on the same file. While this one is
// between reading the applied versions and applying the first pending one, the other applies
// them all: this one must then find them applied, not run them a second time and fail.
TEST(Load, MigrationsAppliedMeanwhileByAnotherInstanceAreNotRunAgain) {
  TempDir dir;
  {
    Bridge empty;  // creates the file and the bookkeeping table, nothing else
    empty.add_migrations(kDb, std::vector<MigrationRecord>{});
    ASSERT_TRUE(empty.load(dir.path(), kDb).has_value());
  }
  // Opened before the watch is installed, so its own waits would not be taken for those of the
  // load.
  Raw other(dir.path() / "ardel.db");
  // IMMEDIATE takes the write lock at once. In WAL mode others can still read, but they see the
  // last committed state, which has no migrations applied.
  other.exec("BEGIN IMMEDIATE");
  for (const auto& m : story()) {
    other.exec(m.sql);
    // The true digest is recorded, as the load would otherwise refuse the text as modified. The
    // execution time of 1 marks the row as written by this side.
    other.exec(
        "INSERT INTO _migrations (version, description, success, checksum, execution_time) "
        "VALUES (" +
        std::to_string(m.version) + ", '" + m.description + "', TRUE, x'" + hex(hash::sha384(m.sql)) +
        "', 1)");
  }

  // Installed before the bridge so that the bridge's connections open through it, and declared
  // before it so that it outlives them.
  LockWaitWatch watch;
  Bridge bridge;
  bridge.add_migrations(kDb, story_migrations());
  // The load has to run on another thread, because it blocks until this one commits. If a later
  // assertion leaves the test early, the destructor of this future waits for the load to end
  // before the bridge is destroyed.
  auto loading = std::async(std::launch::async, [&] { return bridge.load(dir.path(), kDb); });
  // The load has read the versions applied so far (none: the other instance has not
  // committed) and now waits for the write lock to apply the first one. Only then does the
  // other instance commit.
  ASSERT_TRUE(watch.began_waiting(std::chrono::seconds(60)));
  other.exec("COMMIT");
  auto loaded = loading.get();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // Every row still has the time of 1 written by hand: the load neither added a version nor
  // replaced a row.
  EXPECT_EQ(other.scalar("SELECT group_concat(version || ':' || execution_time) FROM "
                         "(SELECT * FROM _migrations ORDER BY version)"),
            "1:1,2:1,3:1,4:1,5:1,6:1");
}

TEST(Load, ALaterLoadReplacesThePool) {
  LoadedBridge b;
  // Held past the second load so that the replaced pool can still be examined.
  auto earlier = b.bridge.pool(kDb);
  b.exec("INSERT INTO project (id, title, created_at, updated_at) VALUES ('p', 'x', 't', 't')");
  // The insert has left at least one connection in the pool. Without that, the size of zero
  // checked below could mean that the pool had never opened one.
  ASSERT_GT(earlier->size(), 0u);
  ASSERT_TRUE(b.bridge.load(b.dir.path(), kDb).has_value());
  EXPECT_NE(b.bridge.pool(kDb), earlier);
  // Replacing the pool also closes it: its connections are gone although this test still holds the
  // object.
  EXPECT_EQ(earlier->size(), 0u);
  // The row written through the old pool is read through the new one, so the change loses no
  // committed data.
  EXPECT_EQ(b.select("SELECT id FROM project"), Json::parse(R"([{"id":"p"}])"));
}

}  // namespace
}  // namespace ardel::shell::sql
