// The bridge's statements as the page uses them: binding, decoding, what execute answers,
// constraint failures, the delete rules of the schema, and closing.
#include "shell/sql/bridge.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "support.hpp"

namespace ardel::shell::sql {
namespace {

using testing::kDb;
using testing::LoadedBridge;
using testing::Raw;

// One rule per row: a statement, the values sent as the page would send them (JSON text),
// and either the rows that come back or a piece of the refusal.
struct Case {
  // Shown in the trace when a row fails. In each row exactly one of rows and error is set and the
  // other is null; the test branches on rows and reads error only when rows is null, so a new row
  // must keep to this.
  const char* rule;
  const char* query;
  // A JSON array in text form, parsed by the test. Its first element is the value of $1.
  const char* values;
  const char* rows;   // JSON, when the statement succeeds
  const char* error;  // a part of the text, when it fails
};

// Expected numbers are written with care: a bound 1 comes back as 1.0 because numbers bind as
// REAL, while a literal 1 in the SQL stays an integer. -9007199254740993 is one past 2^53 in
// magnitude and has no exact double, so it survives only if integers are never passed through one.
// 9e999 overflows to infinity, which JSON cannot express. In x'41ff42' the byte ff can occur
// nowhere in UTF-8.
const Case kCases[] = {
    // Binding: $N takes the N-th value, whatever the order of appearance.
    {"$N is bound by its number, not by first appearance", "SELECT $2 AS a, $1 AS b",
     R"(["un", "deux"])", R"([{"a":"deux","b":"un"}])", nullptr},
    {"a $N used twice takes the same value", "SELECT $1 || '-' || $1 AS v", R"(["x"])",
     R"([{"v":"x-x"}])", nullptr},
    {"?N is bound by its number too", "SELECT ?2 AS a, ?1 AS b", R"([1, 2])",
     R"([{"a":2.0,"b":1.0}])", nullptr},
    {"a bare ? takes its own position", "SELECT ? AS a, ? AS b", R"(["p", "q"])",
     R"([{"a":"p","b":"q"}])", nullptr},
    {"values beyond the parameters are ignored", "SELECT $1 AS a", R"(["a", "b"])",
     R"([{"a":"a"}])", nullptr},
    {"an integer binds as REAL", "SELECT $1 AS v, typeof($1) AS t", R"([42])",
     R"([{"v":42.0,"t":"real"}])", nullptr},
    {"a fraction binds as REAL", "SELECT $1 AS v, typeof($1) AS t", R"([1.5])",
     R"([{"v":1.5,"t":"real"}])", nullptr},
    {"a negative number binds as REAL", "SELECT typeof($1) AS t, $1 < 0 AS neg", R"([-7])",
     R"([{"t":"real","neg":1}])", nullptr},
    {"text binds as TEXT", "SELECT $1 AS v, typeof($1) AS t", R"(["Élodie « dit »"])",
     R"([{"v":"Élodie « dit »","t":"text"}])", nullptr},
    {"null binds NULL", "SELECT $1 AS v, typeof($1) AS t", R"([null])",
     R"([{"v":null,"t":"null"}])", nullptr},
    {"true binds its JSON text", "SELECT $1 AS v, typeof($1) AS t", R"([true])",
     R"([{"v":"true","t":"text"}])", nullptr},
    {"false binds its JSON text", "SELECT $1 AS v", R"([false])", R"([{"v":"false"}])", nullptr},
    {"a list binds its compact JSON text", "SELECT $1 AS v", R"([[1, "a", null, [2]]])",
     R"([{"v":"[1,\"a\",null,[2]]"}])", nullptr},
    {"an object binds its compact JSON, keys in the order sent", "SELECT $1 AS v",
     R"([{"zeta": 1, "alpha": {"b": true, "a": "é"}}])",
     R"([{"v":"{\"zeta\":1,\"alpha\":{\"b\":true,\"a\":\"é\"}}"}])", nullptr},
    {"values may be omitted when there is no parameter", "SELECT 1 AS one", R"([])",
     R"([{"one":1}])", nullptr},

    // Decoding: by the storage class the row holds.
    {"each storage class decodes to its JSON form",
     "SELECT 1 AS i, -9007199254740993 AS big, 2.5 AS r, 'é' AS t, x'00ff10' AS b, x'' AS empty, "
     "NULL AS n",
     R"([])",
     R"([{"i":1,"big":-9007199254740993,"r":2.5,"t":"é","b":[0,255,16],"empty":[],"n":null}])",
     nullptr},
    {"a REAL that is not finite decodes to null", "SELECT 9e999 AS inf, -9e999 AS minf", R"([])",
     R"([{"inf":null,"minf":null}])", nullptr},
    {"a repeated column name keeps its first place and its last value",
     "SELECT 1 AS a, 2 AS b, 3 AS a", R"([])", R"([{"a":3,"b":2}])", nullptr},
    {"a whole number stored into an INTEGER column comes back as an integer",
     "SELECT CAST($1 AS INTEGER) AS v", R"([1200])", R"([{"v":1200}])", nullptr},
    {"several rows come back in order", "SELECT value AS v FROM json_each('[3,1,2]')", R"([])",
     R"([{"v":3},{"v":1},{"v":2}])", nullptr},
    {"no row gives an empty list", "SELECT 1 WHERE 0", R"([])", R"([])", nullptr},
    {"trailing blanks, comments and semicolons are not statements",
     "SELECT 1 AS a; -- fin\n ; /* rien */ ", R"([])", R"([{"a":1}])", nullptr},

