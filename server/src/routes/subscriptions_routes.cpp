/*
 * Registers the plan routes, all signed-in only. Each passes the signed-in user's id to the
 * subscription store and sends its JSON back; store errors become answers through the router's
 * error handling.
 */
#include "routes/routes.hpp"

namespace orvantide::server {

void register_subscription_routes(Router& r) {
  using enum Access;
  SubscriptionStore& subs = r.store().subscriptions();

  r.get("/payment/subscriptions", kSignedIn,
        [&subs](Call& c) { send_json(c.res, subs.describe(c.user.id)); });
  r.get("/money/getPaymentDetails", kSignedIn,
        [&subs](Call& c) { send_json(c.res, subs.payment_details(c.user.id)); });
  r.post("/stripe/cancel-subscription", kSignedIn, [&subs](Call& c) {
    subs.cancel_web_subscription(c.user.id);
    send_json(c.res, json{{"status", "success"}});
  });
  r.post("/stripe/modify-subscription", kSignedIn, [&subs](Call& c) {
    json b = c.body();
    // A missing, non-string or over-255-character price id is a 400 before the store sees it, so
    // the dereference always has a value.
    subs.modify_web_subscription(c.user.id, *string_field(b, "stripe_price_id", true, 255));
    send_json(c.res, json{{"status", "success"}});
  });
  r.post("/stripe/get-customer-payment-methods", kSignedIn, [&subs](Call& c) {
    send_json(c.res, json{{"data", subs.payment_methods(c.user.id)}});
  });
}

}  // namespace orvantide::server
