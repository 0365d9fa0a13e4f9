/*
 * Tests the notes API: batch create and edit through upsert-many, listing newest first with limit
 * and cursor paging, filtering by item, soft deletion, and refusal of bad batches as a whole. Each
 * test starts its own TestServer, signs up one account and adds items to attach notes to. The note
 * and with helpers build request bodies, and every check reads the service's JSON replies.
 */
#include <gtest/gtest.h>

#include <set>

#include "helpers.hpp"

using namespace orvantide::server;
using namespace orvantide::server::testing;

namespace {

// Builds the smallest note the service accepts, with a body derived from the title, so note(x,
// "a") has the body "body of a".
json note(const std::string& item, const std::string& title) {
  return {{"audio_conversion_id", item}, {"title", title}, {"body", "body of " + title}};
}

// Takes j by value, so it returns a changed copy and leaves the caller's note untouched.
json with(json j, const char* key, json value) {
  j[key] = std::move(value);
  return j;
}

}  // namespace

TEST(Notes, UpsertCreatesAndUpdatesTheOwnersNotes) {
  TestServer srv;
  Account a = srv.signup("n@example.com");
  std::string item = srv.add_item(a.id, "Doc");
  json first = note(item, "First");
  first["chapter_id"] = "ch2";
  first["chapter_audio_offset_ms"] = 1234.5;
  // A user_id equal to the caller's own id is accepted; another user's id gives 403 in the
  // bad-saves test.
  first["user_id"] = a.id;
  auto r = srv.post("/notes/upsert-many", {{"notes", {first, note(item, "Second")}}}, a.token);
  ASSERT_EQ(r.status, 200) << r.raw;
  ASSERT_EQ(r.body["data"].size(), 2u);
  json saved = r.body["data"][0];
  EXPECT_TRUE(saved["id"].is_string());
  EXPECT_EQ(saved["user_id"], a.id);
  EXPECT_EQ(saved["chapter_id"], "ch2");
  EXPECT_DOUBLE_EQ(saved["chapter_audio_offset_ms"].get<double>(), 1234.5);
  EXPECT_TRUE(saved["created_at_ms"].is_number_integer());
  // On a fresh note both times are set by the same write, so they are equal.
  EXPECT_EQ(saved["created_at_ms"], saved["updated_at_ms"]);
  EXPECT_FALSE(saved.contains("deleted_at_ms"));
  // A field that was never sent is left out of the reply rather than returned as null.
  EXPECT_FALSE(r.body["data"][1].contains("chapter_id"));
  EXPECT_NE(saved["id"], r.body["data"][1]["id"]);

  // An edit is sent back whole, with the values it had; the service owns the times.
  json edit = saved;
  edit["body"] = "changed";
  // The client's created_at_ms is ignored; the check further down expects the original creation
  // time back.
  edit["created_at_ms"] = 1;
  // The times are whole milliseconds, so without this pause the update could share the old
  // updated_at_ms and fail EXPECT_GT.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto e = srv.post("/notes/upsert-many", {{"notes", {edit}}}, a.token);
  ASSERT_EQ(e.status, 200) << e.raw;
  json updated = e.body["data"][0];
  EXPECT_EQ(updated["id"], saved["id"]);
  EXPECT_EQ(updated["body"], "changed");
  EXPECT_EQ(updated["title"], "First");
  EXPECT_EQ(updated["created_at_ms"], saved["created_at_ms"]);
  EXPECT_GT(updated["updated_at_ms"].get<int64_t>(), saved["updated_at_ms"].get<int64_t>());
  // Confirms the edit replaced the note instead of adding a third.
  EXPECT_EQ(srv.get("/notes/", a.token).body["data"]["notes"].size(), 2u);
}

TEST(Notes, PagesWithCursorUntilTheLastPage) {
  TestServer srv;
  Account a = srv.signup("pages@example.com");
  std::string one = srv.add_item(a.id, "One");
  std::string two = srv.add_item(a.id, "Two");
  // Even i goes to item one and odd i to item two, so item two holds n1, n3 and n5, which is why
  // the filter check expects 3.
  for (int i = 0; i < 7; ++i)
    ASSERT_EQ(srv.post("/notes/upsert-many",
                       {{"notes", {note(i % 2 ? two : one, "n" + std::to_string(i))}}}, a.token)
                  .status,
              200);

  std::vector<std::string> titles;
  std::string cursor;
  std::vector<size_t> sizes;
  // The cap of 10 pages stops the loop if a cursor keeps coming back; seven notes at limit=3
  // should end after pages of 3, 3 and 1.
  for (int page = 0; page < 10; ++page) {
    auto r = srv.get("/notes/?limit=3" + (cursor.empty() ? "" : "&cursor_id=" + cursor), a.token);
    ASSERT_EQ(r.status, 200) << r.raw;
    auto& d = r.body["data"];
    sizes.push_back(d["notes"].size());
    for (auto& n : d["notes"]) titles.push_back(n["title"]);
    // A missing cursor_id marks the last page; an empty cursor would restart at the first page.
    if (!d.contains("cursor_id")) break;
    cursor = d["cursor_id"];
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 3, 1}));
  // Newest first, each note once.
  EXPECT_EQ(titles, (std::vector<std::string>{"n6", "n5", "n4", "n3", "n2", "n1", "n0"}));

  // An exact multiple of the page size ends without a cursor too.
  auto six = srv.get("/notes/?limit=7", a.token).body["data"];
  EXPECT_EQ(six["notes"].size(), 7u);
  EXPECT_FALSE(six.contains("cursor_id"));

  auto only_two = srv.get("/notes/?audio_conversion_id=" + two, a.token).body["data"]["notes"];
  ASSERT_EQ(only_two.size(), 3u);
  for (auto& n : only_two) EXPECT_EQ(n["audio_conversion_id"], two);

  // An empty cursor is the first page.
  EXPECT_EQ(srv.get("/notes/?limit=2&cursor_id=", a.token).body["data"]["notes"][0]["title"], "n6");
  // Zero, negative, non-numeric and too-large limits, an unknown cursor and a non-boolean
  // include_deleted are all refused with 400.
  for (const char* bad :
       {"/notes/?limit=0", "/notes/?limit=-1", "/notes/?limit=x", "/notes/?limit=1000",
        "/notes/?cursor_id=nosuchnote", "/notes/?include_deleted=yes"})
    EXPECT_EQ(srv.get(bad, a.token).status, 400) << bad;
  // An item id that does not exist is a 404, not a 400.
  EXPECT_EQ(srv.get("/notes/?audio_conversion_id=abcdef", a.token).status, 404);
}