    // Refusals.
    {"text that is not UTF-8 is refused with a decoding text",
     "SELECT CAST(x'41ff42' AS TEXT) AS t", R"([])", nullptr,
     "error occurred while decoding column 0 (\"t\"): the text is not valid UTF-8"},
    {"a $N without a value is refused", "SELECT $1 AS a, $3 AS c", R"([1, 2])", nullptr,
     "no value for parameter $3: 2 values were given"},
    {"no values at all for a $1", "SELECT $1", R"([])", nullptr,
     "no value for parameter $1: 0 values were given"},
    {"$0 is refused", "SELECT $0", R"([1])", nullptr,
     "unsupported parameter $0: parameters are numbered from 1"},
    {"named parameters are refused", "SELECT :nom", R"(["x"])", nullptr,
     "unsupported parameter :nom: write parameters as $1, $2, ..."},
    {"SQL left over after the first statement is refused", "SELECT 1; DELETE FROM project", R"([])",
     nullptr,
     "only one statement per call is allowed; SQL left over after the first statement: DELETE FROM "
     "project"},
    {"a second statement that would not even prepare is refused the same way", "SELECT 1; SELEC 2",
     R"([])", nullptr, "SQL left over after the first statement: SELEC 2"},
    {"an empty query is refused", "  -- rien\n", R"([])", nullptr,
     "the query holds no SQL statement"},
    {"a syntax error carries SQLite's message", "SELEC 1", R"([])", nullptr,
     "near \"SELEC\": syntax error"},
    {"an unknown table carries SQLite's message", "SELECT * FROM absente", R"([])", nullptr,
     "no such table: absente"},
};

TEST(Bridge, BindsAndDecodesByTheRules) {
  // One database serves all the rows, which works because no statement in the table changes it:
  // the only DELETE stands after a first statement and is refused with it.
  LoadedBridge b;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rule);
    auto values = Json::parse(c.values);
    auto rows = b.bridge.select(kDb, c.query, values);
    if (c.rows != nullptr) {
      ASSERT_TRUE(rows.has_value()) << rows.error();
      // Both sides are printed and compared as text. That keeps 42 and 42.0 apart and makes the
      // order of keys count, as the repeated column name row needs, while spacing in the table has
      // no effect.
      EXPECT_EQ(dump_json(*rows), dump_json(Json::parse(c.rows)));
    } else {
      ASSERT_FALSE(rows.has_value()) << dump_json(*rows);
      // A part of the message is enough, so a row can leave out the prefix that comes before
      // SQLite's own words.
      EXPECT_NE(rows.error().find(c.error), std::string::npos) << rows.error();
    }
    // execute binds the same way and refuses the same things.
    auto done = b.bridge.execute(kDb, c.query, values);
    // execute does not decode rows, so the statement whose text is not UTF-8 fails in select but
    // succeeds here. The order of the two tests matters: error is null whenever rows is set, and a
    // string_view must not be built from a null pointer.
    if (c.rows != nullptr ||
        std::string_view(c.error).starts_with("error occurred while decoding")) {
      EXPECT_TRUE(done.has_value()) << done.error();
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
    }
  }
}

TEST(Bridge, StoresBoundValuesWithTheColumnAffinity) {
  LoadedBridge b;
  // $4 appears twice and fills both dates from one value, so five values serve six columns. 80000
  // is bound as REAL; the INTEGER affinity of target_words turns it back into an integer on
  // storage, which the typeof below confirms.
  b.exec(
      "INSERT INTO project (id, title, target_words, created_at, updated_at, daily_target) "
      "VALUES ($1, $2, $3, $4, $4, $5)",
      Json::parse(R"(["p1", "Le Titre", 80000, "2024-03-01T10:00:00.000Z", null])"));
  auto rows = b.select(
      "SELECT id, title, target_words, typeof(target_words) AS t, daily_target FROM project");
  EXPECT_EQ(
      dump_json(rows),
      R"([{"id":"p1","title":"Le Titre","target_words":80000,"t":"integer","daily_target":null}])");
  // A fields object is stored as the page sends it, as text.
  b.exec(
      "INSERT INTO entity (id, project_id, kind, name, fields, created_at, updated_at) "
      "VALUES ('e', 'p1', 'character', 'Anne', $1, 't', 't')",
      Json::parse(R"([{"âge": 34, "traits": ["vive", "têtue"]}])"));
  // The column holds one string, so its quotes come back escaped instead of as a nested object.
  // The spaces the page sent are gone, "âge" still precedes "traits", and the accented letters are
  // kept as they are.
  EXPECT_EQ(dump_json(b.select("SELECT fields FROM entity")),
            R"([{"fields":"{\"âge\":34,\"traits\":[\"vive\",\"têtue\"]}"}])");
}

