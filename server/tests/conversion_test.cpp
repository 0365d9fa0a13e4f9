// Conversions through the real pipeline, kept to tiny documents.
#include <gtest/gtest.h>

#include <orvantide/convert.hpp>

#include <chrono>
#include <thread>

#include "common.hpp"
#include "crypto.hpp"
#include "files.hpp"
#include "helpers.hpp"

namespace fs = std::filesystem;
namespace cv = orvantide::convert;
using namespace orvantide::server;
using namespace orvantide::server::testing;

namespace {

// Flattens a chapter tree depth-first, adding each node before its children. For the tiny layout
// this gives Alpha, Alpha Detail, Beta.
void flat(const json& children, std::vector<json>& out) {
  for (auto& c : children) {
    out.push_back(c);
    flat(c["children"], out);
  }
}

// A trailing space is appended so the last word is flushed, and runs of whitespace never yield
// empty words: "a  b\n" gives {"a", "b"}.
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char c : text + " ") {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  return out;
}

// Timings the read-along view can follow: ordered, non-overlapping, each
// level covering the one below, and the words matching the text.
void check_detail(const json& d) {
  std::vector<std::string> words;
  // last_end carries across sentence and paragraph boundaries, so word order is checked over the
  // whole chapter. A word may start exactly where the previous one ended.
  int64_t last_end = 0;
  const auto& ts = d["timestamps"];
  EXPECT_EQ(ts["start_ms"], 0);
  for (auto& p : ts["paragraph_timestamps"]) {
    EXPECT_LE(p["start_ms"].get<int64_t>(), p["end_ms"].get<int64_t>());
    for (auto& s : p["sentence_timestamps"]) {
      EXPECT_GE(s["start_ms"].get<int64_t>(), p["start_ms"].get<int64_t>());
      EXPECT_LE(s["end_ms"].get<int64_t>(), p["end_ms"].get<int64_t>());
      for (auto& w : s["word_timestamps"]) {
        int64_t start = w["start_ms"], end = w["end_ms"];
        EXPECT_GE(start, last_end) << w.dump();
        EXPECT_LE(start, end);
        EXPECT_GE(start, s["start_ms"].get<int64_t>());
        EXPECT_LE(end, s["end_ms"].get<int64_t>());
        EXPECT_GE(w["page"].get<int>(), 1);
        last_end = end;
        words.push_back(w["text"]);
      }
    }
  }
  // The chapter's end must cover the last word and be positive, so an empty timing tree fails.
  EXPECT_LE(last_end, ts["end_ms"].get<int64_t>());
  EXPECT_GT(ts["end_ms"].get<int64_t>(), 0);
  // The word texts, concatenated in timing order, must match the chapter text split on whitespace.
  EXPECT_EQ(words, split_words(d["text"]));
}

// Accepts either an ID3 tag header or an MPEG frame sync: a first byte of 0xFF and the top three
// bits of the second byte set. For example, FF FB passes and FF 1B does not.
bool looks_like_mp3(const std::string& b) {
  if (b.size() < 4) return false;
  if (b.compare(0, 3, "ID3") == 0) return true;
  return static_cast<unsigned char>(b[0]) == 0xFF &&
         (static_cast<unsigned char>(b[1]) & 0xE0) == 0xE0;
}

// The layout is two top-level chapters, the first with one nested section. The assertions later
// expect exactly 2 children and 1 grandchild.
cv::SamplePdfSpec tiny_layout() {
  cv::SamplePdfSpec layout;
  layout.title = "Tiny Guide";
  layout.chapters = {
      {"Alpha",
       {"The first chapter opens here. It has two short sentences."},
       {{"Alpha Detail", {"A nested section with one sentence."}, {}}}},
      {"Beta", {"The last chapter ends the guide."}, {}},
  };
  return layout;
}

}  // namespace

