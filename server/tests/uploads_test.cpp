/*
 * End-to-end tests of the signed upload form. An authenticated POST to /pdf/get-upload-url hands
 * out a key, an expiry, a size limit and an HMAC signature. A multipart POST to /storage/upload
 * with those fields followed by the file then stores the file and answers 201 with a Location. The
 * helpers below build the parts in form order, send them with a fixed boundary and origin, and
 * sign values with the service's own secret, so tests can forge forms that are signed correctly
 * yet carry bad values. Every refused form must leave no Location, no uploads row and no stored
 * file.
 */
#include <gtest/gtest.h>

#include "common.hpp"
#include "crypto.hpp"
#include "helpers.hpp"

namespace fs = std::filesystem;
using namespace orvantide::server;
using namespace orvantide::server::testing;

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

// The fields come first, in the order fields.items() yields them, and the file part comes last.
// The server refuses a file that comes before the fields.
Parts form_parts(const json& fields, const std::string& file) {
  Parts p;
  for (auto& [k, v] : fields.items()) p.push_back({k, v});
  p.push_back({"file", file});
  return p;
}

// The name becomes the file name of the multipart file part. The Origin header lets the tests
// check the CORS headers on the reply.
Reply upload(const TestServer& srv, const Parts& parts, const std::string& name = "paper.pdf") {
  const std::string boundary = "----orvantideTestBoundary";
  return srv.request("POST", "/storage/upload", "", multipart(parts, boundary, name),
                     {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                      {"Origin", "orvantide://localhost"}});
}

// The message is "upload", key, expiry and size limit joined by newlines, signed with HMAC under
// the configured secret and written as hex. Tests use it to sign values the service never handed
// out.
std::string sign(const TestServer& srv, const std::string& key, const std::string& expires,
                 const std::string& max) {
  return hmac_hex(srv.config().secret, "upload\n" + key + "\n" + expires + "\n" + max);
}

}  // namespace

// The requested file name tries to climb out with "../". The key must still start with
// uploads/<this user's id>/ and contain no "..".
TEST(Uploads, SignedFormStoresTheFileAndAnswersLocation) {
  TestServer srv;
  Account a = srv.signup("u@example.com");
  auto form = srv.post("/pdf/get-upload-url", {{"filename", "../My Paper (final).pdf"}}, a.token);
  ASSERT_EQ(form.status, 200) << form.raw;
  EXPECT_EQ(form.body["signed_upload_url"], srv.base() + "/storage/upload");
  json fields = form.body["fields"];
  for (const char* f : {"key", "expires", "max_bytes", "signature"})
    EXPECT_TRUE(fields[f].is_string()) << f;
  std::string key = fields["key"];
  EXPECT_EQ(key.rfind("uploads/" + a.id + "/", 0), 0u);
  EXPECT_EQ(key.find(".."), std::string::npos);
  // Fields come in the order the form must send them.
  EXPECT_EQ(form.raw.find("\"key\"") < form.raw.find("\"signature\""), true);

  // The content opens with a PDF header, and it is served back byte for byte as application/pdf.
  std::string content = "%PDF-1.4\n" + std::string(5000, 'x');
  auto r = upload(srv, form_parts(fields, content));
  ASSERT_EQ(r.status, 201) << r.raw;
  std::string location = r.header("Location");
  EXPECT_EQ(location.rfind(srv.base() + "/storage/uploads/", 0), 0u);
  // Location is exposed so that a script on the allowed origin can read it.
  EXPECT_EQ(r.header("Access-Control-Expose-Headers"), "Location");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "orvantide://localhost");

  auto back = srv.get(location.substr(srv.base().size()), a.token);
  ASSERT_EQ(back.status, 200);
  EXPECT_EQ(back.raw, content);
  EXPECT_EQ(back.header("Content-Type"), "application/pdf");

  // The same form cannot be used twice.
  auto again = upload(srv, form_parts(fields, "other"));
  // A second use of a used form is refused, and the first file stays as it was.
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.header("Location"), "");
  EXPECT_EQ(srv.get(location.substr(srv.base().size()), a.token).raw, content);

  // A missing, non-string or empty filename gets 400.
  for (json bad : {json::object(), json{{"filename", 3}}, json{{"filename", ""}}})
    EXPECT_EQ(srv.post("/pdf/get-upload-url", bad, a.token).status, 400) << bad.dump();
}