TEST(Bridge, ExecuteAnswersRowsAffectedAndLastInsertId) {
  LoadedBridge b;
  // Returns the result unchecked, so that each caller can assert on it in the test body, where a
  // failed ASSERT ends the test.
  auto insert = [&](const char* id) {
    return b.bridge.execute(
        kDb, "INSERT INTO project (id, title, created_at, updated_at) VALUES ($1, 't', 't', 't')",
        Json::array({id}));
  };
  auto one = insert("a");
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ(one->rows_affected, 1u);
  auto rowid = b.select("SELECT rowid AS r FROM project WHERE id = 'a'");
  // The project's own id is text, so the number that execute answers is SQLite's rowid for the new
  // row. It is compared with a rowid read back instead of with a fixed value.
  EXPECT_EQ(one->last_insert_id, rowid[0]["r"].get<std::int64_t>());
  // With 'a' already there, these two bring the table to the three rows that the first count below
  // expects.
  ASSERT_TRUE(insert("b").has_value());
  ASSERT_TRUE(insert("c").has_value());

  struct Count {
    const char* sql;
    std::uint64_t rows;
  };
  // The statements run in this order on the same data. The SELECT would return three rows but
  // changes none, so it answers 0, as does creating a table. The DELETE comes last because it
  // leaves only 'c', and the first UPDATE needs all three rows.
  const Count counts[] = {
      {"UPDATE project SET title = 'u'", 3},
      {"UPDATE project SET title = 'u' WHERE id = 'absent'", 0},
      {"SELECT * FROM project", 0},
      {"CREATE TABLE scratch (x INTEGER)", 0},
      {"DELETE FROM project WHERE id IN ('a', 'b')", 2},
  };
  for (const auto& c : counts) {
    SCOPED_TRACE(c.sql);
    auto done = b.bridge.execute(kDb, c.sql, Json::array());
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(done->rows_affected, c.rows);
  }
}

TEST(Bridge, ConstraintFailuresReachTheCallerWithSqlitesText) {
  LoadedBridge b;
  // These rows are what the refused statements collide with or refer to: 'p' is a valid project,
  // so a node with a bad kind fails on that alone, and the mention, the day and the project id are
  // each inserted a second time below.
  b.exec("INSERT INTO project (id, title, created_at, updated_at) VALUES ('p', 'R', 't', 't')");
  b.exec(
      "INSERT INTO node (id, project_id, kind, title, position, created_at, updated_at) "
      "VALUES ('n', 'p', 'chapter', 'Un', 0, 't', 't')");
  b.exec(
      "INSERT INTO entity (id, project_id, kind, name, created_at, updated_at) "
      "VALUES ('e', 'p', 'place', 'Brest', 't', 't')");
  b.exec("INSERT INTO mention (node_id, entity_id) VALUES ('n', 'e')");
  b.exec("INSERT INTO progress (project_id, day, words) VALUES ('p', '2024-03-01', 1200)");

  struct Refused {
    const char* sql;
    const char* message;
  };
  // Each statement breaks one rule and is otherwise valid, so the message can be tied to that
  // rule. 787 is SQLite's extended code for a foreign key failure: 19 for a constraint, plus 3
  // times 256 for the kind.
  const Refused refused[] = {
      {"INSERT INTO node (id, project_id, kind, title, position, created_at, updated_at) "
       "VALUES ('x', 'absent', 'chapter', 'T', 0, 't', 't')",
       "(code: 787) FOREIGN KEY constraint failed"},
      {"INSERT INTO node (id, project_id, kind, title, position, created_at, updated_at) "
       "VALUES ('x', 'p', 'episode', 'T', 0, 't', 't')",
       "CHECK constraint failed"},
      {"INSERT INTO node (id, project_id, kind, title, position, status, created_at, updated_at) "
       "VALUES ('x', 'p', 'scene', 'T', 0, 'done', 't', 't')",
       "CHECK constraint failed"},
      {"INSERT INTO entity (id, project_id, kind, name, created_at, updated_at) "
       "VALUES ('x', 'p', 'creature', 'Tarasque', 't', 't')",
       "CHECK constraint failed"},
      {"INSERT INTO mention (node_id, entity_id) VALUES ('n', 'e')",
       "UNIQUE constraint failed: mention.node_id, mention.entity_id"},
      {"INSERT INTO progress (project_id, day, words) VALUES ('p', '2024-03-01', 1500)",
       "UNIQUE constraint failed: progress.project_id, progress.day"},
      {"INSERT INTO project (id, title, created_at, updated_at) VALUES ('p', 'R', 't', 't')",
       "UNIQUE constraint failed: project.id"},
      {"INSERT INTO project (id, created_at, updated_at) VALUES ('q', 't', 't')",
       "NOT NULL constraint failed: project.title"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.sql);
    auto error = b.error_of(r.sql);
    // The fixed prefix is the bridge's and what follows is SQLite's text. Checking them separately
    // lets a row give only the part that identifies its constraint.
    EXPECT_TRUE(error.starts_with("error returned from database: ")) << error;
    EXPECT_NE(error.find(r.message), std::string::npos) << error;
  }
  // The upsert the page uses for the day's progress keeps the larger total.
  b.exec(
      "INSERT INTO progress (project_id, day, words) VALUES ($1, $2, $3) "
      "ON CONFLICT (project_id, day) DO UPDATE SET words = max(words, excluded.words)",
      Json::parse(R"(["p", "2024-03-01", 1150])"));
  // max(1200, 1150) keeps 1200. It also shows that the refused insert of 1500 for the same day
  // left the stored row alone.
  EXPECT_EQ(dump_json(b.select("SELECT words FROM progress")), R"([{"words":1200}])");
}