TEST(Conversion, UploadedPdfBecomesAChapteredItem) {
  TestServer srv;
  Account a = srv.signup("pdf@example.com");
  // The voice preference is set before converting, and the new conversion record must report it.
  srv.post("/user/preferences", {{"updates", {{"voice", "LIV"}}}}, a.token);
  auto pdf = cv::make_sample_pdf(tiny_layout());
  std::string location =
      upload_bytes(srv, a, "tiny guide.pdf", std::string(pdf.begin(), pdf.end()));

  auto r = srv.post("/audio/convert-url", {{"url", location}}, a.token);
  ASSERT_EQ(r.status, 200) << r.raw << " " << location;
  json conv = r.body["audioConversion"];
  EXPECT_EQ(conv["conversionURLOriginal"], location);
  EXPECT_EQ(conv["voice"], "LIV");
  std::string id = conv["id"];
  // The entry exists as soon as the request is answered.
  bool listed = false;
  // The queue is read straight after the convert reply and before waiting, so the entry must exist
  // without any delay.
  json queue = srv.get("/audio/getProcessingQueue", a.token).body["processingQueue"];
  for (auto& e : queue) listed |= e["id"] == id;
  EXPECT_TRUE(listed);

  // wait_for returns the final status string; success is the lowercase "complete".
  ASSERT_EQ(wait_for(srv, a, id), "complete");
  auto item = srv.get("/audio/" + id, a.token).body["data"];
  EXPECT_EQ(item["title"], "Tiny Guide");
  auto& chapters = item["audioConversion"]["chapters"];
  ASSERT_EQ(chapters["children"].size(), 2u) << chapters.dump();
  EXPECT_EQ(chapters["children"][0]["title"], "Alpha");
  ASSERT_EQ(chapters["children"][0]["children"].size(), 1u);
  EXPECT_EQ(chapters["children"][0]["children"][0]["title"], "Alpha Detail");
  EXPECT_GE(chapters["num_pages"].get<int>(), 1);

  std::vector<json> all;
  flat(chapters["children"], all);
  // For each chapter at any depth, its timings are validated and its estimated_audio_ms must equal
  // the detail's end_ms. Its MP3 is then fetched and the byte count compared with the string
  // "size" field.
  for (auto& c : all) {
    auto d = srv.get("/audio/" + id + "/chapter/" + c["chapter_id"].get<std::string>(), a.token);
    ASSERT_EQ(d.status, 200);
    check_detail(d.body["chapter_detail"]);
    EXPECT_EQ(c["estimated_audio_ms"], d.body["chapter_detail"]["timestamps"]["end_ms"]);
    // audio_url is absolute; removing srv.base() leaves the path that srv.get expects.
    auto audio = srv.get(c["audio_url"].get<std::string>().substr(srv.base().size()));
    ASSERT_EQ(audio.status, 200);
    EXPECT_TRUE(looks_like_mp3(audio.raw));
    EXPECT_EQ(std::to_string(audio.raw.size()), c["size"]);
  }
  auto cover = srv.get(item["cover_img"].get<std::string>().substr(srv.base().size()));
  // A PNG file starts with one byte followed by "PNG", so bytes 1 to 3 are compared.
  EXPECT_EQ(cover.raw.substr(1, 3), "PNG");
}

TEST(Conversion, WebPageOnLoopbackWhenAllowed) {
  httplib::Server site;
  site.Get("/article.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<html><head><title>Loopback Article</title><script>var x = 1;</script></head><body>"
        "<h1>Loopback Article</h1><p>An opening paragraph.</p><h2>Second heading</h2>"
        "<p>More text follows here.</p></body></html>",
        "text/html; charset=utf-8");
  });
  int port = site.bind_to_any_port("127.0.0.1");
  std::thread t([&] { site.listen_after_bind(); });
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/article.html";

  {
    // A default-configured server must refuse the loopback URL with 400. It sits in its own scope
    // so it shuts down before the second server starts.
    TestServer strict;
    Account a = strict.signup("strict@example.com");
    EXPECT_EQ(strict.post("/audio/convert-url", {{"url", url}}, a.token).status, 400);
  }
  // allow_private_fetch lets this server fetch the same loopback page.
  TestServer srv([](ServiceConfig& c) { c.allow_private_fetch = true; });
  Account a = srv.signup("web@example.com");
  auto r = srv.post("/audio/convert-url", {{"url", url}}, a.token);
  ASSERT_EQ(r.status, 200) << r.raw;
  std::string id = r.body["audioConversion"]["id"];
  EXPECT_EQ(wait_for(srv, a, id), "complete");
  auto item = srv.get("/audio/" + id, a.token).body["data"];
  EXPECT_EQ(item["title"], "Loopback Article");
  std::vector<json> all;
  flat(item["audioConversion"]["chapters"]["children"], all);
  ASSERT_FALSE(all.empty());
  for (auto& c : all) {
    auto d =
        srv.get("/audio/" + id + "/chapter/" + c["chapter_id"].get<std::string>(), a.token).body;
    // The script body must not appear in any chapter text.
    EXPECT_EQ(d["chapter_detail"]["text"].get<std::string>().find("var x"), std::string::npos);
  }
  // stop() must come before join(), or the listen loop never returns and join blocks.
  site.stop();
  t.join();
}

