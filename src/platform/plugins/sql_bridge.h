#pragma once
// The SQL bridge the page may use: databases opened by connection string ("sqlite:" and
// a path), read-only statements with bound parameters answering rows as JSON objects, and
// close. Writing statements are refused; databases are opened read-only as well, and an
// authorizer lets a statement read the main database and nothing else (no ATTACH, no
// PRAGMA that writes or reveals paths, only functions on an allow-list).
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace md::facilities {

// Failures carry the message the page receives.
class SqlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SqliteCloser {
  void operator()(sqlite3* db) const noexcept;
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;

class SqlConnections {
 public:
  // base_dir: where relative paths of connection strings are resolved.
  explicit SqlConnections(std::string base_dir);

  // Opens the database (once; a second load of the same string keeps the first
  // connection) and answers the connection string.
  std::string load(const std::string& connection);
  // Runs one read-only statement with `values` bound in order (?1, ?2 ...), answering an
  // array of objects, one per row, keyed by column name in column order.
  nlohmann::ordered_json select(const std::string& connection, std::string_view query,
                                const nlohmann::json& values);
  // Closes one connection, or all when `connection` is empty. Answers whether any closed.
  bool close(const std::string& connection);

  // The file a connection string names ("sqlite:relative.db" resolves under base_dir).
  std::string resolve_path(const std::string& connection) const;

  struct Connection;

 private:
  std::string base_dir_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Connection>, std::less<>> open_;
};

}  // namespace md::facilities
