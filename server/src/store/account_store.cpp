/*
 * Keeps accounts and sign-in sessions in the database: creating users, checking passwords, handing
 * out tokens of which only a digest is stored, finding the user behind a token, and reading or
 * patching profile and preference columns. Steps that check and then write, or that touch several
 * rows, share one Db::Tx that is committed at the end. Deleting a user first clears their rows in
 * a transaction, then removes their item folders and upload folder on disk, then calls
 * library_.changed().
 */
#include "store/account_store.hpp"

#include <system_error>

#include "common.hpp"
#include "crypto.hpp"
#include "store/library_store.hpp"

namespace fs = std::filesystem;

namespace orvantide::server {

namespace {

// Compared against when the e-mail address is unknown, so both paths cost the same.
const std::string& dummy_hash() {
  // Built once, on first call, from 16 random bytes, so its verify cost matches a stored hash
  // while no password is known to match it.
  static const std::string h = hash_password(random_bytes(16));
  return h;
}

}  // namespace

AccountStore::AccountStore(Db& db, const DataPaths& paths, LibraryStore& library)
    : db_(db), paths_(paths), library_(library) {}

User AccountStore::create_user(const std::string& email, const std::string& password) {
  // Hashing happens before the transaction opens, so the transaction spans only the lookup and the
  // insert.
  std::string hash = hash_password(password);
  User u{new_id(), email};
  Db::Tx tx(db_);
  // The lookup and the insert share the transaction; throwing here leaves it uncommitted and
  // nothing is inserted.
  if (find_user_by_email(email))
    throw ApiError(409, "conflict", "An account with this email already exists.");
  db_.run("INSERT INTO users(id, email, password_hash, created_at_ms) VALUES(?,?,?,?)", u.id,
          u.email, hash, now_ms());
  tx.commit();
  return u;
}

std::optional<User> AccountStore::find_user_by_email(const std::string& email) {
  // Exact match on the stored text; no case folding is done here.
  auto q = db_.query("SELECT id, email FROM users WHERE email = ?", email);
  if (!q.next()) return std::nullopt;
  return User{q.text(0), q.text(1)};
}

std::vector<User> AccountStore::list_users() {
  std::vector<User> users;
  auto q = db_.query("SELECT id, email FROM users ORDER BY email");
  while (q.next()) users.push_back({q.text(0), q.text(1)});
  return users;
}

LoginResult AccountStore::login(const std::string& email, const std::string& password) {
  std::optional<std::string> hash;
  LoginResult r;
  {
    // Scoped so this query is finished before open_session writes below.
    auto q = db_.query(
        "SELECT id, email, password_hash, remaining_credits FROM users WHERE email = ?", email);
    if (q.next()) {
      r.user = {q.text(0), q.text(1)};
      hash = q.text(2);
      r.remaining_credits = q.integer(3);
    }
  }
  // The password is verified whether or not the row exists, and both failures give the same 401,
  // so neither the time nor the reply tells a missing account from a wrong password.
  bool ok = verify_password(hash ? *hash : dummy_hash(), password);
  if (!hash || !ok) throw ApiError(401, "invalid_credentials", "Incorrect email or password.");
  r.token = open_session(r.user.id);
  return r;
}

std::string AccountStore::open_session(const std::string& user_id) {
  // The raw token goes only to the caller; the row keeps its digest, which user_for_token computes
  // again to match.
  std::string token = new_token();
  db_.run("INSERT INTO sessions(token_digest, user_id, created_at_ms) VALUES(?,?,?)",
          token_digest(token), user_id, now_ms());
  return token;
}

std::optional<User> AccountStore::user_for_token(const std::string& token) {
  // The join means a token whose user row is gone finds nothing; otherwise a token stays valid
  // until revoke_sessions removes its row.
  auto q = db_.query(
      "SELECT u.id, u.email FROM sessions s JOIN users u ON u.id = s.user_id "
      "WHERE s.token_digest = ?",
      token_digest(token));
  if (!q.next()) return std::nullopt;
  return User{q.text(0), q.text(1)};
}

void AccountStore::revoke_sessions(const std::string& user_id) {
  db_.run("DELETE FROM sessions WHERE user_id = ?", user_id);
}

void AccountStore::set_password(const std::string& user_id, const std::string& password) {
  // Open sessions are left as they are.
  std::string hash = hash_password(password);
  db_.run("UPDATE users SET password_hash = ? WHERE id = ?", hash, user_id);
}

void AccountStore::delete_user(const std::string& user_id) {
  std::vector<std::string> items;
  {
    Db::Tx tx(db_);
    {
      // Item ids are collected before the user row goes, since the folders below are named by
      // them.
      auto q = db_.query("SELECT id FROM items WHERE user_id = ?", user_id);
      while (q.next()) items.push_back(q.text(0));
    }
    // Survey answers stay for the product team, but no longer name anyone.
    db_.run("UPDATE cancel_surveys SET user_id = NULL, email = NULL WHERE user_id = ?", user_id);
    db_.run("DELETE FROM users WHERE id = ?", user_id);
    tx.commit();
  }
  std::error_code ec;
  // The error_code overloads do not throw: a folder that cannot be removed is skipped, and the
  // committed database part stands.
  for (auto& id : items) fs::remove_all(paths_.item_dir(id), ec);
  fs::remove_all(paths_.storage_path("uploads/" + user_id), ec);
  library_.changed();
}

json AccountStore::profile(const std::string& user_id) {
  auto q = db_.query("SELECT first_name, last_name, dob FROM users WHERE id = ?", user_id);
  // NULL columns are left out, and an unknown user gives an empty object.
  json p = json::object();
  if (q.next()) {
    if (auto v = q.opt_text(0)) p["first_name"] = *v;
    if (auto v = q.opt_text(1)) p["last_name"] = *v;
    if (auto v = q.opt_text(2)) p["dob"] = *v;
  }
  return p;
}

json AccountStore::patch_profile(const std::string& user_id, const json& updates) {
  Db::Tx tx(db_);
  for (const char* field : {"first_name", "last_name", "dob"}) {
    if (!updates.contains(field)) continue;
    const json& v = updates[field];
    std::optional<std::string> value;
    // A field that is present but null, not a string, or empty sets the column to NULL; for
    // example {"first_name": ""} clears the first name. Absent fields are untouched.
    if (v.is_string() && !v.get_ref<const std::string&>().empty()) value = v.get<std::string>();
    // Column names come from the fixed list above, never from the request.
    db_.run(std::string("UPDATE users SET ") + field + " = ? WHERE id = ?", value, user_id);
  }
  tx.commit();
  return profile(user_id);
}

json AccountStore::preferences(const std::string& user_id) {
  auto q = db_.query("SELECT voice, audio_note_capture FROM users WHERE id = ?", user_id);
  json p = json::object();
  if (q.next()) {
    p["voice"] = q.text(0);
    if (auto v = q.opt_text(1)) p["audio_note_capture"] = *v;
  }
  return p;
}

json AccountStore::update_preferences(const std::string& user_id, const json& updates) {
  Db::Tx tx(db_);
  if (updates.contains("voice"))
    db_.run("UPDATE users SET voice = ? WHERE id = ?", updates["voice"].get<std::string>(),
            user_id);
  if (updates.contains("audio_note_capture"))
    db_.run("UPDATE users SET audio_note_capture = ? WHERE id = ?",
            updates["audio_note_capture"].get<std::string>(), user_id);
  tx.commit();
  return preferences(user_id);
}

bool AccountStore::onboarding_complete(const std::string& user_id) {
  auto q = db_.query("SELECT onboarding_complete FROM users WHERE id = ?", user_id);
  // A user with no row counts as having completed onboarding.
  return q.next() ? q.integer(0) != 0 : true;
}

void AccountStore::store_survey(const std::string& user_id, const json& r) {
  // The user id and email stored here are the ones delete_user later sets to NULL.
  db_.run(
      "INSERT INTO cancel_surveys(user_id, email, is_user_deleted, user_cancel_reason, "
      "user_liked_features, created_at_ms) VALUES(?,?,?,?,?,?)",
      user_id, r["email"].get<std::string>(), r["is_user_deleted"].get<bool>(),
      r["user_cancel_reason"].get<std::string>(), r["user_liked_features"].get<std::string>(),
      now_ms());
}

}  // namespace orvantide::server