TEST(Uploads, FormsThatFailAnyCheckAreRefusedWithoutLocation) {
  // The limit is lowered to 64 KiB so that the oversize case stays small.
  TestServer srv([](ServiceConfig& c) { c.max_upload_bytes = 64 * 1024; });
  Account a = srv.signup("f@example.com");
  auto fresh = [&] {
    return srv.post("/pdf/get-upload-url", {{"filename", "a.pdf"}}, a.token).body["fields"];
  };
  // This is ten seconds before now, in seconds. The expired case signs it correctly, so only the
  // time can fail.
  std::string past = std::to_string(now_ms() / 1000 - 10);

  // Signature and field checks answer 403, a file over the limit answers 413, and a form with no
  // file answers 400.
  struct Case {
    const char* what;
    std::function<Parts()> parts;
    int status;
  } cases[] = {
      {"tampered key",
       [&] {
         json f = fresh();
         // Changing the key without signing again must break the signature.
         f["key"] = "uploads/" + a.id + "/aaaa/b.pdf";
         return form_parts(f, "x");
       },
       403},
      {"key of another user, resigned with a wrong secret",
       [&] {
         json f = fresh();
         f["key"] = "uploads/someoneelse/aaaa/b.pdf";
         // The key of another user, signed with a guessed secret rather than the service's own.
         f["signature"] = hmac_hex("guess", "upload\n" + f["key"].get<std::string>() + "\n" +
                                                f["expires"].get<std::string>() + "\n" +
                                                f["max_bytes"].get<std::string>());
         return form_parts(f, "x");
       },
       403},
      {"longer expiry",
       [&] {
         json f = fresh();
         // A raised expiry is not signed again, so it fails the signature.
         f["expires"] = "99999999999";
         return form_parts(f, "x");
       },
       403},
      {"bigger size limit",
       [&] {
         json f = fresh();
         // A raised size limit is likewise left unsigned.
         f["max_bytes"] = "999999999";
         return form_parts(f, "x");
       },
       403},
      {"bad signature",
       [&] {
         json f = fresh();
         f["signature"] = std::string(64, '0');
         return form_parts(f, "x");
       },
       403},
      {"missing signature",
       [&] {
         json f = fresh();
         f.erase("signature");
         return form_parts(f, "x");
       },
       403},
      {"unexpected field",
       [&] {
         json f = fresh();
         Parts p = form_parts(f, "x");
         // An extra field placed first is refused, even though the signed fields are intact.
         p.insert(p.begin(), {"acl", "public"});
         return p;
       },
       403},
      {"expired",
       [&] {
         json f = fresh();
         f["expires"] = past;
         f["signature"] = sign(srv, f["key"], past, f["max_bytes"]);
         return form_parts(f, "x");
       },
       403},
      {"path tricks in a signed key",
       [&] {
         json f = fresh();
         // This key is signed with the real secret, so only the key check can refuse it. The
         // database file is checked for afterwards.
         std::string k = "uploads/" + a.id + "/x/../../../../orvantide.db";
         f["key"] = k;
         f["signature"] = sign(srv, k, f["expires"], f["max_bytes"]);
         return form_parts(f, "x");
       },
       403},
      {"oversize file", [&] { return form_parts(fresh(), std::string(64 * 1024 + 1, 'y')); }, 413},
      {"file before the fields",
       [&] {
         Parts p = form_parts(fresh(), "x");
         // Rotating by one moves the file part to the front.
         std::rotate(p.begin(), p.end() - 1, p.end());
         return p;
       },
       403},
      {"no file",
       [&] {
         Parts p = form_parts(fresh(), "x");
         // Dropping the last part removes the file.
         p.pop_back();
         return p;
       },
       400},
  };
  // Each refusal must also carry an error_reason string in its body.
  for (auto& c : cases) {
    auto r = upload(srv, c.parts());
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.raw;
    EXPECT_EQ(r.header("Location"), "") << c.what;
    EXPECT_TRUE(r.body["error_reason"].is_string()) << c.what;
  }
  // No uploads row was recorded and no regular file was left under files/storage.
  EXPECT_EQ(srv.scalar("SELECT COUNT(*) FROM uploads"), "0");
  // No stray partial files either.
  size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(srv.config().data_dir / "files" / "storage"))
    files += e.is_regular_file();
  EXPECT_EQ(files, 0u);
  // The database file the path case aimed at is still there.
  EXPECT_TRUE(fs::exists(srv.config().data_dir / "orvantide.db"));

  // Not a multipart form at all.
  auto plain = srv.request("POST", "/storage/upload", "", std::string("hello"),
                           {{"Content-Type", "text/plain"}});
  // A body that is not multipart at all is a 400.
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.header("Location"), "");
  // A good form still works after all that.
  EXPECT_EQ(upload(srv, form_parts(fresh(), "fine")).status, 201);
}

