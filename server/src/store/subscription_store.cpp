/*
 * Keeps each user's subscription rows and turns them into what the plan pages read. A user has at
 * most one row of kind web and one of kind store, which set_subscription enforces by replacing all
 * of them. cancel and modify act only on the web row inside a transaction. has_active_subscription
 * and describe read whatever rows exist. Price ids come from the environment, with fallbacks when
 * unset.
 */
#include "store/subscription_store.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "common.hpp"

namespace orvantide::server {

namespace {

// An unset or empty variable both give the fallback.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string price_1yr() {
  return env_or("ORVANTIDE_STRIPE_1YR_PRICE_ID", "price_1OrvYearPlanLocalDev0001");
}
std::string price_3yr() { return env_or("ORVANTIDE_STRIPE_3YR_PRICE_ID", "TBDTBD"); }

const char* kAppleManage = "https://apps.apple.com/account/subscriptions";
const char* kGoogleManage = "https://play.google.com/store/account/subscriptions";
const char* kStoreProduct = "v3_orvantide_13999_1y_2w0";

}  // namespace

SubscriptionStore::SubscriptionStore(Db& db) : db_(db) {}

// Active means not canceled, or canceled but with period_end not before today, compared as
// iso_date text. A plan canceled today with a period ending next month stays active until then;
// the expired fixture, whose period ended a month ago, does not.
bool SubscriptionStore::has_active_subscription(const std::string& user_id) {
  std::string today = iso_date(now_ms());
  auto q = db_.query(
      "SELECT 1 FROM subscriptions WHERE user_id = ? AND (status <> 'canceled' OR period_end >= ?)",
      user_id, today);
  return q.next();
}

