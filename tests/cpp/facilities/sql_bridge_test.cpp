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
    dir_ = fs::temp_directory_path() / ("md_sql_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "lib.db").c_str(), &db), SQLITE_OK);
    const char* sql =
        "CREATE TABLE tracks(id INTEGER PRIMARY KEY, title TEXT, rating REAL, art BLOB, note TEXT);"
        "INSERT INTO tracks VALUES(1, 'Alpha', 4.5, x'00ff10', NULL);"
        "INSERT INTO tracks VALUES(2, 'Beta''s', 3.0, NULL, 'x');"
        "INSERT INTO tracks VALUES(3, 'Gamma', NULL, NULL, NULL);";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string conn() const { return "sqlite:" + (dir_ / "lib.db").string(); }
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
  EXPECT_TRUE(none.empty());
  auto typed = sql.select(conn(), "SELECT ?1 AS a, ?2 AS b, ?3 AS c, ?4 AS d",
                          nlohmann::json::parse(R"([null, true, 2.5, {"k":[1]}])"));
  EXPECT_EQ(typed.dump(), R"([{"a":null,"b":1,"c":2.5,"d":"{\"k\":[1]}"}])");
  // Invalid UTF-8 stored in the file comes back without breaking the answer.
  auto odd = sql.select(conn(), "SELECT CAST(x'61ff62' AS TEXT) AS t", nullptr);
  EXPECT_EQ(odd.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), "[{\"t\":\"a\xEF\xBF\xBD" "b\"}]");
}

TEST_F(SqlBridge, WritingStatementsAreRefusedAndChangeNothing) {
  SqlConnections sql(dir_.string());
  sql.load(conn());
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
  EXPECT_EQ(count_rows(), 3);
  // Trailing blanks, semicolons and comments are not a second statement.
  EXPECT_EQ(sql.select(conn(), "SELECT 1 AS one; -- done\n /* end */ ;", nullptr).dump(), R"([{"one":1}])");
}

TEST_F(SqlBridge, ErrorsComeBackAsMessages) {
  SqlConnections sql(dir_.string());
  sql.load(conn());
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
  std::ofstream(dir_ / "junk.db") << "this is not a database file, just some text that is long enough";
  SqlConnections sql(dir_.string());
  EXPECT_NE(message_of([&] { sql.load("sqlite:junk.db"); }).find("error opening database"), std::string::npos);
}

TEST_F(SqlBridge, RelativePathsResolveUnderTheBaseFolderAndCloseEnds) {
  SqlConnections sql(dir_.string());
  EXPECT_EQ(sql.resolve_path("sqlite:lib.db"), (dir_ / "lib.db").string());
  sql.load("sqlite:lib.db");
  EXPECT_EQ(sql.select("sqlite:lib.db", "SELECT count(*) AS n FROM tracks", nullptr).dump(), R"([{"n":3}])");
  EXPECT_TRUE(sql.close("sqlite:lib.db"));
  EXPECT_FALSE(sql.close("sqlite:lib.db"));
  EXPECT_NE(message_of([&] { sql.select("sqlite:lib.db", "SELECT 1", nullptr); }).find("not loaded"),
            std::string::npos);
}

}  // namespace
