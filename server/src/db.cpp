/*
 * Implements the SQLite layer: it opens the file in WAL mode, applies numbered schema migrations
 * tracked in user_version, and caches prepared statements by their SQL text. A Query keeps the
 * connection's recursive mutex from binding until it is destroyed, then resets its cached
 * statement for reuse. Tx takes the same mutex, begins with BEGIN IMMEDIATE, and rolls back unless
 * commit() ran. Failures are raised as StorageFull when SQLite reports a full disk, otherwise as
 * DbError.
 */
#include "db.hpp"

#include <array>

#include "common.hpp"

namespace orvantide::server {

namespace {

// SQLite reports a full disk as SQLITE_FULL, or as an I/O error whose errno
// is ENOSPC (growing the shared-memory index, for one).
bool out_of_space(sqlite3* db, int rc) {
  // Masking with 0xff reduces an extended result code to its primary code before the comparison.
  return (rc & 0xff) == SQLITE_FULL ||
         ((rc & 0xff) == SQLITE_IOERR && is_storage_full_errno(sqlite3_system_errno(db)));
}

// Each entry moves the schema one version up; never edit a released one.
const std::array<const char*, 1> kMigrations = {
    R"SQL(
CREATE TABLE users(
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  first_name TEXT,
  last_name TEXT,
  dob TEXT,
  voice TEXT NOT NULL DEFAULT 'WILL',
  audio_note_capture TEXT,
  onboarding_complete INTEGER NOT NULL DEFAULT 1,
  remaining_credits INTEGER NOT NULL DEFAULT 100,
  created_at_ms INTEGER NOT NULL
);
CREATE TABLE sessions(
  token_digest TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE subscriptions(
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK(kind IN ('web','store')),
  status TEXT NOT NULL,
  price_id TEXT,
  product_id TEXT,
  platform TEXT,
  amount_cents INTEGER NOT NULL,
  interval_unit TEXT NOT NULL,
  interval_count INTEGER NOT NULL,
  has_schedule INTEGER NOT NULL DEFAULT 0,
  canceled_date TEXT,
  period_end TEXT NOT NULL,
  PRIMARY KEY(user_id, kind)
) WITHOUT ROWID;
CREATE TABLE cancel_surveys(
  id INTEGER PRIMARY KEY,
  user_id TEXT,
  email TEXT,
  is_user_deleted INTEGER NOT NULL,
  user_cancel_reason TEXT NOT NULL,
  user_liked_features TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL
);
CREATE TABLE items(
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  status TEXT NOT NULL,
  error_cause TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  hold INTEGER NOT NULL DEFAULT 0,
  title TEXT,
  author TEXT,
  description TEXT,
  source_url TEXT NOT NULL,
  upload_key TEXT,
  name_hint TEXT,
  document_type TEXT,
  language TEXT NOT NULL DEFAULT 'en',
  voice TEXT NOT NULL,
  word_count INTEGER,
  num_pages INTEGER,
  pdf_title TEXT,
  tree_json TEXT,
  audio_file TEXT,
  cover_file TEXT,
  tags_json TEXT NOT NULL DEFAULT '[]',
  demo_key TEXT,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL
);
CREATE INDEX items_user ON items(user_id, created_at_ms DESC);
CREATE INDEX items_pending ON items(status);
CREATE TABLE chapters(
  item_id TEXT NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  chapter_id TEXT NOT NULL,
  audio_file TEXT,
  duration_ms INTEGER,
  detail_json TEXT,
  updated_at_ms INTEGER NOT NULL,
  PRIMARY KEY(item_id, chapter_id)
) WITHOUT ROWID;
CREATE TABLE notes(
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  audio_conversion_id TEXT NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  chapter_id TEXT,
  chapter_audio_offset_ms REAL,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  deleted_at_ms INTEGER
);
CREATE INDEX notes_page ON notes(user_id, created_at_ms DESC, seq DESC);
CREATE TABLE uploads(
  key TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  filename TEXT NOT NULL,
  content_type TEXT NOT NULL,
  size INTEGER NOT NULL,
  created_at_ms INTEGER NOT NULL
) WITHOUT ROWID;
)SQL",
};

}  // namespace

// The lock taken while binding moves in, so stepping and reading rows stay under the same hold.
Query::Query(Db& db, sqlite3_stmt* stmt, std::unique_lock<std::recursive_mutex> lock)
    : db_(&db), stmt_(stmt), lock_(std::move(lock)) {}

Query::Query(Query&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), lock_(std::move(other.lock_)) {
  // The moved-from Query gets a null statement, so only one object resets the shared cached
  // statement.
  other.stmt_ = nullptr;
}

// The statement is reset, not finalized, because Db's cache owns it. Clearing bindings keeps old
// values from leaking into the next use. The lock member is released after this body.
Query::~Query() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

bool Query::next() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other result code throws, either StorageFull or DbError. fail never returns, so no return
  // follows.
  db_->fail("step");
}

