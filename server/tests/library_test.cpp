/*
 * Exercises the library endpoints through a TestServer. Each test builds its own server, signs up
 * accounts, and seeds finished items with add_item instead of running conversions. The tests check
 * the JSON shapes of the list, item, chapter and queue endpoints, renaming and tag validation,
 * deletion spreading to media and notes, signed media URLs with byte ranges, and that another
 * account's records answer 404 on every route.
 */
#include <gtest/gtest.h>

#include "common.hpp"
#include "helpers.hpp"

namespace fs = std::filesystem;
using namespace orvantide::server;
using namespace orvantide::server::testing;

namespace {

// Flattens a chapter tree depth-first, each chapter before its children.
void flat(const json& children, std::vector<json>& out) {
  // Pre-order walk; for the tree add_item builds, this gives ch1, ch2, ch3.
  for (auto& c : children) {
    out.push_back(c);
    flat(c["children"], out);
  }
}

std::string path_of(const std::string& url, const std::string& base) {
  // A non-fatal check; the prefix is stripped by length even when it does not match.
  EXPECT_EQ(url.rfind(base, 0), 0u) << url;
  return url.substr(base.size());
}

}  // namespace

TEST(Library, ListItemChapterAndQueueShapes) {
  TestServer srv;
  Account a = srv.signup("lib@example.com");
  // The single item is added first, so the nested one is the newer and is listed first.
  std::string single = srv.add_item(a.id, "Single", false);
  std::string nested = srv.add_item(a.id, "Nested");

  auto list = srv.get("/audio/", a.token);
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.header("Content-Type"), "application/json");
  ASSERT_EQ(list.body["data"].size(), 2u);
  // Newest first.
  json item = list.body["data"][0];
  EXPECT_EQ(item["audioConversionID"], nested);
  for (const char* f :
       {"status", "dateAdded", "audioConversionID", "audioURL", "cover_img", "language"})
    EXPECT_TRUE(item[f].is_string()) << f;
  EXPECT_TRUE(item["tags"].is_array());
  EXPECT_TRUE(item["updated_at_ms"].is_number_integer());
  EXPECT_EQ(item["title"], "Nested");

  json conv = item["audioConversion"];
  EXPECT_EQ(conv["id"], nested);
  for (const char* f : {"audioURL", "conversionStatus", "conversionURLOriginal", "voice"})
    EXPECT_TRUE(conv[f].is_string()) << f;
  EXPECT_TRUE(conv["startTime"].is_number());
  EXPECT_TRUE(conv["updated_at_ms"].is_number());
  ASSERT_TRUE(conv["chapters"].is_object());
  EXPECT_EQ(conv["chapters"]["num_pages"], 3);
  EXPECT_TRUE(conv["chapters"]["pdf_title"].is_string());
  std::vector<json> chapters;
  flat(conv["chapters"]["children"], chapters);
  // Three chapters in all but two at the top, because ch3 sits under ch2.
  ASSERT_EQ(chapters.size(), 3u);
  EXPECT_EQ(conv["chapters"]["children"].size(), 2u);
  EXPECT_EQ(conv["chapters"]["children"][1]["children"][0]["title"], "Nested");
  for (auto& c : chapters) {
    for (const char* f : {"chapter_id", "title", "audio_url", "audio_url_status",
                          "audio_preview_url", "audio_preview_url_status", "size"})
      EXPECT_TRUE(c[f].is_string()) << f;
    EXPECT_TRUE(c["estimated_audio_ms"].is_number());
    EXPECT_TRUE(c["word_count"].is_number());
    EXPECT_TRUE(c["children"].is_array());
    // Every chapter's audio URL lies under the service's /media/ path.
    EXPECT_EQ(c["audio_url"].get<std::string>().rfind(srv.base() + "/media/", 0), 0u);
  }

  json one = list.body["data"][1];
  // An item without chapters has an empty children list, and its URL points at the single audio
  // file.
  EXPECT_EQ(one["audioConversion"]["chapters"]["children"].size(), 0u);
  EXPECT_NE(one["audioConversion"]["audioURL"].get<std::string>().find("/audio.mp3"),
            std::string::npos);

  auto got = srv.get("/audio/" + nested, a.token);
  ASSERT_EQ(got.status, 200);
  // The single-item endpoint returns exactly the entry the list showed.
  EXPECT_EQ(got.body["data"], item);

  auto detail = srv.get(
      "/audio/" + nested + "/chapter/" + chapters[2]["chapter_id"].get<std::string>(), a.token);
  ASSERT_EQ(detail.status, 200) << detail.raw;
  json d = detail.body["chapter_detail"];
  EXPECT_EQ(d["id"], chapters[2]["chapter_id"]);
  EXPECT_EQ(d["text"], "A nested part.");
  EXPECT_EQ(d["is_preview"], false);
  EXPECT_TRUE(d["images"].is_array());
  EXPECT_TRUE(d["updated_at_ms"].is_number());
  auto& words =
      d["timestamps"]["paragraph_timestamps"][0]["sentence_timestamps"][0]["word_timestamps"];
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[2]["text"], "part.");
  EXPECT_EQ(srv.get("/audio/" + nested + "/chapter/ch99", a.token).status, 404);

  auto queue = srv.get("/audio/getProcessingQueue", a.token);
  ASSERT_EQ(queue.status, 200);
  ASSERT_TRUE(queue.body["processingQueue"].is_array());
  // Every entry is complete because add_item finishes items directly.
  for (auto& e : queue.body["processingQueue"]) {
    EXPECT_TRUE(e["id"].is_string());
    EXPECT_EQ(e["status"], "complete");
  }
}

