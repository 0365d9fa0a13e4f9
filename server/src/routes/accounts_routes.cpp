/*
 * Registers the account endpoints on the router and checks each request body before it reaches the
 * account and subscription stores. Sign-in passes through one shared throttle keyed by the
 * lowercased email: a blocked address is refused before login runs, a failed login is counted, and
 * a success is reported to it. Registration creates the user, optionally starts a trial, opens a
 * session and answers in the same shape as sign-in. Handlers capture the store and its account
 * store by reference, so both must outlive the router's handlers.
 */
#include <cctype>
#include <memory>

#include "common.hpp"
#include "routes/login_throttle.hpp"
#include "routes/routes.hpp"

namespace orvantide::server {

namespace {

std::string normalize_email(const std::string& raw) {
  std::string e = lower(trim(raw));
  auto at = e.find('@');
  bool ok = e.size() >= 3 && e.size() <= 254 && at != std::string::npos && at > 0 &&
            at + 1 < e.size() && e.find('@', at + 1) == std::string::npos;
  for (char c : e)
    if (std::isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 0x20)
      ok = false;
  if (!ok) throw bad_request("Please enter a valid email address.");
  return e;
}

json login_answer(const LoginResult& r) {
  // The answer carries the session token under Authorization, plus empty podcastURL and spotifyURL
  // fields.
  return json{{"Authorization", r.token},
              {"_id", r.user.id},
              {"email", r.user.email},
              {"podcastURL", ""},
              {"remainingCredits", r.remaining_credits},
              {"spotifyURL", ""},
              {"status", "success"}};
}

// The "updates" object of a profile or preferences change.
const json& updates_of(const json& body) {
  // The returned reference points into body, so callers keep body alive while they use it.
  if (!body.contains("updates") || !body["updates"].is_object())
    throw bad_request("The field updates must be an object.");
  return body["updates"];
}

void login(AccountStore& accounts, LoginThrottle& throttle, Call& c) {
  json b = c.body();
  // The email is only trimmed and lowered, not validated, and this form is also the throttle key.
  std::string email = lower(trim(*string_field(b, "email", true, 254)));
  std::string password = *string_field(b, "password", true, 1024);
  // Checked before login runs, so no password is checked while the address is blocked.
  if (throttle.blocked(email))
    throw ApiError(429, "too_many_requests", "Too many sign-in attempts. Please try again later.");
  try {
    auto r = accounts.login(email, password);
    throttle.succeeded(email);
    send_json(c.res, login_answer(r));
  } catch (const ApiError&) {
    throttle.failed(email);
    throw;
  }
}

void register_user(Store& store, Call& c, bool with_stripe) {
  json b = c.body();
  std::string email = normalize_email(*string_field(b, "email", true, 1024));
  std::string password = *string_field(b, "password", true, 1024);
  // The length is counted in bytes, so a multibyte character counts more than once.
  if (password.size() < 8 || password.size() > 128)
    throw bad_request("The password must have 8 to 128 characters.");
  // The setup intent id must be present and at most 255 long; its value is not used further here.
  if (with_stripe) string_field(b, "stripeSetupIntentId", true, 255);
  User u = store.accounts().create_user(email, password);
  // A completed payment form starts the yearly plan's trial.
  if (with_stripe) store.subscriptions().set_subscription(u.id, "trial");
  // A new account starts with 100 remaining credits and a fresh session.
  LoginResult r{u, store.accounts().open_session(u.id), 100};
  send_json(c.res, login_answer(r));
}

void patch_profile(AccountStore& accounts, Call& c) {
  json b = c.body();
  const json& u = updates_of(b);
  // These fields are only checked; patch_profile receives the whole updates object.
  for (const char* f : {"first_name", "last_name"}) string_field(u, f, false, 100);
  // An empty dob passes.
  if (auto dob = string_field(u, "dob", false, 10); dob && !dob->empty() && !is_iso_date(*dob))
    throw bad_request("The date of birth must be a date like 1990-04-23.");
  send_json(c.res, json{{"data", accounts.patch_profile(c.user.id, u)}});
}

void update_preferences(AccountStore& accounts, Call& c) {
  json b = c.body();
  const json& u = updates_of(b);
  if (auto v = string_field(u, "voice", false, 20);
      v && *v != "AMY" && *v != "DAN" && *v != "LIV" && *v != "SCARLETT" && *v != "WILL")
    throw bad_request("Unknown voice.");
  if (auto n = string_field(u, "audio_note_capture", false, 20);
      n && *n != "sentence" && *n != "paragraph")
    throw bad_request("audio_note_capture must be sentence or paragraph.");
  // Only voice and audio_note_capture are forwarded, and null values are left out, so any other
  // keys in updates are ignored.
  json clean = json::object();
  if (u.contains("voice") && !u["voice"].is_null()) clean["voice"] = u["voice"];
  if (u.contains("audio_note_capture") && !u["audio_note_capture"].is_null())
    clean["audio_note_capture"] = u["audio_note_capture"];
  send_json(c.res, json{{"data", accounts.update_preferences(c.user.id, clean)}});
}

void summary(Store& store, Call& c) {
  bool onboarded = store.accounts().onboarding_complete(c.user.id);
  bool active = store.subscriptions().has_active_subscription(c.user.id);
  send_json(c.res, json{{"email", c.user.email},
                        {"id", c.user.id},
                        {"metering", {{"is_active_subscription", active}}},
                        {"onboarding", {{"is_complete", onboarded}}}});
}

void post_cancel_survey(AccountStore& accounts, Call& c) {
  json b = c.body();
  if (!b.contains("data") || !b["data"].is_object())
    throw bad_request("The field data must be an object.");
  const json& d = b["data"];
  string_field(d, "email", true, 254);
  if (!d.contains("is_user_deleted") || !d["is_user_deleted"].is_boolean())
    throw bad_request("The field is_user_deleted must be true or false.");
  string_field(d, "user_cancel_reason", true, 5000);
  string_field(d, "user_liked_features", true, 5000);
  // The whole data object is stored once its required fields pass.
  accounts.store_survey(c.user.id, d);
  send_json(c.res, json{{"status", "success"}});
}

}  // namespace

void register_account_routes(Router& r) {
  using enum Access;
  Store& store = r.store();
  AccountStore& accounts = store.accounts();
  // Shared so that the login lambda's copy keeps one throttle alive across all sign-in requests.
  auto throttle = std::make_shared<LoginThrottle>();

  r.post("/user/login", kPublic, [&accounts, throttle](Call& c) { login(accounts, *throttle, c); });
  r.post("/user/register", kPublic, [&store](Call& c) { register_user(store, c, false); });
  r.post("/user/registerWithStripeSetupIntent", kPublic,
         [&store](Call& c) { register_user(store, c, true); });
  r.post("/user/deleteUser", kSignedIn, [&accounts](Call& c) {
    accounts.delete_user(c.user.id);
    send_json(c.res, json{{"status", "success"}});
  });
  r.get("/user/profile", kSignedIn, [&accounts](Call& c) {
    send_json(c.res, json{{"data", accounts.profile(c.user.id)}});
  });
  r.patch("/user/profile", kSignedIn, [&accounts](Call& c) { patch_profile(accounts, c); });
  r.get("/user/preferences", kSignedIn,
        [&accounts](Call& c) { send_json(c.res, accounts.preferences(c.user.id)); });
  r.post("/user/preferences", kSignedIn, [&accounts](Call& c) { update_preferences(accounts, c); });
  r.get("/user/summary", kSignedIn, [&store](Call& c) { summary(store, c); });
  r.post("/user/post-cancel-survey", kSignedIn,
         [&accounts](Call& c) { post_cancel_survey(accounts, c); });
}

}  // namespace orvantide::server
