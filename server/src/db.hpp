// A thin SQLite layer: one connection, cached prepared statements, bound
// parameters only. Every statement runs under the connection's lock, which a
// transaction holds from BEGIN to COMMIT.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvantide::server {

// Raised for database failures other than a full disk, which raise StorageFull.
struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Db;

// A cursor over one cached statement that holds the connection lock for its lifetime. A Query kept
// alive blocks every other thread's database access. It is move-only.
class Query {
 public:
  Query(Db& db, sqlite3_stmt* stmt, std::unique_lock<std::recursive_mutex> lock);
  Query(Query&& other) noexcept;
  Query(const Query&) = delete;
  ~Query();

  // Steps to the next row; false when done.
  bool next();
  bool is_null(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  int64_t integer(int col) const;
  std::optional<int64_t> opt_integer(int col) const;
  double real(int col) const;
  std::string blob(int col) const;

 private:
  Db* db_;
  sqlite3_stmt* stmt_;
  std::unique_lock<std::recursive_mutex> lock_;
};

class Db {
 public:
  explicit Db(const std::filesystem::path& file);
  ~Db();
  Db(const Db&) = delete;

  template <typename... Args>
  Query query(std::string_view sql, const Args&... args) {
    std::unique_lock lock(mutex_);
    sqlite3_stmt* s = statement(sql);
    int i = 1;
    (bind(s, i++, args), ...);
    return Query(*this, s, std::move(lock));
  }

  // Runs a statement to completion; returns the number of changed rows.
  template <typename... Args>
  int64_t run(std::string_view sql, const Args&... args) {
    // q is still alive when the change count is read, so no other thread's statement can alter it
    // first.
    auto q = query(sql, args...);
    while (q.next()) {
    }
    return sqlite3_changes64(db_);
  }

  void exec(const char* sql);
  int schema_version();

  // A scoped transaction: it holds the lock from BEGIN and rolls back on destruction unless
  // commit() succeeded.
  class Tx {
   public:
    explicit Tx(Db& db);
    ~Tx();
    void commit();

   private:
    Db& db_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool done_ = false;
  };

  // Builds the message from sqlite3_errmsg and throws StorageFull or DbError; it never returns.
  [[noreturn]] void fail(const char* what);

 private:
  friend class Query;
  sqlite3_stmt* statement(std::string_view sql);
  void migrate();

  static void bind(sqlite3_stmt* s, int i, std::string_view v);
  // The std::string and const char* overloads funnel into the string_view one, so string literals
  // do not choose the bool overload.
  static void bind(sqlite3_stmt* s, int i, const std::string& v) {
    bind(s, i, std::string_view(v));
  }
  static void bind(sqlite3_stmt* s, int i, const char* v) { bind(s, i, std::string_view(v)); }
  static void bind(sqlite3_stmt* s, int i, int64_t v) { sqlite3_bind_int64(s, i, v); }
  // int and bool are both stored as 64-bit integers, bool as 0 or 1.
  static void bind(sqlite3_stmt* s, int i, int v) { sqlite3_bind_int64(s, i, v); }
  static void bind(sqlite3_stmt* s, int i, bool v) { sqlite3_bind_int64(s, i, v ? 1 : 0); }
  static void bind(sqlite3_stmt* s, int i, double v) { sqlite3_bind_double(s, i, v); }
  static void bind(sqlite3_stmt* s, int i, std::nullptr_t) { sqlite3_bind_null(s, i); }
  template <typename T>
  static void bind(sqlite3_stmt* s, int i, const std::optional<T>& v) {
    if (v)
      bind(s, i, *v);
    else
      sqlite3_bind_null(s, i);
  }

  sqlite3* db_ = nullptr;
  std::recursive_mutex mutex_;
  // The transparent comparator lets find() take a string_view without building a std::string.
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

}  // namespace orvantide::server
