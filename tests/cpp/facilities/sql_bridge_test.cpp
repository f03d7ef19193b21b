/*
 * Runs SqlConnections against a real SQLite file and checks the JSON rows it answers and the
 * SqlError messages it throws. The fixture builds a fresh database for each test, and the tests
 * then load it by its "sqlite:" name before selecting from it, since a select on a name that isn't
 * loaded is an error. Refusals are read through message_of, which turns a thrown SqlError into
 * text. What a refused statement left behind is checked through a separate connection or by
 * reading again through the same one.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "platform/plugins/sql_bridge.h"

using namespace md::facilities;
namespace fs = std::filesystem;

namespace {

class SqlBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests apart when several processes run at once, as in
    // md_sql_1234_ErrorsComeBackAsMessages.
    dir_ = fs::temp_directory_path() / ("md_sql_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an interrupted run under the same name would still hold lib.db, and CREATE
    // TABLE would then fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "lib.db").c_str(), &db), SQLITE_OK);
    // The rows cover the cases the conversions must handle: a blob that starts with a zero byte, a
    // quote inside a title, a whole-number REAL and NULLs in several columns. Tests below rely on
    // there being exactly three rows, and the fts4 table serves the full-text query.
    const char* sql =
        "CREATE TABLE tracks(id INTEGER PRIMARY KEY, title TEXT, rating REAL, art BLOB, note TEXT);"
        "INSERT INTO tracks VALUES(1, 'Alpha', 4.5, x'00ff10', NULL);"
        "INSERT INTO tracks VALUES(2, 'Beta''s', 3.0, NULL, 'x');"
        "INSERT INTO tracks VALUES(3, 'Gamma', NULL, NULL, NULL);"
        "CREATE VIRTUAL TABLE lyrics USING fts4(body);"
        "INSERT INTO lyrics VALUES('all through the night we sang');";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  // Runs after the test body has ended, so the SqlConnections local to that body is already
  // destroyed when the folder goes.
  void TearDown() override { fs::remove_all(dir_); }

  std::string conn() const { return "sqlite:" + (dir_ / "lib.db").string(); }
  // Opens its own connection instead of asking the bridge, so it reports what the file holds
  // whatever the code under test believes.
  long count_rows() const {
    sqlite3* db = nullptr;
    sqlite3_open((dir_ / "lib.db").c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM tracks", -1, &s, nullptr);
    sqlite3_step(s);
    long n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
  }

  fs::path dir_;
};

// Catches SqlError only; another exception type escapes and fails the test. The fallback text
// contains none of the messages looked for, so a call that wrongly succeeds can't pass as a
// refusal.
std::string message_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const SqlError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST_F(SqlBridge, SelectAnswersRowsAsObjectsInColumnOrder) {
  SqlConnections sql(dir_.string());
  EXPECT_EQ(sql.load(conn()), conn());
  auto rows = sql.select(conn(), "SELECT id, title, rating, art, note FROM tracks ORDER BY id", nullptr);
  // The text comparison also fixes key order and number form. The blob x'00ff10' becomes the byte
  // list [0,255,16], and the REAL 3.0 keeps its fraction instead of turning into 3.
  EXPECT_EQ(rows.dump(),
            R"([{"id":1,"title":"Alpha","rating":4.5,"art":[0,255,16],"note":null},)"
            R"({"id":2,"title":"Beta's","rating":3.0,"art":null,"note":"x"},)"
            R"({"id":3,"title":"Gamma","rating":null,"art":null,"note":null}])");
}

TEST_F(SqlBridge, ParametersAreBoundNotSpliced) {
  SqlConnections sql(dir_.string());
  sql.load(conn());
  auto one = sql.select(conn(), "SELECT title FROM tracks WHERE id = $1", nlohmann::json::array({2}));
  EXPECT_EQ(one.dump(), R"([{"title":"Beta's"}])");
  // A value that would change the statement if pasted into it matches nothing.
  auto none = sql.select(conn(), "SELECT id FROM tracks WHERE title = ?",
                         nlohmann::json::array({"x' OR '1'='1"}));
  // Pasted between quotes, the value would give title = 'x' OR '1'='1', which is true for all
  // three rows; bound, it is just an unusual title.
  EXPECT_TRUE(none.empty());
  auto typed = sql.select(conn(), "SELECT ?1 AS a, ?2 AS b, ?3 AS c, ?4 AS d",
                          nlohmann::json::parse(R"([null, true, 2.5, {"k":[1]}])"));
  // Shows how each JSON type is bound: null as NULL, true as the integer 1, 2.5 as a real, and an
  // object as its JSON text.
  EXPECT_EQ(typed.dump(), R"([{"a":null,"b":1,"c":2.5,"d":"{\"k\":[1]}"}])");
  // Invalid UTF-8 stored in the file comes back without breaking the answer.
  auto odd = sql.select(conn(), "SELECT CAST(x'61ff62' AS TEXT) AS t", nullptr);
  // The byte ff can't occur in UTF-8, and a plain dump() would throw on it, so the replace handler
  // writes U+FFFD (EF BF BD) in its place. The literal is split before b because \xBD followed by
  // b would be read as one longer hex escape.
  EXPECT_EQ(odd.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), "[{\"t\":\"a\xEF\xBF\xBD" "b\"}]");
}

TEST_F(SqlBridge, WritingStatementsAreRefusedAndChangeNothing) {
  SqlConnections sql(dir_.string());
  sql.load(conn());
  // Judging by the first word would not be enough: one entry starts with blanks in lower case, and
  // the last starts with WITH, as a read may, but ends in a DELETE.
  const char* writes[] = {
      "INSERT INTO tracks(title) VALUES('x')",
      "UPDATE tracks SET title = 'x'",
      "DELETE FROM tracks",
      "DROP TABLE tracks",
      "CREATE TABLE t2(a)",
      "  delete from tracks -- trailing comment",
      "WITH x AS (SELECT 1) DELETE FROM tracks",
  };
  for (const char* q : writes) {
    SCOPED_TRACE(q);
    EXPECT_NE(message_of([&] { sql.select(conn(), q, nullptr); }).find("read-only"), std::string::npos);
  }
  // A read followed by a write is refused whole, not run in part.
  EXPECT_NE(message_of([&] { sql.select(conn(), "SELECT 1; DELETE FROM tracks", nullptr); }).find("one statement"),
            std::string::npos);
  // Checked once after all the attempts: DELETE, DROP or INSERT getting through would change the
  // count or lose the table.
  EXPECT_EQ(count_rows(), 3);
  // Trailing blanks, semicolons and comments are not a second statement.
  EXPECT_EQ(sql.select(conn(), "SELECT 1 AS one; -- done\n /* end */ ;", nullptr).dump(), R"([{"one":1}])");
}