TEST(Library, RenameAndTags) {
  TestServer srv;
  Account a = srv.signup("tags@example.com");
  std::string id = srv.add_item(a.id, "Old");
  // Warm the list so a stale copy would show.
  srv.get("/audio/", a.token);

  json tags = json::array(
      {{{"label", "Work"}, {"color", "#FF6900"}}, {{"label", "Later"}, {"color", "#0ea5e9"}}});
  // Title and tags are changed in one request; surrounding spaces in the title are trimmed.
  auto r = srv.request("PATCH", "/audio/" + id, a.token,
                       json{{"tags", tags}, {"title", "  New name "}}.dump());
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["data"]["title"], "New name");
  EXPECT_EQ(r.body["data"]["tags"], tags);
  auto listed = srv.get("/audio/", a.token).body["data"][0];
  EXPECT_EQ(listed["title"], "New name");
  EXPECT_EQ(listed["tags"], tags);

  // An empty list clears the tags; the title is left alone.
  r = srv.request("PATCH", "/audio/" + id, a.token, R"({"tags":[]})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["data"]["tags"], json::array());
  EXPECT_EQ(r.body["data"]["title"], "New name");

  // Rejected cases: a colour not in hex form, an empty label, a missing colour, tags that are not
  // a list, an empty or numeric title, a body that changes nothing, and an 81-character label.
  for (std::string bad : std::vector<std::string>{
           R"({"tags":[{"label":"x","color":"red"}]})",
           R"({"tags":[{"label":"","color":"#000000"}]})", R"({"tags":[{"label":"x"}]})",
           R"({"tags":"x"})", R"({"title":""})", R"({"title":5})", R"({})",
           "{\"tags\":[{\"label\":\"" + std::string(81, 'a') + "\",\"color\":\"#000000\"}]}"}) {
    auto b = srv.request("PATCH", "/audio/" + id, a.token, bad);
    EXPECT_EQ(b.status, 400) << bad;
    EXPECT_TRUE(b.body["error_reason"].is_string());
  }
  // None of the rejected requests changed the stored title.
  EXPECT_EQ(srv.get("/audio/" + id, a.token).body["data"]["title"], "New name");
}

