#include "platform/plugins/sql_bridge.h"

#include <sqlite3.h>

#include <cctype>
#include <filesystem>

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
  // Opening succeeds lazily; touch the schema so a file that is no database fails here.
  char* err = nullptr;
  rc = sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw SqlError("error opening database " + connection + ": " + msg);
  }
  auto entry = std::make_shared<std::pair<std::mutex, SqliteDb>>();
  entry->second = std::move(db);
  open_.emplace(connection, std::move(entry));
  return connection;
}

nlohmann::ordered_json SqlConnections::select(const std::string& connection, std::string_view query,
                                              const nlohmann::json& values) {
  std::shared_ptr<std::pair<std::mutex, SqliteDb>> entry;
  {
    std::lock_guard lock(mu_);
    auto it = open_.find(connection);
    if (it == open_.end()) throw SqlError("database " + connection + " not loaded");
    entry = it->second;
  }
  if (!values.is_null() && !values.is_array()) throw SqlError("the bound values must be a list");

  std::lock_guard lock(entry->first);
  sqlite3* db = entry->second.get();
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, query.data(), static_cast<int>(query.size()), &raw, &tail);
  SqliteStmt stmt(raw);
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
  std::map<std::string, std::shared_ptr<std::pair<std::mutex, SqliteDb>>, std::less<>> closing;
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