TEST_F(SqlBridge, StatementsReachingBeyondTheMainDatabaseAreRefused) {
  SqlConnections sql(dir_.string());
  sql.load(conn());
  const std::pair<const char*, const char*> refused[] = {
      {"ATTACH DATABASE 'other.db' AS other", "statement refused: select may not ATTACH a database"},
      {"DETACH DATABASE main", "statement refused: select may not DETACH a database"},
      {"SELECT fts3_tokenizer('simple')", "statement refused: select may not call the function fts3_tokenizer"},
      {"SELECT fts3_tokenizer('simple', x'0100000000000000')",
       "statement refused: select may not call the function fts3_tokenizer"},
      {"SELECT FTS3_TOKENIZER('porter')", "statement refused: select may not call the function fts3_tokenizer"},
      {"SELECT load_extension('/tmp/evil.so')", "statement refused: select may not call the function load_extension"},
      {"SELECT sqlite_compileoption_get(0)",
       "statement refused: select may not call the function sqlite_compileoption_get"},
      {"PRAGMA user_version = 7", "statement refused: select may not run PRAGMA user_version with a value"},
      {"PRAGMA writable_schema = 1", "statement refused: select may not run PRAGMA writable_schema with a value"},
      {"PRAGMA journal_mode = DELETE", "statement refused: select may not run PRAGMA journal_mode with a value"},
      {"PRAGMA database_list", "statement refused: select may not run PRAGMA database_list"},
      {"PRAGMA temp_store_directory", "statement refused: select may not run PRAGMA temp_store_directory"},
      {"SELECT * FROM temp.sqlite_master", "statement refused: select reads only the main database, not temp"},
      {"SELECT 1; SELECT fts3_tokenizer('simple')", "select runs one statement at a time"},
      {"SELECT 1 AS a; ATTACH DATABASE 'x.db' AS x", "select runs one statement at a time"},
      {"UPDATE sqlite_master SET sql = ''", "error preparing statement: table sqlite_master may not be modified"},
      {"SELECT count(*) FROM temp.sqlite_master AS m JOIN temp.sqlite_master AS n ON m.name = n.name",
       "statement refused: select reads only the main database, not temp"},
  };
  for (const auto& [q, message] : refused) EXPECT_EQ(message_of([&] { sql.select(conn(), q, nullptr); }), message) << q;
  // The table-valued form of a path-revealing PRAGMA is refused too.
  const std::string listed = message_of([&] { sql.select(conn(), "SELECT file FROM pragma_database_list", nullptr); });
  // rfind with start position 0 tests for a prefix only, so the rest of the wording may vary here.
  EXPECT_EQ(listed.rfind("statement refused: ", 0), 0u) << listed;
  EXPECT_FALSE(fs::exists(dir_ / "other.db"));

  // Ordinary reads still work, full-text queries included, after the refusals above.
  const std::pair<const char*, const char*> work[] = {
      {"SELECT snippet(lyrics) AS s FROM lyrics WHERE lyrics MATCH 'night'",
       R"([{"s":"all through the <b>night</b> we sang"}])"},
      {"SELECT count(*) AS n, group_concat(upper(title), '|') AS t FROM tracks WHERE title LIKE '%a%'",
       R"([{"n":3,"t":"ALPHA|BETA'S|GAMMA"}])"},
      {"SELECT json_object('id', id) AS j FROM tracks WHERE rating > 4", R"([{"j":"{\"id\":1}"}])"},
      {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3) SELECT sum(x) AS s FROM c",
       R"([{"s":6}])"},
      {"SELECT strftime('%Y', '2024-05-06') AS y, coalesce(note, 'none') AS n FROM tracks WHERE id = 3",
       R"([{"y":"2024","n":"none"}])"},
      {"SELECT r FROM (SELECT id, row_number() OVER (ORDER BY id DESC) AS r FROM tracks) WHERE id = 1",
       R"([{"r":3}])"},
      {"PRAGMA user_version", R"([{"user_version":0}])"},
      {"SELECT name FROM sqlite_schema WHERE name = 'tracks'", R"([{"name":"tracks"}])"},
      {"SELECT count(*) AS n FROM tracks", R"([{"n":3}])"},
      {"SELECT sum(value) AS s FROM json_each('[1,2,3]')", R"([{"s":6}])"},
  };
  for (const auto& [q, rows] : work) EXPECT_EQ(sql.select(conn(), q, nullptr).dump(), rows) << q;
  // One row for each of the five columns of tracks. The argument names a table here, so it is
  // accepted although a value given to user_version is refused.
  EXPECT_EQ(sql.select(conn(), "PRAGMA table_info(tracks)", nullptr).size(), 5u);
}