TEST(Library, DeleteItemRemovesAudioAndNotes) {
  TestServer srv;
  Account a = srv.signup("del@example.com");
  std::string id = srv.add_item(a.id, "Doomed");
  std::string keep = srv.add_item(a.id, "Kept");
  // A note tied to the item, to check that deletion reaches notes.
  auto note = srv.post("/notes/upsert-many",
                       {{"notes", {{{"audio_conversion_id", id}, {"title", "t"}, {"body", "b"}}}}},
                       a.token);
  ASSERT_EQ(note.status, 200);
  // The media path is captured before the delete, while the item still lists it.
  std::string media =
      path_of(srv.get("/audio/" + id, a.token).body["data"]["audioURL"], srv.base());

  auto r = srv.post("/audio/deleteAudioItem", {{"audioConversionId", id}}, a.token);
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["data"]["audioConversionID"], id);
  EXPECT_EQ(srv.get("/audio/" + id, a.token).status, 404);
  auto list = srv.get("/audio/", a.token).body["data"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["audioConversionID"], keep);
  EXPECT_EQ(srv.get(media).status, 404);
  // The item's directory is gone from disk, not just hidden.
  EXPECT_FALSE(fs::exists(srv.store().item_dir(id)));
  EXPECT_EQ(srv.get("/notes/", a.token).body["data"]["notes"].size(), 0u);
  // Notes of a deleted item are kept but marked: hidden by default, and listed with deleted_at_ms
  // when include_deleted is set.
  auto with_deleted = srv.get("/notes/?include_deleted=true", a.token).body["data"]["notes"];
  ASSERT_EQ(with_deleted.size(), 1u);
  EXPECT_TRUE(with_deleted[0]["deleted_at_ms"].is_number());
  bool seen = false;
  json queue = srv.get("/audio/getProcessingQueue", a.token).body["processingQueue"];
  for (auto& e : queue)
    if (e["id"] == id) seen = e["status"] == "deleted";
  EXPECT_TRUE(seen);
  // A second delete of the same item answers 404.
  EXPECT_EQ(srv.post("/audio/deleteAudioItem", {{"audioConversionId", id}}, a.token).status, 404);
}

