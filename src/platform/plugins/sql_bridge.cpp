#include "platform/plugins/sql_bridge.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <strings.h>

namespace md::facilities {

void SqliteCloser::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

namespace {

struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using SqliteStmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

constexpr std::string_view kPrefix = "sqlite:";

bool only_space_or_comments(const char* tail) {
  // What follows the first statement must be nothing but blanks, semicolons and comments;
  // anything else is a second statement that would silently be left unrun.
  std::string_view s(tail);
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.front());
    if (std::isspace(c) || c == ';') {
      s.remove_prefix(1);
    } else if (s.starts_with("--")) {
      auto nl = s.find('\n');
      s = nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
    } else if (s.starts_with("/*")) {
      auto end = s.find("*/", 2);
      if (end == std::string_view::npos) return true;
      s.remove_prefix(end + 2);
    } else {
      return false;
    }
  }
  return true;
}

void bind_value(sqlite3_stmt* stmt, int index, const nlohmann::json& v) {
  int rc;
  if (v.is_null()) {
    rc = sqlite3_bind_null(stmt, index);
  } else if (v.is_boolean()) {
    rc = sqlite3_bind_int64(stmt, index, v.get<bool>() ? 1 : 0);
  } else if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    rc = u > static_cast<std::uint64_t>(INT64_MAX) ? sqlite3_bind_double(stmt, index, static_cast<double>(u))
                                                   : sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(u));
  } else if (v.is_number_integer()) {
    rc = sqlite3_bind_int64(stmt, index, v.get<std::int64_t>());
  } else if (v.is_number_float()) {
    rc = sqlite3_bind_double(stmt, index, v.get<double>());
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    // Arrays and objects travel as their JSON text.
    std::string s = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) throw SqlError("error binding parameter " + std::to_string(index) + ": " + sqlite3_errstr(rc));
}

nlohmann::ordered_json column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, i);
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      nlohmann::ordered_json bytes = nlohmann::ordered_json::array();
      for (int k = 0; k < n; ++k) bytes.push_back(p[k]);
      return bytes;
    }
    default:
      return nullptr;
  }
}


// Functions a statement may call: SQLite's built-in scalar, aggregate, window, date, math
// and JSON functions, and the full-text search helpers. Anything else (fts3_tokenizer,
// which hands out and replaces a tokenizer's function pointers; load_extension; the
// functions that reveal the library's build) is refused.
constexpr std::string_view kAllowedFunctions[] = {
    "abs", "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "avg", "bm25", "ceil", "ceiling",
    "char", "coalesce", "cos", "cosh", "count", "cume_dist", "current_date", "current_time",
    "current_timestamp", "date", "datetime", "degrees", "dense_rank", "exp", "first_value", "floor",
    "format", "glob", "group_concat", "hex", "highlight", "ifnull", "iif", "instr", "json", "json_array",
    "json_array_length", "json_extract", "json_group_array", "json_group_object", "json_insert",
    "json_object", "json_patch", "json_quote", "json_remove", "json_replace", "json_set", "json_type",
    "json_valid", "julianday", "lag", "last_value", "lead", "length", "like", "likelihood", "likely", "ln",
    "log", "log10", "log2", "lower", "ltrim", "match", "matchinfo", "max", "min", "mod", "nth_value",
    "ntile", "nullif", "offsets", "percent_rank", "pi", "pow", "power", "printf", "quote", "radians",
    "random", "randomblob", "rank", "replace", "round", "row_number", "rtrim", "sign", "sin", "sinh",
    "snippet", "sqrt", "strftime", "substr", "substring", "sum", "tan", "tanh", "time", "total", "trim",
    "trunc", "typeof", "unicode", "unixepoch", "unlikely", "upper", "zeroblob",
};

// PRAGMAs that only read the schema or a header value: none writes (a value given to
// them is refused) and none reveals a file path.
constexpr std::string_view kSchemaPragmas[] = {"foreign_key_list", "index_info", "index_list",
                                               "index_xinfo",      "table_info", "table_xinfo"};
constexpr std::string_view kValuePragmas[] = {"application_id", "encoding",       "freelist_count", "page_count",
                                              "page_size",      "schema_version", "user_version"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], const char* name) {
  if (!name) return false;
  return std::any_of(std::begin(list), std::end(list), [&](std::string_view l) {
    return l.size() == std::strlen(name) && ::strncasecmp(l.data(), name, l.size()) == 0;
  });
}

std::string text_or(const char* s, const char* fallback) { return s ? std::string(s) : std::string(fallback); }

}  // namespace

struct SqlConnections::Connection {
  std::mutex mu;
  SqliteDb db;
  std::string refusal;  // why the authorizer refused the statement being prepared
};

