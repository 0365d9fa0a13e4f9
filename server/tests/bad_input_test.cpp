/*
 * Sends malformed and hostile requests to a TestServer and checks that each one is rejected
 * cleanly and that the service keeps working. The first test walks a fixed table of method, path,
 * optional body and expected status. Every reply must be a JSON object with string error_reason
 * and error_type fields. Afterwards the item must still load and the processing queue must still
 * report one entry. The second test sends random mutations of valid bodies and GET paths from a
 * fixed-seed generator, capped at 3000 requests or 15 seconds, and allows no 5xx replies. Once it
 * finishes, the seeded note, the item and the user summary must all still be readable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "helpers.hpp"

using namespace orvantide::server;
using namespace orvantide::server::testing;

TEST(BadInput, EachGetsAClear4xx) {
  TestServer srv;
  Account a = srv.signup("bad@example.com");
  std::string item = srv.add_item(a.id, "Doc");
  // 2 << 20 is 2,097,152 'a' characters wrapped in a url field, so both routes below must answer
  // 413 for size rather than 400 for content.
  std::string huge = "{\"url\":\"" + std::string(2 << 20, 'a') + "\"}";
  // A body of std::nullopt means no body is sent, which is used for GET and DELETE. That differs
  // from the empty-string login case, which sends an empty payload that must still be rejected
  // with 400.
  struct Case {
    const char* method;
    std::string path;
    std::optional<std::string> body;
    int status;
  } cases[] = {
      // Malformed, wrong shape, wrong types, missing fields.
      {"POST", "/user/login", "{\"email\":", 400},
      {"POST", "/user/login", "[1,2,3]", 400},
      {"POST", "/user/login", "", 400},
      {"POST", "/user/login", "{\"email\":\"\\ud800\",\"password\":\"x\"}", 400},
      {"POST", "/audio/convert-url", "{}", 400},
      {"POST", "/audio/convert-url", "{\"url\":42}", 400},
      {"POST", "/audio/convert-url", "{\"url\":null}", 400},
      {"POST", "/audio/deleteAudioItem", "{\"audioConversionId\":[\"x\"]}", 400},
      {"POST", "/pdf/get-upload-url", "\"just a string\"", 400},
      {"PATCH", "/audio/" + item, "{\"tags\":{\"label\":\"x\"}}", 400},
      {"POST", "/notes/upsert-many", "{\"notes\":null}", 400},
      // Too big.
      {"POST", "/audio/convert-url", huge, 413},
      {"POST", "/notes/upsert-many", huge, 413},
      // Path tricks in identifiers and keys.
      {"GET", "/audio/..%2F..%2Forvantide.db", std::nullopt, 404},
      {"GET", "/audio/" + std::string(300, 'a'), std::nullopt, 404},
      {"GET", "/audio/" + item + "/chapter/..", std::nullopt, 404},
      {"GET", "/audio/" + item + "/chapter/%2e%2e", std::nullopt, 404},
      {"GET", "/audio/it%27s", std::nullopt, 404},
      {"DELETE", "/notes/..", std::nullopt, 404},
      {"DELETE", "/notes/x%00y", std::nullopt, 404},
      {"GET", "/storage/uploads/" + a.id + "/x/../../../orvantide.db", std::nullopt, 404},
      {"GET", "/storage/..%2f..%2forvantide.db", std::nullopt, 404},
      {"POST", "/audio/deleteAudioItem", "{\"audioConversionId\":\"../../x\"}", 404},
      // Hostile addresses.
      {"POST", "/audio/convert-url", "{\"url\":\"file:///etc/passwd\"}", 400},
      {"POST", "/audio/convert-url", "{\"url\":\"ftp://example.org/a.pdf\"}", 400},
      {"POST", "/audio/convert-url", "{\"url\":\"javascript:alert(1)\"}", 400},
      {"POST", "/audio/convert-url", "{\"url\":\"gopher://example.org:70/\"}", 400},
      {"POST", "/audio/convert-url", "{\"url\":\"example.org/a.pdf\"}", 400},
      {"POST", "/audio/convert-url", "{\"url\":\"http://127.0.0.1:8787/user/summary\"}", 400},
      {"POST", "/audio/convert-url", "{\"url\":\"http://localhost/\"}", 400},
      {"POST", "/audio/convert-url", "{\"url\":\"http://[::1]/\"}", 400},
      {"POST", "/audio/convert-url", "{\"url\":\"http://[::ffff:127.0.0.1]/\"}", 400},
      {"POST", "/audio/convert-url", "{\"url\":\"http://10.1.2.3/a.pdf\"}", 400},
      {"POST", "/audio/convert-url", "{\"url\":\"http://192.168.0.1/\"}", 400},
      {"POST", "/audio/convert-url", "{\"url\":\"http://169.254.169.254/latest/meta-data\"}", 400},
      {"POST", "/audio/convert-url", "{\"url\":\"http://2130706433/\"}", 400},
      {"POST", "/audio/convert-url", "{\"url\":\"http://0x7f.1/\"}", 400},
      {"POST", "/audio/convert-url", "{\"url\":\"http://user:pw@example.org/\"}", 400},
      {"POST", "/audio/convert-url", "{\"url\":\"http://exa mple.org/\"}", 400},
  };
  // Every case carries the account's token, so a 401 from missing authentication would show up as
  // a status mismatch rather than pass.
  for (auto& c : cases) {
    auto r = srv.request(c.method, c.path, a.token, c.body);
    // Path and body are cut to 80 characters in the failure message so the 2 MiB case does not
    // flood the log.
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path.substr(0, 80) << " "
                                  << (c.body ? c.body->substr(0, 80) : "");
    // This is an ASSERT so the loop stops before the field lookups below run on a reply that is
    // not an object.
    ASSERT_TRUE(r.body.is_object()) << c.path.substr(0, 80) << " " << r.raw.substr(0, 200);
    EXPECT_TRUE(r.body["error_reason"].is_string());
    EXPECT_TRUE(r.body["error_type"].is_string());
  }
  // Still serving, nothing lost, and no conversion was queued by any of them.
  EXPECT_EQ(srv.get("/audio/" + item, a.token).status, 200);
  // size() is unsigned, hence the 1u; the count must equal exactly one after all the rejected
  // convert-url cases.
  EXPECT_EQ(srv.get("/audio/getProcessingQueue", a.token).body["processingQueue"].size(), 1u);
}

// Random and mutated bodies against every JSON route, bounded in count and time.
TEST(BadInput, FuzzedBodiesNeverBreakTheService) {
  TestServer srv;
  Account a = srv.signup("fuzz@example.com");
  std::string item = srv.add_item(a.id, "Doc");
  // This note titled "keep" is the data the fuzz loop must not destroy; it is looked up again at
  // the end.
  srv.post("/notes/upsert-many",
           {{"notes", {{{"audio_conversion_id", item}, {"title", "keep"}, {"body", "me"}}}}},
           a.token);

  // Each seed is a valid body for its route, so mutated copies stay close to well-formed JSON. The
  // GET seed is empty because GET requests send no body; their path is mutated instead.
  struct Route {
    const char* method;
    std::string path;
    std::string seed;
  } routes[] = {
      {"POST", "/user/login", R"({"email":"fuzz@example.com","password":"x"})"},
      {"POST", "/user/register", R"({"email":"f2@example.com","password":"long enough"})"},
      {"PATCH", "/user/profile", R"({"updates":{"first_name":"a","dob":"2000-01-01"}})"},
      {"POST", "/user/preferences",
       R"({"updates":{"voice":"AMY","audio_note_capture":"sentence"}})"},
      {"POST", "/user/post-cancel-survey",
       R"({"data":{"email":"a","is_user_deleted":false,"user_cancel_reason":"r","user_liked_features":"f"}})"},
      {"POST", "/stripe/modify-subscription", R"({"stripe_price_id":"price_x"})"},
      {"PATCH", "/audio/" + item, R"({"tags":[{"label":"a","color":"#000000"}],"title":"t"})"},
      {"POST", "/audio/convert-url", R"({"url":"https://example.invalid/a.pdf"})"},
      {"POST", "/pdf/get-upload-url", R"({"filename":"a.pdf"})"},
      {"POST", "/notes/upsert-many",
       R"({"notes":[{"audio_conversion_id":")" + item +
           R"(","title":"t","body":"b","chapter_id":"ch1","chapter_audio_offset_ms":5}]})"},
      {"GET", "/notes/?limit=3&cursor_id=x&include_deleted=true", ""},
  };
  // The fixed seed 12345 makes the request sequence repeatable, though the deadline can cut it off
  // at a different count on slower machines.
  std::mt19937 rng(12345);
  // Mutation characters are JSON punctuation, digits, the letters of true, false and null, a
  // backslash escape fragment, a control byte and URL characters.
  const std::string alphabet =
      std::string("{}[]\":,0123456789.-+eE truefalsnul\\u00ff") + "\x01" + "abc#/%";
  // Applies 1 to 4 random edits: delete 1 to 3 characters, insert one alphabet character,
  // overwrite one byte with any value, or duplicate up to 7 characters in place. For example, with
  // s = "abc", pos = 1 and a length of 2, the duplicate edit inserts "bc" and gives "abcbc".
  auto mutate = [&](std::string s) {
    int n = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) {
      // pos can equal s.size(), which is valid for insert but is skipped by the delete and
      // overwrite cases.
      size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 4) {
        case 0:
          if (!s.empty() && pos < s.size()) s.erase(pos, 1 + rng() % 3);
          break;
        case 1:
          s.insert(pos, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 2:
          if (pos < s.size()) s[pos] = static_cast<char>(rng() % 256);
          break;
        case 3:
          // substr clamps at the end of the string, so at pos == size this inserts nothing.
          s.insert(pos, s.substr(pos, rng() % 8));
          break;
      }
    }
    return s;
  };

  // One client is reused until a send fails, and is then replaced with a fresh one.
  auto client = srv.client();
  // The loop stops at whichever comes first: 3000 requests or this 15-second deadline.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int sent = 0;
  for (; sent < 3000 && std::chrono::steady_clock::now() < deadline; ++sent) {
    auto& r = routes[rng() % std::size(routes)];
    // One body in five is 0 to 39 copies of a single random byte; the rest are mutated seeds.
    std::string body =
        rng() % 5 == 0 ? std::string(rng() % 40, static_cast<char>(rng() % 256)) : mutate(r.seed);
    std::string path = r.path;
    // Only GET paths are mutated; other routes keep their path so the fuzzed body keeps reaching
    // the same handler.
    if (std::string(r.method) == "GET") path = mutate(path);
    httplib::Request req;
    req.method = r.method;
    req.path = path;
    req.headers = {{"Authorization", a.token}, {"Content-Type", "application/json"}};
    if (std::string(r.method) != "GET") req.body = body;
    auto res = client->send(req);
    if (!res) {  // a mangled path the client itself refused to send
      client = srv.client();
      continue;
    }
    // Any status below 500 passes, including 2xx for mutations that happen to stay valid.
    ASSERT_LT(res->status, 500) << r.method << " " << path << " " << body;
    if (res->status >= 400) {
      // With exceptions disabled, parse returns a discarded value for invalid JSON, and is_object
      // rejects it. A non-JSON error body therefore fails the assertion instead of throwing.
      json j = json::parse(res->body, nullptr, false);
      ASSERT_TRUE(j.is_object() && j["error_reason"].is_string())
          << path << " " << body << " -> " << res->body;
    }
  }
  // At least 200 requests must fit within the deadline for the run to count.
  EXPECT_GT(sent, 200);
  auto notes = srv.get("/notes/?audio_conversion_id=" + item, a.token).body["data"]["notes"];
  bool kept = false;
  for (auto& n : notes) kept |= n["title"] == "keep";
  EXPECT_TRUE(kept);
  EXPECT_EQ(srv.get("/audio/" + item, a.token).status, 200);
  EXPECT_EQ(srv.get("/user/summary", a.token).status, 200);
}