// --- The delete rules --------------------------------------------------------------------

// A manuscript with one of everything: part A holds chapter B, which holds scene C; chapter
// D stands at the root. Entries E1 and E2 are linked both ways.
const char* const kManuscript[] = {
    "INSERT INTO project (id, title, created_at, updated_at) VALUES ('P', 'Roman', 't', 't')",
    "INSERT INTO project (id, title, created_at, updated_at) VALUES ('Q', 'Autre', 't', 't')",
    "INSERT INTO node (id, project_id, parent_id, kind, title, position, created_at, updated_at) "
    "VALUES "
    "('A', 'P', NULL, 'part', 'A', 0, 't', 't'), ('B', 'P', 'A', 'chapter', 'B', 0, 't', 't'), "
    "('C', 'P', 'B', 'scene', 'C', 0, 't', 't'), ('D', 'P', NULL, 'chapter', 'D', 1, 't', 't'), "
    "('QN', 'Q', NULL, 'chapter', 'QN', 0, 't', 't')",
    "INSERT INTO snapshot (id, node_id, content, word_count, created_at) VALUES "
    "('sB', 'B', '', 0, 't'), ('sC', 'C', '', 0, 't'), ('sD', 'D', '', 0, 't')",
    "INSERT INTO entity (id, project_id, kind, name, created_at, updated_at) VALUES "
    "('E1', 'P', 'character', 'Anne', 't', 't'), ('E2', 'P', 'faction', 'Les Gris', 't', 't')",
    "INSERT INTO relation (id, from_entity, to_entity, label, created_at) VALUES "
    "('r12', 'E1', 'E2', 'membre de', 't'), ('r21', 'E2', 'E1', 'protège', 't'), ('r22', 'E2', "
    "'E2', 'soi', 't')",
    "INSERT INTO mention (node_id, entity_id) VALUES ('C', 'E1'), ('C', 'E2'), ('D', 'E2')",
    "INSERT INTO event (id, project_id, title, sort_key, node_id, created_at) VALUES "
    "('v1', 'P', 'Bataille', 1, 'C', 't'), ('v2', 'P', 'Paix', 2, 'D', 't')",
    "INSERT INTO event_node (event_id, node_id) VALUES ('v1', 'C'), ('v1', 'D'), ('v2', 'D')",
    "INSERT INTO note (id, project_id, node_id, created_at, updated_at) VALUES "
    "('n1', 'P', 'C', 't', 't'), ('n2', 'P', 'D', 't', 't')",
    "INSERT INTO session (id, project_id, started_at) VALUES ('s', 'P', 't')",
    "INSERT INTO entity_tag (entity_id, tag) VALUES ('E1', 'héroïne'), ('E2', 'ville')",
    "INSERT INTO progress (project_id, day, words) VALUES ('P', '2024-03-01', 10)",
    "INSERT INTO chunk (id, project_id, node_id, position, text, vector) VALUES "
    "('kC', 'P', 'C', 0, 'x', 'AAAA'), ('kD', 'P', 'D', 0, 'y', 'AAAA')",
    "INSERT INTO node_index (node_id, hash, indexed_at) VALUES ('C', 'h', 't'), ('D', 'h', 't')",
    "INSERT INTO finding (id, project_id, kind, entity_id, node_id, excerpt, detail, created_at) "
    "VALUES "
    "('f1', 'P', 'contradiction', 'E1', 'C', 'e', 'd', 't'), ('f2', 'P', 'redite', NULL, 'D', 'e', "
    "'d', 't'), "
    "('f3', 'P', 'contradiction', 'E2', 'B', 'e', 'd', 't')",
};