TEST(Library, MediaIsServedWithRanges) {
  TestServer srv;
  Account a = srv.signup("media@example.com");
  std::string id = srv.add_item(a.id, "Sound");
  json item = srv.get("/audio/" + id, a.token).body["data"];
  // The first chapter's URL, ch1's 20,000-byte file from add_item.
  std::string audio =
      path_of(item["audioConversion"]["chapters"]["children"][0]["audio_url"], srv.base());
  std::string cover = path_of(item["cover_img"], srv.base());

  // No token needed: the media element cannot send one; the signed path is the proof.
  auto full = srv.get(audio);
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(full.raw.size(), 20000u);
  EXPECT_EQ(full.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(full.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(srv.get(cover).header("Content-Type"), "image/png");

  // A suffix range such as "bytes=-5" means the last five bytes, 19995 to 19999. A start at or
  // past 20,000 cannot be met, so the answer is 416.
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    size_t first, length;
  } cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/20000", 0, 100},
      {"bytes=19990-", 206, "bytes 19990-19999/20000", 19990, 10},
      {"bytes=-5", 206, "bytes 19995-19999/20000", 19995, 5},
      {"bytes=1000-1000", 206, "bytes 1000-1000/20000", 1000, 1},
      {"bytes=30000-40000", 416, "", 0, 0},
  };
  for (auto& c : cases) {
    auto r = srv.request("GET", audio, "", std::nullopt, {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    if (c.status != 206) continue;
    EXPECT_EQ(r.header("Content-Range"), c.content_range) << c.range;
    ASSERT_EQ(r.raw.size(), c.length) << c.range;
    // Compared against the full body, so the 251-byte pattern shows any shifted offset.
    EXPECT_EQ(r.raw, full.raw.substr(c.first, c.length)) << c.range;
  }

  // A changed signature, item or name is simply not there.
  std::string tampered = audio;
  // Flips the low bit of one character at a fixed offset after "/media/".
  tampered[tampered.find("/media/") + 7 + 24 + 1] ^= 1;
  // Keeps ch1's signed prefix but names ch2's file, so the signature no longer matches the name.
  std::string other_name = audio.substr(0, audio.rfind('/')) + "/ch-ch2.mp3";
  for (auto& p : {tampered, other_name, std::string("/media/") + id + "/00/../../orvantide.db"})
    EXPECT_EQ(srv.get(p).status, 404) << p;
}

TEST(Library, OtherUsersRecordsAreNotFound) {
  TestServer srv;
  Account a = srv.signup("owner@example.com");
  Account b = srv.signup("intruder@example.com");
  std::string item = srv.add_item(a.id, "Private");
  // A's note, whose id B then tries to read, change and delete.
  auto note = srv.post(
      "/notes/upsert-many",
      {{"notes", {{{"audio_conversion_id", item}, {"title", "t"}, {"body", "secret"}}}}}, a.token);
  std::string note_id = note.body["data"][0]["id"];
  auto form = srv.post("/pdf/get-upload-url", {{"filename", "mine.pdf"}}, a.token).body;
  std::string key = form["fields"]["key"];
  std::string boundary = "b0undary";
  std::vector<std::pair<std::string, std::string>> parts;
  for (auto& [k, v] : form["fields"].items()) parts.push_back({k, v});
  parts.push_back({"file", "%PDF-1.4 tiny"});
  // The upload sends no token; A's form fields are sent as given.
  auto up = srv.request("POST", "/storage/upload", "", multipart(parts, boundary),
                        {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
  ASSERT_EQ(up.status, 201) << up.raw;
  std::string location = up.header("Location");

  struct Route {
    const char* method;
    std::string path;
    std::optional<std::string> body;
  } routes[] = {
      {"GET", "/audio/" + item, std::nullopt},
      {"PATCH", "/audio/" + item, R"({"title":"mine now"})"},
      {"GET", "/audio/" + item + "/chapter/ch1", std::nullopt},
      {"POST", "/audio/deleteAudioItem", json{{"audioConversionId", item}}.dump()},
      {"GET", "/notes/?audio_conversion_id=" + item, std::nullopt},
      {"POST", "/notes/upsert-many",
       json{{"notes", {{{"audio_conversion_id", item}, {"title", "x"}, {"body", "y"}}}}}.dump()},
      {"POST", "/notes/upsert-many",
       json{{"notes", {{{"id", note_id}, {"title", "hijack"}}}}}.dump()},
      {"DELETE", "/notes/" + note_id, std::nullopt},
      {"GET", "/storage/" + key, std::nullopt},
      {"POST", "/audio/convert-url", json{{"url", location}}.dump()},
  };
  // B's token on every route; each must answer 404 with an error reason.
  for (auto& r : routes) {
    auto reply = srv.request(r.method, r.path, b.token, r.body);
    EXPECT_EQ(reply.status, 404) << r.method << " " << r.path << " " << reply.raw;
    EXPECT_TRUE(reply.body["error_reason"].is_string());
  }
  // Nothing of A's changed, and B's own lists stay empty.
  EXPECT_EQ(srv.get("/audio/" + item, a.token).body["data"]["title"], "Private");
  auto notes = srv.get("/notes/", a.token).body["data"]["notes"];
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["body"], "secret");
  EXPECT_EQ(srv.get("/audio/", b.token).body["data"].size(), 0u);
  EXPECT_EQ(srv.get("/notes/", b.token).body["data"]["notes"].size(), 0u);
  EXPECT_EQ(srv.get("/audio/getProcessingQueue", b.token).body["processingQueue"].size(), 0u);
  // A can still fetch the uploaded file, so B's attempt left it in place.
  EXPECT_EQ(srv.get("/storage/" + key, a.token).raw, "%PDF-1.4 tiny");
}
