// Subscriptions: the web plan and app-store plans of a user, as the plan
// pages show them. No payment processor runs locally; plans are set here.
#pragma once

#include <string>

#include "db.hpp"
#include "store/store_common.hpp"

namespace orvantide::server {

class SubscriptionStore {
 public:
  explicit SubscriptionStore(Db& db);

  // {"stripe_subscription", "revenue_cat_subscription"}, each null when absent.
  json describe(const std::string& user_id);
  json payment_details(const std::string& user_id);
  void cancel_web_subscription(const std::string& user_id);
  void modify_web_subscription(const std::string& user_id, const std::string& price_id);
  json payment_methods(const std::string& user_id);
  // kinds: none, or a web plan (web, trial, schedule, canceled, expired) and/or an
  // app-store plan (apple, google, apple-canceled, google-canceled) joined by '+'.
  void set_subscription(const std::string& user_id, const std::string& kinds);
  bool has_active_subscription(const std::string& user_id);

 private:
  Db& db_;
};

}  // namespace orvantide::server