// What is left, table by table, as one line each.
const std::pair<const char*, const char*> kStateQueries[] = {
    {"project", "SELECT id FROM project ORDER BY id"},
    {"node", "SELECT id FROM node ORDER BY id"},
    {"snapshot", "SELECT id FROM snapshot ORDER BY id"},
    {"entity", "SELECT id FROM entity ORDER BY id"},
    {"relation", "SELECT id FROM relation ORDER BY id"},
    {"mention", "SELECT node_id || '/' || entity_id FROM mention ORDER BY 1"},
    {"event", "SELECT id || ':' || ifnull(node_id, 'null') FROM event ORDER BY 1"},
    {"event_node", "SELECT event_id || '/' || node_id FROM event_node ORDER BY 1"},
    {"note", "SELECT id || ':' || ifnull(node_id, 'null') FROM note ORDER BY 1"},
    {"session", "SELECT id FROM session ORDER BY id"},
    {"entity_tag", "SELECT entity_id || '/' || tag FROM entity_tag ORDER BY 1"},
    {"progress", "SELECT project_id || '/' || day FROM progress ORDER BY 1"},
    {"chunk", "SELECT id FROM chunk ORDER BY id"},
    {"node_index", "SELECT node_id FROM node_index ORDER BY 1"},
    {"finding",
     "SELECT id || ':' || ifnull(entity_id, 'null') || ':' || ifnull(node_id, 'null') FROM finding "
     "ORDER BY 1"},
};

// Runs each query of kStateQueries and joins its rows with spaces, giving for example "E1/héroïne
// E2/ville" for entity_tag. An empty table still gets an entry, with an empty string, so two
// states can be compared as whole maps.
std::map<std::string, std::string> state(LoadedBridge& b) {
  std::map<std::string, std::string> out;
  for (const auto& [table, query] : kStateQueries) {
    std::string line;
    for (const auto& row : b.select(query)) {
      if (!line.empty()) line += ' ';
      // Takes the first and only column of the row as text, so a query added to the list must
      // return a single text value. This is why nullable columns go through ifnull: in SQL,
      // joining anything to NULL gives NULL, which is not a string.
      line += row.begin().value().get<std::string>();
    }
    out[table] = line;
  }
  return out;
}

