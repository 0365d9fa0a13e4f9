/*
 * Keeps accounts, sessions, profiles, preferences, subscriptions and upload records in one
 * database under the data directory. Item files live under files/items and uploaded files under
 * files/storage. Each check and the writes it guards run inside one Db::Tx that is committed only
 * at the end, so a throw in between skips the commit. Sessions are found by token digest, and
 * media addresses carry a truncated HMAC. An upload row goes from a claim with size -1 to a
 * finished size, and clear_unfinished_writes removes whatever an interrupted run left.
 */
#include "store.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "common.hpp"
#include "crypto.hpp"
#include "files.hpp"

namespace fs = std::filesystem;

namespace orvantide::server {

namespace {

// An empty variable counts as unset, and the fallback is used.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// The prices are read from the environment on each call, so plan changes and test plans see the
// current setting.
std::string price_1yr() {
  return env_or("ORVANTIDE_STRIPE_1YR_PRICE_ID", "price_1OrvYearPlanLocalDev0001");
}
std::string price_3yr() { return env_or("ORVANTIDE_STRIPE_3YR_PRICE_ID", "TBDTBD"); }

// Management links for store subscriptions: subscriptions() uses the first for the apple platform
// and the second for any other.
const char* kAppleManage = "https://apps.apple.com/account/subscriptions";
const char* kGoogleManage = "https://play.google.com/store/account/subscriptions";
const char* kStoreProduct = "v3_orvantide_13999_1y_2w0";

// Compared against when the e-mail address is unknown, so both paths cost the same.
const std::string& dummy_hash() {
  // Built once, on first use, from random bytes, so login can spend one verify_password even when
  // no account matches.
  static const std::string h = hash_password(random_bytes(16));
  return h;
}

}  // namespace

MediaUrls::MediaUrls(std::string public_base, std::string secret)
    : base_(std::move(public_base)), secret_(std::move(secret)) {}

std::string MediaUrls::sig(const std::string& item_id, const std::string& name) const {
  // The "media" prefix keeps these signatures apart from upload-form ones, which sign text
  // starting with "upload". Only the first 32 hex characters are kept.
  return hmac_hex(secret_, "media\n" + item_id + "\n" + name).substr(0, 32);
}

std::string MediaUrls::url(const std::string& item_id, const std::string& name) const {
  return base_ + "/media/" + item_id + "/" + sig(item_id, name) + "/" + name;
}

bool MediaUrls::verify(const std::string& item_id, const std::string& name,
                       const std::string& s) const {
  // The signature is recomputed for this item and name, so a valid signature for another name
  // fails.
  return equal_constant_time(sig(item_id, name), s);
}

Store::Store(const fs::path& data_dir, MediaUrls media)
    : data_dir_(data_dir), db_(data_dir / "orvantide.db"), media_(std::move(media)) {
  fs::create_directories(data_dir_ / "files" / "items");
  fs::create_directories(data_dir_ / "files" / "storage");
}

fs::path Store::item_dir(const std::string& item_id) const {
  return data_dir_ / "files" / "items" / item_id;
}

fs::path Store::storage_path(const std::string& key) const {
  // The key is joined as given; serve_upload and clear_unfinished_writes check it with
  // is_valid_storage_key before use.
  return data_dir_ / "files" / "storage" / key;
}

// ---- accounts ----

User Store::create_user(const std::string& email, const std::string& password) {
  // The hash is computed before the transaction opens, so the transaction spans only the duplicate
  // check and the insert.
  std::string hash = hash_password(password);
  User u{new_id(), email};
  Db::Tx tx(db_);
  // An existing address is a 409 and inserts nothing; the lookup and the insert share one
  // transaction.
  if (find_user_by_email(email))
    throw ApiError(409, "conflict", "An account with this email already exists.");
  db_.run("INSERT INTO users(id, email, password_hash, created_at_ms) VALUES(?,?,?,?)", u.id,
          u.email, hash, now_ms());
  tx.commit();
  return u;
}

std::optional<User> Store::find_user_by_email(const std::string& email) {
  auto q = db_.query("SELECT id, email FROM users WHERE email = ?", email);
  if (!q.next()) return std::nullopt;
  return User{q.text(0), q.text(1)};
}

LoginResult Store::login(const std::string& email, const std::string& password) {
  std::optional<std::string> hash;
  LoginResult r;
  {
    // Scoped so the query is finished before open_session writes the session row.
    auto q = db_.query("SELECT id, email, password_hash, remaining_credits FROM users WHERE email = ?",
                       email);
    if (q.next()) {
      r.user = {q.text(0), q.text(1)};
      hash = q.text(2);
      r.remaining_credits = q.integer(3);
    }
  }
  // verify_password runs for unknown addresses too, against dummy_hash. An unknown address and a
  // wrong password both give the same 401.
  bool ok = verify_password(hash ? *hash : dummy_hash(), password);
  if (!hash || !ok) throw ApiError(401, "invalid_credentials", "Incorrect email or password.");
  r.token = open_session(r.user.id);
  return r;
}

std::string Store::open_session(const std::string& user_id) {
  // Only the token's digest is stored; the raw token is returned once and cannot be read back from
  // the table.
  std::string token = new_token();
  db_.run("INSERT INTO sessions(token_digest, user_id, created_at_ms) VALUES(?,?,?)",
          token_digest(token), user_id, now_ms());
  return token;
}

std::optional<User> Store::user_for_token(const std::string& token) {
  // The presented token is digested the same way open_session stored it, and the join drops
  // sessions whose user row is gone.
  auto q = db_.query(
      "SELECT u.id, u.email FROM sessions s JOIN users u ON u.id = s.user_id "
      "WHERE s.token_digest = ?",
      token_digest(token));
  if (!q.next()) return std::nullopt;
  return User{q.text(0), q.text(1)};
}

void Store::revoke_sessions(const std::string& user_id) {
  db_.run("DELETE FROM sessions WHERE user_id = ?", user_id);
}

void Store::set_password(const std::string& user_id, const std::string& password) {
  std::string hash = hash_password(password);
  db_.run("UPDATE users SET password_hash = ? WHERE id = ?", hash, user_id);
}

void Store::delete_user(const std::string& user_id) {
  std::vector<std::string> items;
  {
    // Item ids are read in the same transaction as the deletion, before the user row goes.
    Db::Tx tx(db_);
    {
      auto q = db_.query("SELECT id FROM items WHERE user_id = ?", user_id);
      while (q.next()) items.push_back(q.text(0));
    }
    // Survey answers stay for the product team, but no longer name anyone.
    db_.run("UPDATE cancel_surveys SET user_id = NULL, email = NULL WHERE user_id = ?", user_id);
    db_.run("DELETE FROM users WHERE id = ?", user_id);
    tx.commit();
  }
  // Files are removed after the commit, with errors ignored, so a failed removal cannot undo the
  // account deletion. The user-id folder under uploads/ is the one that handed-out keys start
  // with.
  std::error_code ec;
  for (auto& id : items) fs::remove_all(item_dir(id), ec);
  fs::remove_all(storage_path("uploads/" + user_id), ec);
  bump_library(user_id);
}

json Store::profile(const std::string& user_id) {
  auto q = db_.query("SELECT first_name, last_name, dob FROM users WHERE id = ?", user_id);
  json p = json::object();
  // An unknown user yields {}, and a NULL column is left out rather than sent as null.
  if (q.next()) {
    if (auto v = q.opt_text(0)) p["first_name"] = *v;
    if (auto v = q.opt_text(1)) p["last_name"] = *v;
    if (auto v = q.opt_text(2)) p["dob"] = *v;
  }
  return p;
}

json Store::patch_profile(const std::string& user_id, const json& updates) {
  Db::Tx tx(db_);
  for (const char* field : {"first_name", "last_name", "dob"}) {
    if (!updates.contains(field)) continue;
    const json& v = updates[field];
    std::optional<std::string> value;
    // Absent keys are left untouched, while a non-string or an empty string stores NULL. So
    // {"first_name": ""} clears the name, and profile() then omits it.
    if (v.is_string() && !v.get_ref<const std::string&>().empty()) value = v.get<std::string>();
    // Column names come from the fixed list above, never from the request.
    db_.run(std::string("UPDATE users SET ") + field + " = ? WHERE id = ?", value, user_id);
  }
  tx.commit();
  return profile(user_id);
}

json Store::preferences(const std::string& user_id) {
  auto q = db_.query("SELECT voice, audio_note_capture FROM users WHERE id = ?", user_id);
  json p = json::object();
  if (q.next()) {
    // voice is always present when the user row exists; audio_note_capture appears only when it is
    // not NULL.
    p["voice"] = q.text(0);
    if (auto v = q.opt_text(1)) p["audio_note_capture"] = *v;
  }
  return p;
}

json Store::update_preferences(const std::string& user_id, const json& updates) {
  Db::Tx tx(db_);
  // get<std::string> throws for a non-string value, which leaves the transaction uncommitted.
  if (updates.contains("voice"))
    db_.run("UPDATE users SET voice = ? WHERE id = ?", updates["voice"].get<std::string>(), user_id);
  if (updates.contains("audio_note_capture"))
    db_.run("UPDATE users SET audio_note_capture = ? WHERE id = ?",
            updates["audio_note_capture"].get<std::string>(), user_id);
  tx.commit();
  return preferences(user_id);
}

json Store::summary(const User& user) {
  bool onboarded = true;
  {
    auto q = db_.query("SELECT onboarding_complete FROM users WHERE id = ?", user.id);
    // A missing user row leaves onboarding reported as complete.
    if (q.next()) onboarded = q.integer(0) != 0;
  }
  return {{"email", user.email},
          {"id", user.id},
          {"metering", {{"is_active_subscription", has_active_subscription(user.id)}}},
          {"onboarding", {{"is_complete", onboarded}}}};
}

void Store::store_survey(const std::string& user_id, const json& r) {
  db_.run(
      "INSERT INTO cancel_surveys(user_id, email, is_user_deleted, user_cancel_reason, "
      "user_liked_features, created_at_ms) VALUES(?,?,?,?,?,?)",
      user_id, r["email"].get<std::string>(), r["is_user_deleted"].get<bool>(),
      r["user_cancel_reason"].get<std::string>(), r["user_liked_features"].get<std::string>(),
      now_ms());
}

// ---- subscriptions ----

bool Store::has_active_subscription(const std::string& user_id) {
  // A plan counts while it is not canceled, or while its period_end, compared as text with today's
  // iso_date, is today or later. So a plan canceled today with period_end next month stays active
  // until then.
  std::string today = iso_date(now_ms());
  auto q = db_.query(
      "SELECT 1 FROM subscriptions WHERE user_id = ? AND (status <> 'canceled' OR period_end >= ?)",
      user_id, today);
  return q.next();
}

json Store::subscriptions(const std::string& user_id) {
  // Both slots start null. A web row fills the first slot and any other kind the second, and a
  // later row of the same kind replaces an earlier one.
  json out = {{"stripe_subscription", nullptr}, {"revenue_cat_subscription", nullptr}};
  auto q = db_.query(
      "SELECT kind, status, price_id, product_id, platform, amount_cents, interval_unit, "
      "interval_count, has_schedule, canceled_date, period_end FROM subscriptions WHERE user_id = ?",
      user_id);
  while (q.next()) {
    json canceled = q.is_null(9) ? json(nullptr) : json(q.text(9));
    if (q.text(0) == "web") {
      out["stripe_subscription"] = {{"canceled_date", canceled},
                                    {"default_amount_cents", q.integer(5)},
                                    {"default_interval", q.text(6)},
                                    {"default_interval_count", q.integer(7)},
                                    {"has_active_schedule", q.integer(8) != 0},
                                    {"price_id", q.text(2)},
                                    {"status", q.text(1)}};
    } else {
      bool is_canceled = q.text(1) == "canceled";
      // A canceled store plan has no management link.
      json manage = is_canceled ? json(nullptr)
                                : json(q.text(4) == "apple" ? kAppleManage : kGoogleManage);
      out["revenue_cat_subscription"] = {
          {"canceled_date", canceled},
          {"management_url", manage},
          {"next_payment_date", q.text(10)},
          {"product",
           {{"default_amount_cents", q.integer(5)},
            {"default_interval", q.text(6)},
            {"default_interval_count", q.integer(7)},
            {"id", q.text(3)}}},
          {"status", q.text(1)}};
    }
  }
  return out;
}

json Store::payment_details(const std::string& user_id) {
  auto q = db_.query("SELECT period_end FROM subscriptions WHERE user_id = ? AND kind = 'web'",
                     user_id);
  // A missing web row answers with status failed rather than an error; a canceled row still
  // reports its date.
  if (!q.next()) return {{"status", "failed"}};
  // For a cancelled plan this is the day it runs out, which the plan page counts down to.
  return {{"status", "success"}, {"nextPaymentDate", q.text(0)}};
}

void Store::cancel_web_subscription(const std::string& user_id) {
  Db::Tx tx(db_);
  std::optional<std::string> st;
  {
    auto q = db_.query("SELECT status FROM subscriptions WHERE user_id = ? AND kind = 'web'",
                       user_id);
    if (q.next()) st = q.text(0);
  }
  // A missing web row is a 400 no_subscription and a canceled one a 400 already_canceled; neither
  // writes anything.
  if (!st) throw ApiError(400, "no_subscription", "You have no web subscription to cancel.");
  if (*st == "canceled")
    throw ApiError(400, "already_canceled", "Your subscription is already canceled.");
  // period_end stays as it was, so has_active_subscription keeps reporting the plan until that
  // date.
  db_.run(
      "UPDATE subscriptions SET status = 'canceled', canceled_date = ? "
      "WHERE user_id = ? AND kind = 'web'",
      iso_date(now_ms()), user_id);
  tx.commit();
}

void Store::modify_web_subscription(const std::string& user_id, const std::string& price_id) {
  int months = 0;
  int64_t amount = 0;
  // Only the two configured price ids are accepted; anything else is a 400 before the database is
  // touched.
  if (price_id == price_1yr()) {
    months = 12;
    amount = 13900;
  } else if (price_id == price_3yr()) {
    months = 36;
    amount = 29900;
  } else {
    throw bad_request("This plan is not offered.");
  }
  Db::Tx tx(db_);
  bool exists = false;
  {
    auto q = db_.query(
        "SELECT 1 FROM subscriptions WHERE user_id = ? AND kind = 'web' AND status <> 'canceled'",
        user_id);
    exists = q.next();
  }
  // A missing or canceled web plan cannot be changed; any other status passes.
  if (!exists) throw ApiError(400, "no_subscription", "You have no web subscription to change.");
  // interval_count is months / 12, so the three-year price stores 3 years at 29900 cents. Status
  // and period_end are left unchanged.
  db_.run(
      "UPDATE subscriptions SET price_id = ?, amount_cents = ?, interval_unit = 'year', "
      "interval_count = ? WHERE user_id = ? AND kind = 'web'",
      price_id, amount, months / 12, user_id);
  tx.commit();
}

json Store::payment_methods(const std::string&) {
  // No payment processor runs locally, so no card is on file.
  return {{"object", "list"}, {"data", json::array()}, {"has_more", false},
          {"url", "/v1/payment_methods"}};
}

void Store::set_subscription(const std::string& user_id, const std::string& kind) {
  int64_t now = now_ms();
  Db::Tx tx(db_);
  // Every existing row of the user is removed first, leaving at most one; kind "none" ends with no
  // plan.
  db_.run("DELETE FROM subscriptions WHERE user_id = ?", user_id);
  const char* insert =
      "INSERT INTO subscriptions(user_id, kind, status, price_id, product_id, platform, "
      "amount_cents, interval_unit, interval_count, has_schedule, canceled_date, period_end) "
      "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)";
  std::optional<std::string> none;
  if (kind == "web") {
    db_.run(insert, user_id, "web", "active", price_1yr(), none, none, 13900, "year", 1, false,
            none, iso_date(add_months_ms(now, 12)));
  } else if (kind == "canceled") {
    // Canceled today with period_end a month ahead, so it still counts as active. "expired" below
    // ended a month ago and does not.
    db_.run(insert, user_id, "web", "canceled", price_1yr(), none, none, 13900, "year", 1, false,
            iso_date(now), iso_date(add_months_ms(now, 1)));
  } else if (kind == "expired") {
    db_.run(insert, user_id, "web", "canceled", price_1yr(), none, none, 13900, "year", 1, false,
            iso_date(add_months_ms(now, -13)), iso_date(add_months_ms(now, -1)));
  } else if (kind == "apple" || kind == "google") {
    db_.run(insert, user_id, "store", "active", none, std::string(kStoreProduct), kind, 13999,
            "year", 1, false, none, iso_date(add_months_ms(now, 12)));
  } else if (kind == "trial") {
    // The trial ends 14 days out: 14 × 24 × 3600 × 1000 = 1,209,600,000 ms.
    db_.run(insert, user_id, "web", "trialing", price_1yr(), none, none, 13900, "year", 1, false,
            none, iso_date(now + 14LL * 24 * 3600 * 1000));
  } else if (kind != "none") {
    // An unknown kind throws before the commit, so the deletion above is not committed.
    throw bad_request("Unknown subscription kind.");
  }
  tx.commit();
}

// ---- uploads ----

bool Store::claim_upload(const std::string& key, const std::string& user_id,
                         const std::string& filename, const std::string& content_type) {
  // Inserts a placeholder with size -1 and returns true only if this call added the row. A key
  // already claimed or stored inserts nothing and returns false.
  return db_.run(
             "INSERT INTO uploads(key, user_id, filename, content_type, size, created_at_ms) "
             "VALUES(?,?,?,?,-1,?) ON CONFLICT(key) DO NOTHING",
             key, user_id, filename, content_type, now_ms()) == 1;
}

bool Store::finish_upload(const std::string& key, int64_t size) {
  // Only a claimed row can be finished, so a second finish, or a finish without a claim, returns
  // false.
  return db_.run("UPDATE uploads SET size = ? WHERE key = ? AND size < 0", size, key) == 1;
}

void Store::release_upload(const std::string& key) {
  // Deletes only unfinished rows, never a completed upload.
  db_.run("DELETE FROM uploads WHERE key = ? AND size < 0", key);
}

void Store::record_upload(const std::string& key, const std::string& user_id,
                          const std::string& filename, const std::string& content_type,
                          int64_t size) {
  db_.run(
      "INSERT INTO uploads(key, user_id, filename, content_type, size, created_at_ms) "
      "VALUES(?,?,?,?,?,?)",
      key, user_id, filename, content_type, size, now_ms());
}

std::optional<Store::UploadInfo> Store::upload(const std::string& key) {
  // Placeholders with size -1 are skipped, so an upload still being written reads as missing.
  auto q = db_.query(
      "SELECT user_id, filename, content_type FROM uploads WHERE key = ? AND size >= 0", key);
  if (!q.next()) return std::nullopt;
  return UploadInfo{q.text(0), q.text(1), q.text(2)};
}

void Store::clear_unfinished_writes() {
  std::error_code ec;
  try {
    // A failure here is logged, and the file sweep below still runs.
    int64_t n = db_.run("DELETE FROM uploads WHERE size < 0");
    if (n) std::cerr << "start: dropped " << n << " upload(s) the last run left unfinished\n";
  } catch (const std::exception& e) {
    std::cerr << "start: cannot drop unfinished uploads yet: " << e.what() << "\n";
  }

  // Stored files are exactly those with a completed row; anything else under
  // uploads/ is a part file or a file whose upload was never acknowledged.
  fs::path root = data_dir_ / "files" / "storage";
  std::vector<fs::path> strays, dirs;
  std::error_code walk;
  // A walk error ends the loop quietly. Folders are collected for the emptiness pass at the end.
  for (auto it = fs::recursive_directory_iterator(root / "uploads", walk);
       !walk && it != fs::recursive_directory_iterator(); it.increment(walk)) {
    if (it->is_directory(ec)) {
      dirs.push_back(it->path());
      continue;
    }
    std::string key = it->path().lexically_relative(root).generic_string();
    bool stored = false;
    try {
      // A file counts as stored only when its path relative to the storage root is a valid key
      // with a completed row. For example, storage/uploads/u1/x/a.pdf maps to key
      // uploads/u1/x/a.pdf.
      stored = is_valid_storage_key(key) && upload(key).has_value();
    } catch (const std::exception&) {
      stored = true;  // when in doubt, keep it
    }
    if (!stored) strays.push_back(it->path());
  }
  // Temporary files of whole-file writes: items' audio and checkpoints, secrets.
  for (fs::path dir : {data_dir_ / "files" / "items", data_dir_}) {
    // Items are searched at every depth, but the data directory only at its top level, where
    // load_secret writes its files.
    bool deep = dir != data_dir_;
    for (auto it = fs::recursive_directory_iterator(dir, walk);
         !walk && it != fs::recursive_directory_iterator(); it.increment(walk)) {
      // Keeps the data-directory scan from entering subfolders such as files/.
      if (!deep) it.disable_recursion_pending();
      if (it->is_regular_file(ec) && is_temp_file_name(it->path().filename().string()))
        strays.push_back(it->path());
    }
  }
  for (auto& p : strays) {
    if (fs::remove(p, ec)) std::cerr << "start: removed unfinished file " << p.string() << "\n";
  }
  // Folders of uploads that never completed, deepest first.
  std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
    return a.string().size() > b.string().size();
  });
  // Only folders that are empty at their turn are removed; folders that still hold stored files
  // stay.
  for (auto& d : dirs)
    if (fs::is_empty(d, ec) && !ec) fs::remove(d, ec);
}

}  // namespace orvantide::server