TEST(Conversion, FailuresEndInErrorWithTheCauseKept) {
  TestServer srv;
  Account a = srv.signup("err@example.com");
  // The file is named .doc but its content is not a convertible document, so the conversion must
  // fail after being accepted.
  std::string location =
      upload_bytes(srv, a, "old.doc", std::string("\xD0\xCF\x11\xE0 not really a doc", 25));
  auto r = srv.post("/audio/convert-url", {{"url", location}}, a.token);
  ASSERT_EQ(r.status, 200);
  std::string id = r.body["audioConversion"]["id"];
  // The failure status is the capitalised "Error", unlike the lowercase "complete".
  EXPECT_EQ(wait_for(srv, a, id), "Error");
  // The cause is read directly from the items table because the item route returns 404 for a
  // failed conversion.
  auto cause = srv.scalar("SELECT error_cause FROM items WHERE id = ?", id);
  ASSERT_TRUE(cause);
  EXPECT_FALSE(cause->empty());
  EXPECT_EQ(srv.get("/audio/" + id, a.token).status, 404);
  // The failed entry can be removed.
  EXPECT_EQ(srv.post("/audio/deleteAudioItem", {{"audioConversionId", id}}, a.token).status, 200);
}

TEST(Conversion, InterruptedWorkIsResumedOrGivenUpAtStart) {
  TestServer srv;
  Account a = srv.signup("resume@example.com");
  std::string resumed, given_up;
  // While the service is down, leave one conversion half-done and one that
  // has been interrupted too often already.
  srv.restart([&](ServiceConfig& c) {
    Store s(c.data_dir, MediaUrls("", ""));
    std::string text = "A short note that was being converted when the service stopped.";
    std::string key = "uploads/" + a.id + "/" + new_id() + "/note.txt";
    fs::create_directories(s.storage_path(key).parent_path());
    write_file_atomic(s.storage_path(key), text);
    s.record_upload(key, a.id, "note.txt", "text/plain", static_cast<int64_t>(text.size()));
    resumed = s.create_conversion(a.id, "http://x/storage/" + key, key, "note.txt",
                                  std::string("note"))["id"];
    // kExtracted leaves this conversion partway through, with the default attempts count.
    s.set_status(resumed, status::kExtracted);
    given_up = s.create_conversion(a.id, "http://x/storage/" + key, key, "note.txt",
                                   std::string("again"))["id"];
    s.set_status(given_up, status::kDownloaded);
    // Only this row gets attempts = 3, and the test expects that to turn its restart into "Error"
    // rather than a resume.
    s.db().run("UPDATE items SET attempts = 3 WHERE id = ?", given_up);
  });
  EXPECT_EQ(wait_for(srv, a, resumed), "complete");
  EXPECT_EQ(wait_for(srv, a, given_up), "Error");
  auto item = srv.get("/audio/" + resumed, a.token).body["data"];
  // Plain text without headings is one piece of audio.
  EXPECT_NE(item["audioConversion"]["audioURL"].get<std::string>().find("/audio.mp3"),
            std::string::npos);
  // Either no chapter tree or an empty one is accepted.
  EXPECT_TRUE(item["audioConversion"]["chapters"].is_null() ||
              item["audioConversion"]["chapters"]["children"].empty());
}