TEST(DeleteRules, HoldAsTheSchemaStates) {
  // The state right after the manuscript is inserted, before any delete. A row added to
  // kManuscript must be added here too.
  const std::map<std::string, std::string> full = {
      {"project", "P Q"},
      {"node", "A B C D QN"},
      {"snapshot", "sB sC sD"},
      {"entity", "E1 E2"},
      {"relation", "r12 r21 r22"},
      {"mention", "C/E1 C/E2 D/E2"},
      {"event", "v1:C v2:D"},
      {"event_node", "v1/C v1/D v2/D"},
      {"note", "n1:C n2:D"},
      {"session", "s"},
      {"entity_tag", "E1/héroïne E2/ville"},
      {"progress", "P/2024-03-01"},
      {"chunk", "kC kD"},
      {"node_index", "C D"},
      {"finding", "f1:E1:C f2:null:D f3:E2:B"},
  };
  struct Case {
    const char* name;
    const char* statement;
    std::map<std::string, std::string> changed;  // tables that differ from the full state
  };
  // The two smaller deletes differ in what they do to findings. Removing node A takes B and C with
  // it, yet f1 and f3 stay with their node set to null; removing entry E1 deletes f1 outright.
  // Likewise event v1 survives the loss of scene C with a null node, and loses its link v1/C but
  // keeps v1/D. Relation r22 stays when E1 goes because both its ends are E2.
  const Case cases[] = {
      {"deleting a part takes its chapters and scenes, recursively, with what hangs on them",
       "DELETE FROM node WHERE id = 'A'",
       {{"node", "D QN"},
        {"snapshot", "sD"},
        {"mention", "D/E2"},
        {"event", "v1:null v2:D"},
        {"event_node", "v1/D v2/D"},
        {"note", "n1:null n2:D"},
        {"chunk", "kD"},
        {"node_index", "D"},
        {"finding", "f1:E1:null f2:null:D f3:E2:null"}}},
      {"deleting an entry takes its relations at both ends, mentions, tags and findings",
       "DELETE FROM entity WHERE id = 'E1'",
       {{"entity", "E2"},
        {"relation", "r22"},
        {"mention", "C/E2 D/E2"},
        {"entity_tag", "E2/ville"},
        {"finding", "f2:null:D f3:E2:B"}}},
      {"deleting a manuscript takes everything of it and nothing else",
       "DELETE FROM project WHERE id = 'P'",
       {{"project", "Q"},
        {"node", "QN"},
        {"snapshot", ""},
        {"entity", ""},
        {"relation", ""},
        {"mention", ""},
        {"event", ""},
        {"event_node", ""},
        {"note", ""},
        {"session", ""},
        {"entity_tag", ""},
        {"progress", ""},
        {"chunk", ""},
        {"node_index", ""},
        {"finding", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case, since each delete needs the full manuscript to start from.
    LoadedBridge b;
    for (const char* sql : kManuscript) b.exec(sql);
    // Makes sure the starting point is right, so that a difference after the delete can only come
    // from the delete.
    ASSERT_EQ(state(b), full);
    auto done = b.bridge.execute(kDb, c.statement, Json::array());
    ASSERT_TRUE(done.has_value()) << done.error();
    // SQLite counts only the rows that the statement itself deletes, not those removed by foreign
    // key actions. Even deleting the whole manuscript therefore answers 1.
    EXPECT_EQ(done->rows_affected, 1u);
    // Starts from the full state and overwrites only the tables named by the case, so a table that
    // should not have been touched is compared as well.
    auto expected = full;
    for (const auto& [table, line] : c.changed) expected[table] = line;
    EXPECT_EQ(state(b), expected);
  }
}

// Enforcement is a setting of each connection, not of the database: every connection the
// pool hands out must have it, not only the one that ran the migrations.
TEST(DeleteRules, HoldOnEveryConnectionOfThePool) {
  LoadedBridge b;
  for (const char* sql : kManuscript) b.exec(sql);
  auto pool = b.bridge.pool(kDb);
  std::vector<PooledConnection> held;
  // All ten are kept at the same time. If each were given back before the next was acquired, the
  // pool could hand out the same connection ten times and the others would go unchecked.
  for (int i = 0; i < 10; ++i) {
    auto conn = pool->acquire();
    ASSERT_TRUE(conn.has_value()) << conn.error();
    held.push_back(std::move(*conn));
  }
  // Confirms that the ten are distinct connections, all open in the pool.
  ASSERT_EQ(pool->size(), 10u);
  for (std::size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(i);
    sqlite3* db = held[i]->handle();
    int fk = -1;
    // A value of -1 asks SQLite to report the setting without changing it. Starting fk at -1 means
    // that a call which wrote nothing would fail the check below.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &fk);
    EXPECT_EQ(fk, 1);
    // The changes are made inside a transaction and rolled back at the end of the turn, so each
    // connection finds the same manuscript. The rollback also gives up the write lock, which the
    // next connection needs.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    // The failed insert undoes only itself and leaves the transaction open for the DELETE that
    // follows. Getting the extended code back, and not the plain SQLITE_CONSTRAINT, also requires
    // extended result codes to be on for this connection.
    EXPECT_EQ(sqlite3_exec(db,
                           "INSERT INTO snapshot (id, node_id, content, word_count, created_at) "
                           "VALUES ('orphan', 'absent', '', 0, 't')",
                           nullptr, nullptr, nullptr),
              SQLITE_CONSTRAINT_FOREIGNKEY);
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM node WHERE id = 'A'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT (SELECT count(*) FROM node) || ',' || (SELECT node_id IS "
                                 "NULL FROM note WHERE id = 'n1')",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // Of the five nodes, A, B and C are gone and D and QN remain, hence 2; the 1 says that note n1
    // lost its node. The text belongs to the statement, so it must be read before the finalize.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "2,1");
    sqlite3_finalize(stmt);
    ASSERT_EQ(sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  }
}

TEST(Bridge, CloseEndsThePoolAndLeavesNoWriteAheadLog) {
  LoadedBridge b;
  b.exec("INSERT INTO project (id, title, created_at, updated_at) VALUES ('p', 'x', 't', 't')");
  // Checks the premise: a write has left a log beside the database. Without it, the file's absence
  // after the close would prove nothing.
  EXPECT_TRUE(std::filesystem::exists(b.dir.path() / "ardel.db-wal"));
  EXPECT_TRUE(b.bridge.close(kDb));
  // SQLite copies the log into the database and deletes both side files when the last connection
  // closes cleanly. A connection left open by close would show up here as a remaining file.
  EXPECT_FALSE(std::filesystem::exists(b.dir.path() / "ardel.db-wal"));
  EXPECT_FALSE(std::filesystem::exists(b.dir.path() / "ardel.db-shm"));
  auto after = b.bridge.execute(kDb, "SELECT 1", Json::array());
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), "database sqlite:ardel.db not loaded");
  // The name is no longer loaded, so closing it again answers false. Without a name, the next call
  // answers true even though nothing is loaded.
  EXPECT_FALSE(b.bridge.close(kDb));
  EXPECT_TRUE(b.bridge.close(std::nullopt));

  // The data went into the file itself.
  Raw raw(b.file());
  // Read from the file outside the bridge, after the log has gone, so the row can only come from
  // the database itself.
  EXPECT_EQ(raw.scalar("SELECT title FROM project"), "x");

  // The page may load again; after close_all (the application exits) nothing loads.
  ASSERT_TRUE(b.bridge.load(b.dir.path(), kDb).has_value());
  // Unlike close, this is final: the load just above worked after a close, while the one below
  // must be refused.
  b.bridge.close_all();
  auto refused = b.bridge.load(b.dir.path(), kDb);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the database bridge is closed");
}

// A statement that never ends, as any page could send one: neither the exit (every pool
// closed) nor a second load of the same database may wait for it for ever.
TEST(Bridge, AStatementThatNeverEndsHoldsNeitherTheExitNorASecondLoad) {
  // The recursion has no limit and count(*) gives its row only once all input is read, so the
  // statement never returns a first row. It stays inside a single step, and only an interruption
  // can end it.
  constexpr const char* kEndless =
      "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM r) SELECT count(*) AS n FROM r";
  struct Case {
    const char* name;
    // The action that must not hang. It receives the bridge and the folder as arguments and so
    // captures nothing from the test.
    std::function<void(Bridge&, const std::filesystem::path&)> close;
    bool loaded_after;
  };
  const Case cases[] = {
      {"exit", [](Bridge& b, const std::filesystem::path&) { b.close_all(); }, false},
      {"second load",
       [](Bridge& b, const std::filesystem::path& dir) {
         auto again = b.load(dir, kDb);
         EXPECT_TRUE(again.has_value()) << again.error();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared with the threads, and let go of only once they are done: a bridge that hangs
    // fails the test instead of hanging it.
    auto b = std::make_shared<LoadedBridge>();
    // Taken before the close and kept, because after a second load the bridge may hand out another
    // pool for the same name. The checks further down concern this one.
    auto first_pool = b->bridge.pool(kDb);
    ASSERT_NE(first_pool, nullptr);
    auto answer = std::make_shared<std::promise<std::expected<Json, std::string>>>();
    auto answered = answer->get_future();
    // Detached, since joining a thread that is stuck would block the test too. The lambda holds
    // its own copies of both shared pointers, so the bridge and the promise remain valid even if
    // the test has already returned.
    std::thread([b, answer] { answer->set_value(b->bridge.select(kDb, kEndless, Json::array())); }).detach();
    // Waits up to 2000 times 5 ms, ten seconds, for the statement to take its connection. Closing
    // any earlier could find an idle pool and pass without interrupting anything.
    for (int i = 0; i < 2000 && first_pool->in_use() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(first_pool->in_use(), 1u) << "the statement never started";

    auto closed = std::make_shared<std::promise<void>>();
    auto closing = closed->get_future();
    const auto dir = b->dir.path();
    // close and dir are copied for the same reason as the shared pointers: the table of cases and
    // the local path disappear when the test ends, and a hung thread would still be using them.
    std::thread([b, closed, close = c.close, dir] {
      close(b->bridge, dir);
      closed->set_value();
    }).detach();
    // The wait is bounded, so a close that hangs becomes a failure after a minute. The caller of
    // select must then get its answer as well, which the next assertion checks separately.
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the close waited for the endless statement";
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto rows = answered.get();
    ASSERT_FALSE(rows.has_value());
    // SQLite's own word for a statement that was stopped from outside. It shows that the query was
    // cut short, and did not fail for some other reason.
    EXPECT_NE(rows.error().find("interrupted"), std::string::npos) << rows.error();
    // The interrupted connection was closed too, not put back for later use.
    EXPECT_EQ(first_pool->size(), 0u);
    // The database is whole and, after a second load, in use again.
    if (c.loaded_after) {
      // Runs a query through the bridge again, which now goes to the newly loaded database. After
      // the exit case nothing is loaded, so this is skipped there.
      auto n = b->bridge.select(kDb, "SELECT count(*) AS n FROM project", Json::array());
      ASSERT_TRUE(n.has_value()) << n.error();
    }
    // Opened directly on the file, because the bridge refuses this sort of access and in the exit
    // case is closed. The interruption must not have damaged the database.
    Raw raw(b->file());
    EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
  }
}

// The page's statements do only what the page needs, should script other than ours ever
// reach the page: nothing copies the database elsewhere, breaks its schema, or leaves a
// setting behind on a pooled connection for later calls.
TEST(Bridge, RefusesWhatThePageNeverDoesAndStaysAsItWas) {
  LoadedBridge b;
  // One known row, read again at the end to show that the attempts left the data as it was.
  b.exec("INSERT INTO project (id, title, created_at, updated_at) VALUES ('p', 'Roman', 't', 't')");
  const auto copy = b.dir.path() / "copie.db";
  const auto other = b.dir.path() / "autre.db";
  struct Attempt {
    std::string sql;
    std::string refused;  // what the text names
  };
  const std::vector<Attempt> attempts = {
      {"VACUUM INTO '" + copy.string() + "'", "ATTACH (and VACUUM, which attaches its target)"},
      {"VACUUM", "ATTACH (and VACUUM, which attaches its target)"},
      {"ATTACH DATABASE '" + other.string() + "' AS autre", "ATTACH (and VACUUM, which attaches its target)"},
      {"DETACH DATABASE temp", "DETACH"},
      {"PRAGMA writable_schema = ON", "PRAGMA writable_schema = ON"},
      {"PRAGMA foreign_keys = OFF", "PRAGMA foreign_keys = OFF"},
      {"PRAGMA query_only = 1", "PRAGMA query_only = 1"},
      {"PRAGMA journal_mode = DELETE", "PRAGMA journal_mode = DELETE"},
      {"PRAGMA busy_timeout = 0", "PRAGMA busy_timeout = 0"},
      {"PRAGMA user_version = 7", "PRAGMA user_version = 7"},
      {"PRAGMA schema_version", "PRAGMA schema_version"},
      {"SELECT * FROM pragma_table_info('node')", "PRAGMA table_info = node"},
  };
  // The refusal's text, through execute or select; "accepted" when there is none.
  auto refusal = [&](const std::string& sql, bool select) -> std::string {
    if (select) {
      auto rows = b.bridge.select(kDb, sql, Json::array());
      // "accepted" can never equal the expected message, so a statement that gets through fails
      // the comparison below without a separate check.
      return rows ? "accepted" : rows.error();
    }
    auto done = b.bridge.execute(kDb, sql, Json::array());
    return done ? "accepted" : done.error();
  };
  // Each attempt, several times over, so that it reaches more than one pooled connection.
  for (int round = 0; round < 3; ++round) {
    for (const auto& a : attempts) {
      SCOPED_TRACE(a.sql);
      // Both entry points are tried, since the page can send any SQL to either one. With twelve
      // attempts and three rounds, that makes 72 calls.
      for (bool select : {false, true}) {
        // The whole message is compared, not a part of it. 23 is SQLITE_AUTH, the code SQLite
        // gives when an authorizer denies a statement.
        EXPECT_EQ(refusal(a.sql, select), "error returned from database: (code: 23) not authorized: " + a.refused +
                                              " is not allowed through the database bridge");
      }
    }
  }
  // An error text alone would not prove that nothing was written, so the two target paths are
  // checked on disk as well.
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(std::filesystem::exists(other));

  // The reads the page and the bridge make still answer, and every connection is as the
  // bridge set it: foreign keys on, not read-only, the file in WAL mode, the schema whole.
  EXPECT_EQ(b.select("PRAGMA journal_mode"), Json::parse(R"([{"journal_mode":"wal"}])"));
  auto pool = b.bridge.pool(kDb);
  ASSERT_NE(pool, nullptr);
  std::vector<PooledConnection> held;
  // Takes as many connections as the default options allow and holds them together, so a setting
  // changed on any one of them cannot be missed.
  for (std::size_t i = 0; i < PoolOptions{}.max_connections; ++i) {
    auto conn = pool->acquire();
    ASSERT_TRUE(conn.has_value()) << conn.error();
    held.push_back(std::move(*conn));
  }
  // A setting as the connection holds it, read past the bridge's limits.
  auto setting = [](Connection& conn, const char* pragma) {
    conn.set_trusted(true);
    // Stays in place if the statement cannot be prepared or gives no row, and then matches none of
    // the expected values.
    std::string value = "<error>";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn.handle(), pragma, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      // Copies the text into a string, because SQLite frees its own buffer when the statement is
      // finalized.
      value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    // Also reached when the prepare failed: finalizing a null statement does nothing.
    sqlite3_finalize(stmt);
    conn.set_trusted(false);
    return value;
  };
  for (auto& conn : held) {
    // These are the settings that the attempts tried to change. Had one gone through, the value
    // here would differ: foreign_keys would read 0, query_only 1, or busy_timeout 0 instead of
    // 5000 milliseconds.
    EXPECT_EQ(setting(*conn, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(setting(*conn, "PRAGMA query_only"), "0");
    EXPECT_EQ(setting(*conn, "PRAGMA writable_schema"), "0");
    EXPECT_EQ(setting(*conn, "PRAGMA busy_timeout"), "5000");
    int defensive = 0;
    // As with the foreign key setting, -1 only reads the state. The variable starts at 0, so a
    // call that wrote nothing fails the check.
    sqlite3_db_config(conn->handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    EXPECT_EQ(defensive, 1);
  }
  // Gives the connections back. The pool is at its maximum here, and the calls below go through
  // the bridge and need a free one.
  held.clear();
  // Shows foreign keys being enforced through the bridge itself, beyond the setting read above.
  EXPECT_NE(b.error_of("INSERT INTO node (id, project_id, kind, title, position, created_at, updated_at) "
                       "VALUES ('n', 'absent', 'chapter', 'x', 0, 't', 't')")
                .find("FOREIGN KEY constraint failed"),
            std::string::npos);
  EXPECT_EQ(b.select("SELECT title FROM project"), Json::parse(R"([{"title":"Roman"}])"));
  // The bridge's own table is still readable and its six migrations are still marked as
  // successful. A new migration changes this number.
  EXPECT_EQ(b.select("SELECT count(*) AS n FROM _migrations WHERE success"), Json::parse(R"([{"n":6}])"));
}

}  // namespace
}  // namespace ardel::shell::sql