// The numbers of a form are read as plain digits only, even when signed:
// "-1" once read as no limit at all.
TEST(Uploads, FormNumbersMustBePlainDigits) {
  // Every case is signed with the real secret, so only the strict reading of the two numbers
  // refuses them. The forms tried are a sign, a space, an exponent, an empty value and a value
  // past 64 bits.
  TestServer srv;
  Account a = srv.signup("n@example.com");
  json form = srv.post("/pdf/get-upload-url", {{"filename", "a.pdf"}}, a.token).body["fields"];
  std::string key = form["key"], expires = form["expires"], max = form["max_bytes"];
  struct Case {
    const char* what;
    std::string expires, max;
  } cases[] = {
      {"size limit -1", expires, "-1"},
      {"size limit with a plus", expires, "+" + max},
      {"size limit with a space", expires, " " + max},
      {"size limit in exponent form", expires, "1e9"},
      {"empty size limit", expires, ""},
      {"size limit past 64 bits", expires, "184467440737095516160"},
      {"expiry with a plus", "+" + expires, max},
      {"negative expiry", "-" + expires, max},
  };
  for (auto& c : cases) {
    json f = {{"key", key},
              {"expires", c.expires},
              {"max_bytes", c.max},
              {"signature", sign(srv, key, c.expires, c.max)}};
    // The 2000-byte file stays under any limit these values could mean.
    auto r = upload(srv, form_parts(f, std::string(2000, 'z')));
    EXPECT_EQ(r.status, 403) << c.what << ": " << r.raw;
    EXPECT_EQ(r.header("Location"), "") << c.what;
  }
  EXPECT_EQ(srv.scalar("SELECT COUNT(*) FROM uploads"), "0");
  // The handed-out form was never used by the refused attempts, so it still uploads.
  EXPECT_EQ(upload(srv, form_parts(form, "fine")).status, 201);
}

// A form handed out is one the upload accepts, whatever the file was called.
TEST(Uploads, LongAndOddFileNamesGetFormsThatWork) {
  // The names are at or past the 120-character cap, or start with dots, spaces or non-ASCII bytes.
  // Where "keeps" is set, the cut must preserve that prefix or extension.
  TestServer srv;
  Account a = srv.signup("long@example.com");
  struct Case {
    std::string name;
    std::string keeps;  // a part of the name that must survive
  } cases[] = {
      {std::string(10, 'a') + "." + std::string(119, 'b'), std::string(10, 'a') + "."},
      {std::string(300, 'x') + ".pdf", ".pdf"},
      {"." + std::string(200, 'c') + ".epub", ".epub"},
      {std::string(150, ' ') + "d.txt", "d.txt"},
      {std::string(130, 'e') + " " + std::string(5, 'f'), ""},
      {"\xC3\xA9" + std::string(125, 'g') + ".html", ".html"},
  };
  for (auto& c : cases) {
    auto form = srv.post("/pdf/get-upload-url", {{"filename", c.name}}, a.token);
    ASSERT_EQ(form.status, 200) << c.name << ": " << form.raw;
    std::string key = form.body["fields"]["key"];
    // The stored name is the last segment of the signed key.
    std::string stored = key.substr(key.rfind('/') + 1);
    EXPECT_LE(stored.size(), 120u) << c.name;
    if (!c.keeps.empty()) EXPECT_NE(stored.find(c.keeps), std::string::npos) << stored;
    std::string content = "content of " + c.name;
    // The file part carries the raw, odd name, and the upload must still succeed and serve back
    // the same bytes.
    auto r = upload(srv, form_parts(form.body["fields"], content), c.name);
    ASSERT_EQ(r.status, 201) << c.name << ": " << r.raw;
    EXPECT_EQ(srv.get(r.header("Location").substr(srv.base().size()), a.token).raw, content)
        << c.name;
  }
}