json SubscriptionStore::describe(const std::string& user_id) {
  // Both keys are always present and stay null when no row of that kind exists. Every non-web row
  // goes under the app-store key, and with several rows of one kind the last one read wins.
  json out = {{"stripe_subscription", nullptr}, {"revenue_cat_subscription", nullptr}};
  auto q = db_.query(
      "SELECT kind, status, price_id, product_id, platform, amount_cents, interval_unit, "
      "interval_count, has_schedule, canceled_date, period_end FROM subscriptions WHERE user_id = "
      "?",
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
      // A canceled app-store plan gets no management URL; platform "apple" picks one address and
      // any other platform the other.
      json manage =
          is_canceled ? json(nullptr) : json(q.text(4) == "apple" ? kAppleManage : kGoogleManage);
      out["revenue_cat_subscription"] = {{"canceled_date", canceled},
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

json SubscriptionStore::payment_details(const std::string& user_id) {
  auto q =
      db_.query("SELECT period_end FROM subscriptions WHERE user_id = ? AND kind = 'web'", user_id);
  // Only the web row counts; a user with just an app-store plan gets status failed.
  if (!q.next()) return {{"status", "failed"}};
  // For a cancelled plan this is the day it runs out, which the plan page counts down to.
  return {{"status", "success"}, {"nextPaymentDate", q.text(0)}};
}

void SubscriptionStore::cancel_web_subscription(const std::string& user_id) {
  Db::Tx tx(db_);
  std::optional<std::string> st;
  {
    auto q =
        db_.query("SELECT status FROM subscriptions WHERE user_id = ? AND kind = 'web'", user_id);
    if (q.next()) st = q.text(0);
  }
  if (!st) throw ApiError(400, "no_subscription", "You have no web subscription to cancel.");
  if (*st == "canceled")
    throw ApiError(400, "already_canceled", "Your subscription is already canceled.");
  // Only status and canceled_date change. period_end stays, so has_active_subscription keeps
  // reporting the plan until that day.
  db_.run(
      "UPDATE subscriptions SET status = 'canceled', canceled_date = ? "
      "WHERE user_id = ? AND kind = 'web'",
      iso_date(now_ms()), user_id);
  tx.commit();
}

void SubscriptionStore::modify_web_subscription(const std::string& user_id,
                                                const std::string& price_id) {
  int months = 0;
  int64_t amount = 0;
  // Only the two configured price ids are accepted, each with a fixed amount: 12 months gives
  // interval_count 1, and 36 months gives 3 through months / 12.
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
  if (!exists) throw ApiError(400, "no_subscription", "You have no web subscription to change.");
  // The plan's period_end and status are left unchanged; a canceled plan was already refused
  // above.
  db_.run(
      "UPDATE subscriptions SET price_id = ?, amount_cents = ?, interval_unit = 'year', "
      "interval_count = ? WHERE user_id = ? AND kind = 'web'",
      price_id, amount, months / 12, user_id);
  tx.commit();
}

json SubscriptionStore::payment_methods(const std::string&) {
  // No payment processor runs locally, so no card is on file.
  return {{"object", "list"},
          {"data", json::array()},
          {"has_more", false},
          {"url", "/v1/payment_methods"}};
}

void SubscriptionStore::set_subscription(const std::string& user_id, const std::string& kinds) {
  // One web plan and one app-store plan at most, joined by '+' ("web+apple").
  std::optional<std::string> web, store;
  // The string is split on '+'. For "web+apple", "web" is read first and from becomes 4; then plus
  // is clamped to size 9, "apple" is read and from becomes 10, which ends the loop. An empty
  // string, an empty part ("web+"), an unknown word or a second part of the same kind
  // ("web+trial") throws. "none" skips the loop and leaves the user with no rows.
  for (size_t from = 0; kinds != "none" && from <= kinds.size();) {
    size_t plus = std::min(kinds.find('+', from), kinds.size());
    std::string part = kinds.substr(from, plus - from);
    from = plus + 1;
    bool is_web = part == "web" || part == "trial" || part == "schedule" || part == "canceled" ||
                  part == "expired";
    bool is_store = part == "apple" || part == "google" || part == "apple-canceled" ||
                    part == "google-canceled";
    if (is_web && !web) {
      web = part;
    } else if (is_store && !store) {
      store = part;
    } else {
      throw bad_request("Unknown subscription kind.");
    }
  }

  int64_t now = now_ms();
  Db::Tx tx(db_);
  // Existing rows are deleted first, so each call replaces the user's subscriptions rather than
  // adding to them.
  db_.run("DELETE FROM subscriptions WHERE user_id = ?", user_id);
  const char* insert =
      "INSERT INTO subscriptions(user_id, kind, status, price_id, product_id, platform, "
      "amount_cents, interval_unit, interval_count, has_schedule, canceled_date, period_end) "
      "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)";
  std::optional<std::string> none;
  if (web == "web") {
    db_.run(insert, user_id, "web", "active", price_1yr(), none, none, 13900, "year", 1, false,
            none, iso_date(add_months_ms(now, 12)));
  } else if (web == "schedule") {
    // A plan paid on a schedule; the plan page shows it as the five-year plan.
    db_.run(insert, user_id, "web", "active", price_3yr(), none, none, 39900, "year", 5, true, none,
            iso_date(add_months_ms(now, 60)));
  } else if (web == "canceled") {
    // Canceled today with a month left, so it still counts as active. The expired case below ended
    // a month ago, having been canceled thirteen months back.
    db_.run(insert, user_id, "web", "canceled", price_1yr(), none, none, 13900, "year", 1, false,
            iso_date(now), iso_date(add_months_ms(now, 1)));
  } else if (web == "expired") {
    db_.run(insert, user_id, "web", "canceled", price_1yr(), none, none, 13900, "year", 1, false,
            iso_date(add_months_ms(now, -13)), iso_date(add_months_ms(now, -1)));
  } else if (web == "trial") {
    // A trial runs exactly 14 days of milliseconds from now.
    db_.run(insert, user_id, "web", "trialing", price_1yr(), none, none, 13900, "year", 1, false,
            none, iso_date(now + 14LL * 24 * 3600 * 1000));
  }
  if (store) {
    bool canceled = store->ends_with("-canceled");
    // The platform is the part before '-': "google-canceled" gives "google", and "apple" has no
    // '-', so find gives npos and the whole word is kept.
    std::string platform = store->substr(0, store->find('-'));
    db_.run(insert, user_id, "store", canceled ? "canceled" : "active", none,
            std::string(kStoreProduct), platform, 13999, "year", 1, false,
            canceled ? std::optional<std::string>(iso_date(now)) : none,
            iso_date(add_months_ms(now, canceled ? 1 : 12)));
  }
  tx.commit();
}

}  // namespace orvantide::server