TEST_F(SqlBridge, ErrorsComeBackAsMessages) {
  SqlConnections sql(dir_.string());
  sql.load(conn());
  // Each call is stored as a closure over the local sql and run later, inside message_of, so that
  // one throwing call doesn't stop the rest. Passing nullptr counts as zero parameters, while an
  // object is rejected for its type even when empty.
  struct Case {
    std::function<void()> call;
    const char* part;
  } cases[] = {
      {[&] { sql.select("sqlite:other.db", "SELECT 1", nullptr); }, "not loaded"},
      {[&] { sql.select(conn(), "SELEC 1", nullptr); }, "error preparing statement"},
      {[&] { sql.select(conn(), "", nullptr); }, "no statement"},
      {[&] { sql.select(conn(), "SELECT ?", nullptr); }, "takes 1 parameter(s), 0 given"},
      {[&] { sql.select(conn(), "SELECT 1", nlohmann::json::array({1})); }, "takes 0 parameter(s), 1 given"},
      {[&] { sql.select(conn(), "SELECT ?", nlohmann::json::object()); }, "must be a list"},
      {[&] { sql.load("postgres://x"); }, "must begin with \"sqlite:\""},
      {[&] { sql.load("sqlite:"); }, "names no database file"},
      {[&] { sql.load("sqlite:missing.db"); }, "error opening database"},
  };
  for (auto& c : cases) EXPECT_NE(message_of(c.call).find(c.part), std::string::npos) << message_of(c.call);
  // Loading a missing file creates nothing.
  EXPECT_FALSE(fs::exists(dir_ / "missing.db"));
}

TEST_F(SqlBridge, FileThatIsNoDatabaseFailsAtLoad) {
  // The temporary stream closes at the end of this statement, so the text is on disk before load
  // looks at it. SQLite doesn't read a file's content merely on opening it, so failing at load
  // requires load to go further than a bare open.
  std::ofstream(dir_ / "junk.db") << "this is not a database file, just some text that is long enough";
  SqlConnections sql(dir_.string());
  EXPECT_NE(message_of([&] { sql.load("sqlite:junk.db"); }).find("error opening database"), std::string::npos);
}

TEST_F(SqlBridge, RelativePathsResolveUnderTheBaseFolderAndCloseEnds) {
  SqlConnections sql(dir_.string());
  // Resolving comes before any load, so it must not depend on an open connection. A relative name
  // is joined to the folder given to the constructor, not to the working directory.
  EXPECT_EQ(sql.resolve_path("sqlite:lib.db"), (dir_ / "lib.db").string());
  sql.load("sqlite:lib.db");
  EXPECT_EQ(sql.select("sqlite:lib.db", "SELECT count(*) AS n FROM tracks", nullptr).dump(), R"([{"n":3}])");
  EXPECT_TRUE(sql.close("sqlite:lib.db"));
  // The second close finds nothing under that name and answers false instead of throwing; a select
  // after it fails as if the database had never been loaded.
  EXPECT_FALSE(sql.close("sqlite:lib.db"));
  EXPECT_NE(message_of([&] { sql.select("sqlite:lib.db", "SELECT 1", nullptr); }).find("not loaded"),
            std::string::npos);
}

}  // namespace