namespace {

int refuse(SqlConnections::Connection* c, std::string why) {
  if (c->refusal.empty()) c->refusal = std::move(why);  // the first reason is the one told
  return SQLITE_DENY;
}

// The statement may read the main database and nothing else.
int authorize(void* user, int action, const char* a3, const char* a4, const char* db_name, const char*) {
  auto* c = static_cast<SqlConnections::Connection*>(user);
  const bool main_db = db_name != nullptr && std::strcmp(db_name, "main") == 0;
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_READ:
      // A count of rows reads no column and names no database.
      if (main_db || (db_name == nullptr && a4 != nullptr && *a4 == '\0')) return SQLITE_OK;
      return refuse(c, "select reads only the main database, not " + text_or(db_name, "another one"));
    case SQLITE_UPDATE:
      // A virtual table (full-text search, json_each) declares its columns through a
      // parse that asks for this when its module connects; the statement being prepared
      // is no write (an UPDATE of the schema itself is refused as writing below).
      if (main_db && a3 != nullptr && std::strcmp(a3, "sqlite_master") == 0) return SQLITE_OK;
      return refuse(c, "select runs only read-only statements on the main database");
    case SQLITE_FUNCTION:
      if (listed(kAllowedFunctions, a4)) return SQLITE_OK;
      return refuse(c, "select may not call the function " + text_or(a4, "(unnamed)"));
    case SQLITE_PRAGMA:
      if ((main_db || db_name == nullptr) &&
          ((listed(kSchemaPragmas, a3) && a4 != nullptr) || (listed(kValuePragmas, a3) && a4 == nullptr)))
        return SQLITE_OK;
      return refuse(c, "select may not run PRAGMA " + text_or(a3, "") + (a4 ? " with a value" : ""));
    case SQLITE_ATTACH:
      return refuse(c, "select may not ATTACH a database");
    case SQLITE_DETACH:
      return refuse(c, "select may not DETACH a database");
    default:
      return refuse(c, "select runs only read-only statements on the main database");
  }
}

}  // namespace

SqlConnections::SqlConnections(std::string base_dir) : base_dir_(std::move(base_dir)) {}

std::string SqlConnections::resolve_path(const std::string& connection) const {
  if (!connection.starts_with(kPrefix)) {
    throw SqlError("invalid connection string " + connection + ": it must begin with \"sqlite:\"");
  }
  std::string path = connection.substr(kPrefix.size());
  if (path.empty()) throw SqlError("invalid connection string " + connection + ": it names no database file");
  if (path.find('\0') != std::string::npos) throw SqlError("invalid connection string: it holds a NUL character");
  if (path == ":memory:") return path;
  std::filesystem::path p(path);
  if (p.is_relative()) p = std::filesystem::path(base_dir_) / p;
  return p.lexically_normal().string();
}

std::string SqlConnections::load(const std::string& connection) {
  std::string path = resolve_path(connection);
  std::lock_guard lock(mu_);
  if (open_.count(connection)) return connection;
  sqlite3* raw = nullptr;
  // Read-only: the bridge offers no writing statement, so nothing may create or change a file.
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  SqliteDb db(raw);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
    throw SqlError("error opening database " + connection + ": " + msg);
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // The two-argument fts3_tokenizer() replaces a tokenizer's function pointers: off, and
  // (with load_extension) refused by the authorizer as well.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // Opening succeeds lazily; touch the schema so a file that is no database fails here.
  char* err = nullptr;
  rc = sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw SqlError("error opening database " + connection + ": " + msg);
  }
  auto entry = std::make_shared<Connection>();
  entry->db = std::move(db);
  sqlite3_set_authorizer(entry->db.get(), authorize, entry.get());
  open_.emplace(connection, std::move(entry));
  return connection;
}

nlohmann::ordered_json SqlConnections::select(const std::string& connection, std::string_view query,
                                              const nlohmann::json& values) {
  std::shared_ptr<Connection> entry;
  {
    std::lock_guard lock(mu_);
    auto it = open_.find(connection);
    if (it == open_.end()) throw SqlError("database " + connection + " not loaded");
    entry = it->second;
  }
  if (!values.is_null() && !values.is_array()) throw SqlError("the bound values must be a list");

  std::lock_guard lock(entry->mu);
  sqlite3* db = entry->db.get();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  entry->refusal.clear();
  int rc = sqlite3_prepare_v2(db, query.data(), static_cast<int>(query.size()), &raw, &tail);
  SqliteStmt stmt(raw);
  if (rc != SQLITE_OK && !entry->refusal.empty()) throw SqlError("statement refused: " + entry->refusal);
  if (rc != SQLITE_OK) throw SqlError(std::string("error preparing statement: ") + sqlite3_errmsg(db));
  if (!stmt) throw SqlError("the query holds no statement");
  std::string rest(tail, static_cast<std::size_t>(query.data() + query.size() - tail));
  if (!only_space_or_comments(rest.c_str())) throw SqlError("select runs one statement at a time");
  if (!sqlite3_stmt_readonly(stmt.get())) throw SqlError("select runs only read-only statements; this one writes");

  int expected = sqlite3_bind_parameter_count(stmt.get());
  int given = values.is_array() ? static_cast<int>(values.size()) : 0;
  if (given != expected) {
    throw SqlError("the statement takes " + std::to_string(expected) + " parameter(s), " + std::to_string(given) +
                   " given");
  }
  for (int i = 0; i < given; ++i) bind_value(stmt.get(), i + 1, values[static_cast<std::size_t>(i)]);

  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  int columns = sqlite3_column_count(stmt.get());
  for (;;) {
    rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) break;
    // A table-valued PRAGMA asks the authorizer only when it runs.
    if (rc != SQLITE_ROW && !entry->refusal.empty()) throw SqlError("statement refused: " + entry->refusal);
    if (rc != SQLITE_ROW) throw SqlError(std::string("error running statement: ") + sqlite3_errmsg(db));
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(stmt.get(), c);
      row[name ? name : ""] = column_value(stmt.get(), c);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool SqlConnections::close(const std::string& connection) {
  std::map<std::string, std::shared_ptr<Connection>, std::less<>> closing;
  {
    std::lock_guard lock(mu_);
    if (connection.empty()) {
      closing.swap(open_);
    } else {
      auto it = open_.find(connection);
      if (it != open_.end()) {
        closing.insert(open_.extract(it));
      }
    }
  }
  // A select still running keeps its connection alive through its own reference.
  return !closing.empty();
}

}  // namespace md::facilities