TEST(Notes, DeleteMarksTheNote) {
  TestServer srv;
  Account a = srv.signup("d@example.com");
  std::string item = srv.add_item(a.id, "Doc");
  auto r = srv.post("/notes/upsert-many", {{"notes", {note(item, "a"), note(item, "b")}}}, a.token);
  std::string id = r.body["data"][0]["id"];
  auto del = srv.request("DELETE", "/notes/" + id, a.token);
  ASSERT_EQ(del.status, 200) << del.raw;
  auto left = srv.get("/notes/", a.token).body["data"]["notes"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["title"], "b");
  // include_deleted=true brings the deleted note back, marked with an integer deleted_at_ms.
  auto all = srv.get("/notes/?include_deleted=true", a.token).body["data"]["notes"];
  ASSERT_EQ(all.size(), 2u);
  bool marked = false;
  for (auto& n : all)
    if (n["id"] == id) marked = n["deleted_at_ms"].is_number_integer();
  EXPECT_TRUE(marked);
  // A note that is already deleted counts as not found.
  EXPECT_EQ(srv.request("DELETE", "/notes/" + id, a.token).status, 404);
  // A deleted note cannot be edited back to life.
  EXPECT_EQ(srv.post("/notes/upsert-many", {{"notes", {{{"id", id}, {"title", "again"}}}}}, a.token)
                .status,
            404);
}

TEST(Notes, BadSavesAreRefusedWhole) {
  TestServer srv;
  Account a = srv.signup("bad@example.com");
  std::string item = srv.add_item(a.id, "Doc");
  json good = note(item, "fine");
  struct Case {
    json body;
    int status;
  } cases[] = {
      {{{"notes", "x"}}, 400},
      {json::object(), 400},
      {{{"notes", {good, 5}}}, 400},
      {{{"notes", {good, {{"audio_conversion_id", item}, {"title", "no body"}}}}}, 400},
      {{{"notes", {good, {{"title", "t"}, {"body", "no item"}}}}}, 400},
      {{{"notes", {good, {{"audio_conversion_id", item}, {"title", 5}, {"body", "b"}}}}}, 400},
      {{{"notes", {good, with(note(item, "t"), "chapter_audio_offset_ms", "soon")}}}, 400},
      {{{"notes", {good, with(note(item, "t"), "chapter_audio_offset_ms", -1)}}}, 400},
      {{{"notes", {good, with(note(item, "t"), "chapter_id", "ch404")}}}, 400},
      {{{"notes", {good, with(note(item, "t"), "user_id", "someone-else")}}}, 403},
      {{{"notes", {good, note("ffffffffffffffffffffffff", "t")}}}, 404},
      {{{"notes", {good, note("../../etc", "t")}}}, 404},
      {{{"notes", {good, {{"id", "nosuchnote"}, {"title", "t"}}}}}, 404},
  };
  // Each batch puts a valid note before the bad one, so a save that stored notes one at a time
  // would leave notes behind for the final count to catch.
  for (auto& c : cases) {
    auto r = srv.post("/notes/upsert-many", c.body, a.token);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_TRUE(r.body["error_reason"].is_string()) << r.raw;
  }
  // The good note in front of each bad one was not kept either.
  EXPECT_EQ(srv.get("/notes/", a.token).body["data"]["notes"].size(), 0u);
  json many = json::array();
  // A batch of 101 notes is refused, although each note is valid on its own.
  for (int i = 0; i < 101; ++i) many.push_back(good);
  EXPECT_EQ(srv.post("/notes/upsert-many", {{"notes", many}}, a.token).status, 400);
  // An empty batch succeeds and returns an empty data array.
  EXPECT_EQ(srv.post("/notes/upsert-many", {{"notes", json::array()}}, a.token).body,
            json({{"data", json::array()}}));
}
