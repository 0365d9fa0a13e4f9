/*
 * Drives the account routes of a TestServer over HTTP: registration and sign-in, throttling,
 * refusal of missing, unknown and revoked tokens, parsing of the Authorization header, profile and
 * preference updates, and subscription kinds as the summary and payment routes show them. Account
 * deletion, the cancel survey and cross-origin headers are checked too. Each test starts its own
 * server, and several read the database directly through scalar to check what was stored.
 */
#include <gtest/gtest.h>

#include "common.hpp"
#include "helpers.hpp"

namespace fs = std::filesystem;
using namespace orvantide::server;
using namespace orvantide::server::testing;

namespace {

// Every refusal must carry string error_reason and error_type fields. ASSERT stops the helper
// before reading fields of a body that is not an object.
void expect_error_body(const Reply& r) {
  ASSERT_TRUE(r.body.is_object()) << r.raw;
  EXPECT_TRUE(r.body["error_reason"].is_string()) << r.raw;
  EXPECT_TRUE(r.body["error_type"].is_string()) << r.raw;
}

}  // namespace

TEST(Accounts, RegisterSignInAndSessionTokens) {
  TestServer srv;
  auto reg =
      srv.post("/user/register", {{"email", "  Mira@Example.com "}, {"password", "s3cret-pass"}});
  ASSERT_EQ(reg.status, 200) << reg.raw;
  EXPECT_EQ(reg.header("Content-Type"), "application/json");
  for (const char* f : {"Authorization", "_id", "email", "podcastURL", "spotifyURL", "status"})
    EXPECT_TRUE(reg.body[f].is_string()) << f;
  EXPECT_TRUE(reg.body["remainingCredits"].is_number());
  // The address sent with spaces and capitals comes back trimmed and lower-cased.
  EXPECT_EQ(reg.body["email"], "mira@example.com");

  // Sign-in ignores the case of the address and issues a fresh token each time.
  auto in = srv.post("/user/login", {{"email", "MIRA@example.com"}, {"password", "s3cret-pass"}});
  ASSERT_EQ(in.status, 200) << in.raw;
  std::string token = in.body["Authorization"];
  EXPECT_NE(token, reg.body["Authorization"]);
  EXPECT_EQ(in.body["_id"], reg.body["_id"]);
  EXPECT_EQ(srv.get("/user/summary", token).body["email"], "mira@example.com");
  // "Bearer" in front is tolerated.
  EXPECT_EQ(srv.get("/user/summary", "Bearer " + token).status, 200);

  // Neither the password nor the token is kept as it is.
  EXPECT_EQ(srv.scalar("SELECT password_hash FROM users")->rfind("$argon2id$", 0), 0u);
  // No session row stores the raw token, and the two rows come from registration and sign-in.
  EXPECT_EQ(srv.scalar("SELECT COUNT(*) FROM sessions WHERE token_digest = ?", token), "0");
  EXPECT_EQ(srv.scalar("SELECT COUNT(*) FROM sessions"), "2");

  struct Case {
    json body;
    int status;
  } cases[] = {
      {{{"email", "mira@example.com"}, {"password", "wrong"}}, 401},
      {{{"email", "nobody@example.com"}, {"password", "s3cret-pass"}}, 401},
      {{{"email", "mira@example.com"}}, 400},
      {{{"email", 5}, {"password", "x"}}, 400},
  };
  for (auto& c : cases) {
    auto r = srv.post("/user/login", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    expect_error_body(r);
  }
  auto dup =
      srv.post("/user/register", {{"email", "mira@example.com"}, {"password", "another-pass"}});
  EXPECT_EQ(dup.status, 409);
  expect_error_body(dup);
  // A password as short as "short" and an address without an @ are both refused with 400.
  EXPECT_EQ(srv.post("/user/register", {{"email", "x@y.z"}, {"password", "short"}}).status, 400);
  EXPECT_EQ(
      srv.post("/user/register", {{"email", "not-an-address"}, {"password", "long enough"}}).status,
      400);
}

TEST(Accounts, RepeatedFailedSignInsAreThrottled) {
  TestServer srv;
  srv.signup("t@example.com");
  // After ten failures, the eleventh attempt is refused with 429, even though it uses a different
  // password.
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(srv.post("/user/login", {{"email", "t@example.com"}, {"password", "nope"}}).status,
              401);
  auto r = srv.post("/user/login", {{"email", "t@example.com"}, {"password", "correct horse 1"}});
  EXPECT_EQ(r.status, 429);
  expect_error_body(r);
}

TEST(Accounts, EveryRouteNeedsAValidToken) {
  TestServer srv;
  Account a = srv.signup("a@example.com");
  std::string item = srv.add_item(a.id, "Doc");
  struct Route {
    const char* method;
    std::string path;
    std::optional<std::string> body;
  };
  // One request per authenticated route, each with a body valid enough that only the token can be
  // the cause of refusal.
  std::vector<Route> routes = {
      {"POST", "/user/deleteUser", std::nullopt},
      {"GET", "/user/profile", std::nullopt},
      {"PATCH", "/user/profile", R"({"updates":{"first_name":"A"}})"},
      {"GET", "/user/preferences", std::nullopt},
      {"POST", "/user/preferences", R"({"updates":{"voice":"DAN"}})"},
      {"GET", "/user/summary", std::nullopt},
      {"POST", "/user/post-cancel-survey", R"({"data":{}})"},
      {"GET", "/payment/subscriptions", std::nullopt},
      {"GET", "/money/getPaymentDetails", std::nullopt},
      {"POST", "/stripe/cancel-subscription", std::nullopt},
      {"POST", "/stripe/modify-subscription", R"({"stripe_price_id":"x"})"},
      {"POST", "/stripe/get-customer-payment-methods", std::nullopt},
      {"GET", "/audio/", std::nullopt},
      {"GET", "/audio/getProcessingQueue", std::nullopt},
      {"GET", "/audio/" + item, std::nullopt},
      {"PATCH", "/audio/" + item, R"({"title":"x"})"},
      {"GET", "/audio/" + item + "/chapter/ch1", std::nullopt},
      {"POST", "/audio/deleteAudioItem", R"({"audioConversionId":")" + item + "\"}"},
      {"POST", "/audio/convert-url", R"({"url":"https://example.org/a.pdf"})"},
      {"POST", "/pdf/convert-audio", R"({"url":"https://example.org/a.pdf"})"},
      {"POST", "/pdf/get-upload-url", R"({"filename":"a.pdf"})"},
      {"GET", "/notes/", std::nullopt},
      {"POST", "/notes/upsert-many", R"({"notes":[]})"},
      {"DELETE", "/notes/abc", std::nullopt},
      {"GET", "/storage/uploads/" + a.id + "/abc/a.pdf", std::nullopt},
  };
  auto check_all = [&](const std::string& token, const char* what) {
    for (auto& r : routes) {
      auto reply = srv.request(r.method, r.path, token, r.body);
      EXPECT_EQ(reply.status, 401) << what << ": " << r.method << " " << r.path;
      expect_error_body(reply);
    }
  };
  // Every route must answer 401 with an error body for an empty token and for one never issued.
  check_all("", "missing token");
  check_all("not-a-token-anyone-issued", "unknown token");

  // Revoked by the admin command's store call.
  srv.store().revoke_sessions(a.id);
  // Tokens revoked through the store must be refused on every route.
  check_all(a.token, "revoked token");
  // Nothing was changed by all those refused requests.
  EXPECT_TRUE(srv.store().item_exists(a.id, item));

  // Deleting the account ends its other sessions too.
  auto in1 = srv.post("/user/login", {{"email", a.email}, {"password", a.password}});
  // Two separate sessions: deleting the account through the first must end the second, and the
  // credentials must stop working.
  auto in2 = srv.post("/user/login", {{"email", a.email}, {"password", a.password}});
  ASSERT_EQ(srv.post("/user/deleteUser", json::object(), in1.body["Authorization"]).status, 200);
  EXPECT_EQ(srv.get("/user/summary", in2.body["Authorization"]).status, 401);
  EXPECT_EQ(srv.post("/user/login", {{"email", a.email}, {"password", a.password}}).status, 401);
}

// The token must be the whole header value: bytes after it (a NUL above all,
// where C-string handling would stop reading) make it no token at all.
TEST(Accounts, TokenMustBeTheWholeAuthorizationValue) {
  TestServer srv;
  Account a = srv.signup("whole@example.com");
  struct Case {
    const char* what;
    std::string headers;
    int status;
  } cases[] = {
      {"the token", "Authorization: " + a.token + "\r\n", 200},
      {"with the Bearer prefix", "Authorization: Bearer " + a.token + "\r\n", 200},
      // Control bytes make the header itself malformed: refused before the token is read.
      {"NUL and junk after it", "Authorization: " + a.token + std::string("\0junk", 5) + "\r\n",
       400},
      {"NUL right after it", "Authorization: " + a.token + std::string("\0", 1) + "\r\n", 400},
      {"Bearer, NUL and junk", "Authorization: Bearer " + a.token + std::string("\0x", 2) + "\r\n",
       400},
      {"a control byte after it", "Authorization: " + a.token + "\x01\r\n", 400},
      {"a word after it", "Authorization: " + a.token + " extra\r\n", 401},
      {"sent twice", "Authorization: " + a.token + "\r\nAuthorization: " + a.token + "\r\n", 401},
  };
  for (auto& c : cases) {
    // The request is sent as raw bytes, so NUL and control bytes reach the server as written.
    std::string answer =
        raw_exchange(srv.config().port, "GET /user/summary HTTP/1.1\r\nHost: x\r\n" + c.headers +
                                            "Connection: close\r\n\r\n");
    EXPECT_EQ(raw_status(answer), c.status) << c.what << ": " << answer.substr(0, 200);
  }
}

TEST(Accounts, ProfileAndPreferences) {
  TestServer srv;
  Account a = srv.signup("p@example.com");
  auto p = srv.get("/user/profile", a.token);
  ASSERT_EQ(p.status, 200);
  // A fresh account has an empty profile object under data.
  EXPECT_EQ(p.body, json({{"data", json::object()}}));

  auto patch =
      srv.request("PATCH", "/user/profile", a.token,
                  json{{"updates", {{"first_name", "mira"}, {"dob", "1990-02-28"}}}}.dump());
  ASSERT_EQ(patch.status, 200) << patch.raw;
  EXPECT_EQ(patch.body["data"]["first_name"], "mira");
  // A later patch merges into the profile: first_name and dob remain next to the new last_name.
  srv.request("PATCH", "/user/profile", a.token,
              json{{"updates", {{"last_name", "stone"}}}}.dump());
  p = srv.get("/user/profile", a.token);
  EXPECT_EQ(p.body["data"],
            json({{"first_name", "mira"}, {"last_name", "stone"}, {"dob", "1990-02-28"}}));

  // Refused: an impossible date, the wrong date format, a non-string name, updates that are not an
  // object, and a missing updates field.
  for (std::string bad :
       {R"({"updates":{"dob":"1990-02-30"}})", R"({"updates":{"dob":"28.02.1990"}})",
        R"({"updates":{"first_name":7}})", R"({"updates":"x"})", R"({})"}) {
    auto r = srv.request("PATCH", "/user/profile", a.token, bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_TRUE(r.body["error_reason"].is_string());
  }

  // Preferences answer the record itself, without a wrapper; note capture is
  // absent until chosen, so the interface falls back to its local copy.
  auto pref = srv.get("/user/preferences", a.token);
  // A fresh account has only the default voice WILL.
  EXPECT_EQ(pref.body, json({{"voice", "WILL"}}));
  auto up =
      srv.post("/user/preferences", {{"updates", {{"audio_note_capture", "paragraph"}}}}, a.token);
  ASSERT_EQ(up.status, 200) << up.raw;
  EXPECT_EQ(up.body["data"], json({{"voice", "WILL"}, {"audio_note_capture", "paragraph"}}));
  srv.post("/user/preferences", {{"updates", {{"voice", "SCARLETT"}}}}, a.token);
  EXPECT_EQ(srv.get("/user/preferences", a.token).body,
            json({{"voice", "SCARLETT"}, {"audio_note_capture", "paragraph"}}));
  // Refused: an unknown voice name, a non-string voice, an unknown capture mode, and a voice given
  // outside updates. The check afterwards shows none of them changed the stored voice.
  for (json bad : {json{{"updates", {{"voice", "BOB"}}}}, json{{"updates", {{"voice", 1}}}},
                   json{{"updates", {{"audio_note_capture", "page"}}}}, json{{"voice", "AMY"}}})
    EXPECT_EQ(srv.post("/user/preferences", bad, a.token).status, 400) << bad.dump();
  EXPECT_EQ(srv.get("/user/preferences", a.token).body["voice"], "SCARLETT");
}

TEST(Accounts, SubscriptionCasesAgreeWithSummaryAndPaymentDetails) {
  TestServer srv;
  Account a = srv.signup("s@example.com");
  // Each row gives a kind and the statuses it must show: active is the summary's subscription
  // flag, schedule the web plan's has_active_schedule, and payment the payment-details status.
  struct Case {
    const char* kind;
    const char* web_status;    // nullptr: no web plan
    const char* store_status;  // nullptr: no app-store plan
    bool active, schedule;
    const char* payment;
  } cases[] = {
      {"none", nullptr, nullptr, false, false, "failed"},
      {"web", "active", nullptr, true, false, "success"},
      {"trial", "trialing", nullptr, true, false, "success"},
      {"schedule", "active", nullptr, true, true, "success"},
      {"canceled", "canceled", nullptr, true, false, "success"},
      {"expired", "canceled", nullptr, false, false, "success"},
      {"apple", nullptr, "active", true, false, "failed"},
      {"google", nullptr, "active", true, false, "failed"},
      {"apple-canceled", nullptr, "canceled", true, false, "failed"},
      {"web+apple", "active", "active", true, false, "success"},
      {"canceled+google", "canceled", "active", true, false, "success"},
      {"expired+apple-canceled", "canceled", "canceled", true, false, "success"},
  };
  // All kinds are applied to one account in turn, and each must fully replace the previous one.
  // Payment reads "success" exactly when a web plan exists. "expired" alone is inactive, but
  // "expired+apple-canceled" is active through its canceled store plan.
  for (auto& c : cases) {
    srv.store().set_subscription(a.id, c.kind);
    std::string kind = c.kind;
    auto subs = srv.get("/payment/subscriptions", a.token).body;
    EXPECT_EQ(subs["stripe_subscription"].is_object(), c.web_status != nullptr) << kind;
    EXPECT_EQ(subs["revenue_cat_subscription"].is_object(), c.store_status != nullptr) << kind;
    EXPECT_EQ(srv.get("/user/summary", a.token).body["metering"]["is_active_subscription"],
              c.active)
        << kind;
    auto pay = srv.get("/money/getPaymentDetails", a.token).body;
    EXPECT_EQ(pay["status"], c.payment) << kind;
    if (c.web_status) {
      auto& w = subs["stripe_subscription"];
      EXPECT_EQ(w["status"], c.web_status) << kind;
      for (const char* f : {"default_amount_cents", "default_interval_count"})
        EXPECT_TRUE(w[f].is_number_integer());
      EXPECT_EQ(w["has_active_schedule"], c.schedule) << kind;
      EXPECT_TRUE(w["price_id"].is_string());
      // canceled_date is filled only for a web plan whose status is canceled.
      EXPECT_EQ(w["canceled_date"].is_null(), std::string(c.web_status) != "canceled") << kind;
      EXPECT_TRUE(is_iso_date(pay["nextPaymentDate"].get<std::string>()));
    }
    if (c.store_status) {
      auto& m = subs["revenue_cat_subscription"];
      EXPECT_EQ(m["status"], c.store_status) << kind;
      EXPECT_EQ(m["product"]["id"], "v3_orvantide_13999_1y_2w0");
      // A cancelled store plan has nothing left to manage.
      if (std::string(c.store_status) == "canceled") {
        EXPECT_TRUE(m["management_url"].is_null()) << kind;
      } else {
        // The management link names apple exactly for the apple kinds.
        EXPECT_EQ(m["management_url"].get<std::string>().find("apple") != std::string::npos,
                  kind.find("apple") != std::string::npos)
            << kind;
      }
      EXPECT_TRUE(is_iso_date(m["next_payment_date"].get<std::string>()));
    }
  }
  // Two plans of one kind, or a word it does not know, change nothing.
  srv.store().set_subscription(a.id, "web");
  // Duplicate kinds, unknown words, an empty string, a trailing + and none combined with a plan
  // all throw ApiError and leave the earlier web plan untouched.
  for (const char* bad : {"web+trial", "apple+google", "gold", "", "web+", "none+web"})
    EXPECT_THROW(srv.store().set_subscription(a.id, bad), ApiError) << bad;
  EXPECT_EQ(srv.get("/payment/subscriptions", a.token).body["stripe_subscription"]["status"],
            "active");

  // Cancelling the web plan: "canceled" with today's date, still active until
  // the paid period ends; a second cancel and a cancel without a plan fail.
  srv.store().set_subscription(a.id, "web");
  auto cancel = srv.post("/stripe/cancel-subscription", json::object(), a.token);
  ASSERT_EQ(cancel.status, 200) << cancel.raw;
  auto w = srv.get("/payment/subscriptions", a.token).body["stripe_subscription"];
  EXPECT_EQ(w["status"], "canceled");
  // Cancelling stamps today's ISO date, yet the summary still counts the plan as active.
  EXPECT_EQ(w["canceled_date"], iso_date(now_ms()));
  EXPECT_EQ(srv.get("/user/summary", a.token).body["metering"]["is_active_subscription"], true);
  // Cancelling twice, or with no plan at all, is refused with 400.
  EXPECT_EQ(srv.post("/stripe/cancel-subscription", json::object(), a.token).status, 400);
  srv.store().set_subscription(a.id, "none");
  EXPECT_EQ(srv.post("/stripe/cancel-subscription", json::object(), a.token).status, 400);
}

TEST(Accounts, DeleteUserRemovesEverythingOfThatUserOnly) {
  TestServer srv;
  Account a = srv.signup("gone@example.com");
  Account b = srv.signup("stays@example.com");
  std::string item_a = srv.add_item(a.id, "Mine");
  std::string item_b = srv.add_item(b.id, "Theirs");
  srv.post("/notes/upsert-many",
           {{"notes", {{{"audio_conversion_id", item_a}, {"title", "t"}, {"body", "b"}}}}},
           a.token);
  srv.post("/notes/upsert-many",
           {{"notes", {{{"audio_conversion_id", item_b}, {"title", "t"}, {"body", "b"}}}}},
           b.token);
  auto survey = srv.post("/user/post-cancel-survey",
                         {{"data",
                           {{"email", a.email},
                            {"is_user_deleted", true},
                            {"user_cancel_reason", "Too busy"},
                            {"user_liked_features", "Voices"}}}},
                         a.token);
  ASSERT_EQ(survey.status, 200) << survey.raw;
  fs::path item_dir = srv.store().item_dir(item_a);
  // add_item is expected to leave a first-chapter file in the item's folder, so the later removal
  // of the folder is meaningful.
  ASSERT_TRUE(fs::exists(item_dir / "ch-ch1.mp3"));

  ASSERT_EQ(srv.post("/user/deleteUser", json::object(), a.token).status, 200);

  EXPECT_FALSE(fs::exists(item_dir));
  // None of these tables may keep a row with the deleted user's id.
  for (const char* table :
       {"users WHERE id", "items WHERE user_id", "notes WHERE user_id", "sessions WHERE user_id",
        "subscriptions WHERE user_id", "uploads WHERE user_id", "cancel_surveys WHERE user_id"})
    EXPECT_EQ(srv.scalar(std::string("SELECT COUNT(*) FROM ") + table + " = ?", a.id), "0")
        << table;
  // The survey answer stays, without anything that names the person.
  EXPECT_EQ(srv.scalar("SELECT user_cancel_reason FROM cancel_surveys"), "Too busy");
  // The survey row survives with its reason, but with no email left in it.
  EXPECT_EQ(srv.scalar("SELECT COUNT(*) FROM cancel_surveys WHERE email IS NOT NULL"), "0");

  // The other user's item, note and folder are untouched.
  EXPECT_EQ(srv.get("/audio/", b.token).body["data"].size(), 1u);
  EXPECT_EQ(srv.get("/notes/", b.token).body["data"]["notes"].size(), 1u);
  EXPECT_TRUE(fs::exists(srv.store().item_dir(item_b)));
}

TEST(Accounts, SurveyIsValidatedAndStored) {
  TestServer srv;
  Account a = srv.signup("v@example.com");
  json good = {{"email", a.email},
               {"is_user_deleted", false},
               {"user_cancel_reason", "Price"},
               {"user_liked_features", ""}};
  EXPECT_EQ(srv.post("/user/post-cancel-survey", {{"data", good}}, a.token).status, 200);
  // Each required field is removed in turn and must cause a 400. An empty string for liked
  // features is accepted.
  for (const char* drop :
       {"email", "is_user_deleted", "user_cancel_reason", "user_liked_features"}) {
    json bad = good;
    bad.erase(drop);
    EXPECT_EQ(srv.post("/user/post-cancel-survey", {{"data", bad}}, a.token).status, 400) << drop;
  }
  json wrong = good;
  wrong["is_user_deleted"] = "yes";
  EXPECT_EQ(srv.post("/user/post-cancel-survey", {{"data", wrong}}, a.token).status, 400);
  // Only the one valid survey was stored.
  EXPECT_EQ(srv.scalar("SELECT COUNT(*) FROM cancel_surveys WHERE user_id = ?", a.id), "1");
}

TEST(Http, CrossOriginHeadersOnEveryAnswer) {
  TestServer srv;
  Account a = srv.signup("c@example.com");
  httplib::Headers origin = {
      {"Origin", "orvantide://localhost"},
      {"Access-Control-Request-Method", "PATCH"},
      {"Access-Control-Request-Headers", "authorization,content-type,orvantide-webapp-version"}};
  // The preflight must echo the origin, allow the three request headers and allow PATCH.
  auto pre = srv.request("OPTIONS", "/audio/abc", "", std::nullopt, origin);
  EXPECT_LT(pre.status, 300);
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "orvantide://localhost");
  std::string allow = pre.header("Access-Control-Allow-Headers");
  for (const char* h : {"Content-Type", "Authorization", "Orvantide-Webapp-Version"})
    EXPECT_NE(allow.find(h), std::string::npos) << h;
  EXPECT_NE(pre.header("Access-Control-Allow-Methods").find("PATCH"), std::string::npos);

  // Success, failure and unknown paths alike.
  for (auto [path, token] : {std::pair<std::string, std::string>{"/audio/", a.token},
                             {"/audio/", ""},
                             {"/no/such/path", a.token}}) {
    auto r = srv.request("GET", path, token, std::nullopt, {{"Origin", "orvantide://localhost"}});
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "orvantide://localhost") << path;
    EXPECT_EQ(r.header("Access-Control-Expose-Headers"), "Location");
    EXPECT_EQ(r.header("Content-Type"), "application/json") << path;
  }
  // Without an Origin header, the answer allows any origin with "*".
  EXPECT_EQ(srv.get("/user/summary", a.token).header("Access-Control-Allow-Origin"), "*");
}