bool Query::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string Query::text(int col) const {
  // The text is fetched before its byte count, the order SQLite asks for. A NULL column gives an
  // empty string.
  auto p = sqlite3_column_text(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, col))
           : std::string();
}

std::optional<std::string> Query::opt_text(int col) const {
  // Unlike text(), this keeps SQL NULL apart from an empty string.
  if (is_null(col)) return std::nullopt;
  return text(col);
}

int64_t Query::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

std::optional<int64_t> Query::opt_integer(int col) const {
  if (is_null(col)) return std::nullopt;
  return integer(col);
}

double Query::real(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Query::blob(int col) const {
  auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  // A zero-length blob may come back as a null pointer; it is read as an empty string.
  return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
}

Db::Db(const std::filesystem::path& file) {
  // FULLMUTEX also serialises access inside SQLite.
  if (sqlite3_open_v2(file.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    // A failed open may still allocate a handle, so it is closed before the throw.
    sqlite3_close(db_);
    throw DbError("cannot open database " + file.string() + ": " + msg);
  }
  // Waits up to 5 seconds on a database locked by another connection instead of failing at once.
  sqlite3_busy_timeout(db_, 5000);
  // Keep the -wal and -shm files after the last close: a fresh start would
  // have to create them, which fails when the disk is full.
  int persist = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  // WAL must be set before the migrations write. foreign_keys is per connection and must be on for
  // the ON DELETE CASCADE clauses to act.
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
  exec("PRAGMA foreign_keys=ON");
  migrate();
}

Db::~Db() {
  // Every cached statement must be finalized first, or sqlite3_close refuses with SQLITE_BUSY and
  // leaves the connection open.
  for (auto& [sql, s] : cache_) sqlite3_finalize(s);
  sqlite3_close(db_);
}

void Db::fail(const char* what) {
  std::string msg = std::string("database ") + what + ": " + sqlite3_errmsg(db_);
  // The extended code is checked so that I/O errors caused by ENOSPC or EDQUOT also map to
  // StorageFull.
  if (out_of_space(db_, sqlite3_extended_errcode(db_))) throw StorageFull(msg);
  throw DbError(msg);
}

void Db::exec(const char* sql) {
  std::lock_guard lock(mutex_);
  char* err = nullptr;
  // sqlite3_exec runs every statement in the string, which is what lets a whole migration script
  // go in one call.
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = "database exec: " + std::string(err ? err : "?");
    sqlite3_free(err);
    if (out_of_space(db_, sqlite3_extended_errcode(db_))) throw StorageFull(msg);
    throw DbError(msg);
  }
}

int Db::schema_version() {
  auto q = query("PRAGMA user_version");
  // A new database reports user_version 0, so all migrations run.
  return q.next() ? static_cast<int>(q.integer(0)) : 0;
}

void Db::migrate() {
  int version = schema_version();
  // A database from a newer build is refused rather than opened with an unknown schema.
  if (version > static_cast<int>(kMigrations.size()))
    throw DbError("database schema " + std::to_string(version) +
                  " is newer than this program understands");
  // Each step has its own transaction, so a failure leaves user_version at the last complete step.
  // From version 0 with one entry, kMigrations[0] runs, then user_version becomes 1.
  for (int v = version; v < static_cast<int>(kMigrations.size()); ++v) {
    Tx tx(*this);
    exec(kMigrations[v]);
    exec(("PRAGMA user_version=" + std::to_string(v + 1)).c_str());
    tx.commit();
  }
}

sqlite3_stmt* Db::statement(std::string_view sql) {
  // Statements are keyed by the exact SQL text, so the same query with different spacing is
  // prepared and cached a second time. This is only called under mutex_.
  auto it = cache_.find(sql);
  if (it != cache_.end()) return it->second;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &s, nullptr) != SQLITE_OK)
    fail("prepare");
  cache_.emplace(std::string(sql), s);
  return s;
}

void Db::bind(sqlite3_stmt* s, int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, since the string_view may not outlive the step.
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// The mutex is taken before BEGIN so no other thread's statement lands inside this transaction.
// IMMEDIATE takes the write lock up front.
Db::Tx::Tx(Db& db) : db_(db), lock_(db.mutex_) { db_.exec("BEGIN IMMEDIATE"); }

Db::Tx::~Tx() {
  if (!done_) {
    // Errors are swallowed because a destructor may run during stack unwinding, where a throw
    // would terminate.
    try {
      db_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Db::Tx::commit() {
  db_.exec("COMMIT");
  // done_ is set only after COMMIT succeeds. If COMMIT throws, the destructor still rolls back.
  done_ = true;
}

}  // namespace orvantide::server
