/*
 * Renders a user's library rows from the items table into ordered JSON in the shape the client
 * reads, and applies the edits and deletes made from it. render_item fetches one row,
 * render_conversion_row reads its columns by position, and render_chapter walks the stored chapter
 * tree recursively. library_json caches each user's whole rendered list under a generation number,
 * and every write here calls changed() so that older cached lists are no longer served. Ownership
 * and status checks happen in the public methods; the render helpers themselves filter on nothing
 * but the id.
 */
#include "store/library_store.hpp"

#include <system_error>

#include "common.hpp"

namespace fs = std::filesystem;

namespace orvantide::server {

namespace {

// render_conversion_row and render_item read columns by index into this list (title 3, tree_json
// 13, created_at_ms 17 and so on), so inserting or reordering a name here shifts every one of
// those indices.
const char* kItemColumns =
    "id, user_id, status, title, author, description, source_url, document_type, language, "
    "voice, word_count, num_pages, pdf_title, tree_json, audio_file, cover_file, tags_json, "
    "created_at_ms, updated_at_ms";

}  // namespace

LibraryStore::LibraryStore(Db& db, const DataPaths& paths, const MediaUrls& media)
    : db_(db), paths_(paths), media_(media) {}

// Each tree node must carry id, title, children, est, words and size, because every one is read
// unguarded. Each chapter's audio is the signed URL of "ch-<id>.mp3" in the item's folder. Both
// the full and preview URLs are the same, and both statuses are always "complete". size is sent as
// a decimal string, so 1048576 becomes "1048576".
ojson LibraryStore::render_chapter(const std::string& item_id, const json& node) {
  ojson children = ojson::array();
  for (auto& c : node["children"]) children.push_back(render_chapter(item_id, c));
  std::string url = media_.url(item_id, "ch-" + node["id"].get<std::string>() + ".mp3");
  ojson out;
  out["chapter_id"] = node["id"];
  out["title"] = node["title"];
  out["children"] = std::move(children);
  out["audio_url"] = url;
  out["audio_url_status"] = "complete";
  out["audio_preview_url"] = url;
  out["audio_preview_url_status"] = "complete";
  out["estimated_audio_ms"] = node["est"];
  out["word_count"] = node["words"];
  out["size"] = std::to_string(node["size"].get<int64_t>());
  return out;
}

// Columns in the order of kItemColumns.
ojson LibraryStore::render_conversion_row(Query& q) {
  // Kept in a local because column 0 is both the conversion id and the item folder used to sign
  // every URL.
  std::string id = q.text(0);
  ojson chapters = nullptr;
  std::string audio_url;
  // tree_json is NULL on deleted items and on any item without a tree, and then chapters stays
  // JSON null instead of an empty object.
  if (auto tree = q.opt_text(13)) {
    json t = json::parse(*tree);
    ojson kids = ojson::array();
    for (auto& n : t) kids.push_back(render_chapter(id, n));
    // With no audio_file, the item's audio is its first top-level chapter: a tree with chapters
    // "1" and "2" yields the URL of ch-1.mp3.
    if (!kids.empty()) audio_url = kids[0]["audio_url"];
    chapters = ojson::object();
    chapters["children"] = std::move(kids);
    chapters["num_pages"] = q.opt_integer(11).value_or(0);
    chapters["pdf_title"] = q.opt_text(12).value_or("");
  }
  // A stored whole-item audio file takes precedence over the first-chapter URL chosen above.
  if (auto f = q.opt_text(14)) audio_url = media_.url(id, *f);
  ojson c;
  c["audioURL"] = audio_url;
  c["chapters"] = chapters;
  c["conversionStatus"] = q.text(2);
  c["conversionTaskId"] = id;
  c["conversionURLOriginal"] = q.text(6);
  // Word count and document type become JSON null when the column is NULL, while voice, language
  // and status are read as plain text.
  c["conversionWordCount"] = q.is_null(10) ? ojson(nullptr) : ojson(q.integer(10));
  c["documentType"] = q.is_null(7) ? ojson(nullptr) : ojson(q.text(7));
  c["id"] = id;
  c["startTime"] = q.integer(17);
  c["updated_at_ms"] = q.integer(18);
  c["voice"] = q.text(9);
  c["language"] = q.text(8);
  return c;
}

// Returns JSON null when no row has this id, and otherwise renders the row regardless of owner or
// status; callers decide whether it may be shown.
ojson LibraryStore::render_item(const std::string& item_id) {
  auto q = db_.query(std::string("SELECT ") + kItemColumns + " FROM items WHERE id = ?", item_id);
  if (!q.next()) return nullptr;
  ojson conv = render_conversion_row(q);
  ojson item;
  item["title"] = q.is_null(3) ? ojson(nullptr) : ojson(q.text(3));
  item["author"] = q.is_null(4) ? ojson(nullptr) : ojson(q.text(4));
  item["text"] = nullptr;
  // tags_json holds serialized JSON and is parsed, so the client gets a structure rather than a
  // string.
  item["tags"] = ojson::parse(q.text(16));
  item["description"] = q.is_null(5) ? ojson(nullptr) : ojson(q.text(5));
  item["status"] = q.text(2);
  item["dateAdded"] = iso_datetime(q.integer(17));
  item["audioConversionID"] = q.text(0);
  item["audioURL"] = conv["audioURL"];
  // A missing cover becomes an empty string, not null, unlike title, author and description.
  item["cover_img"] = q.is_null(15) ? std::string() : media_.url(q.text(0), q.text(15));
  item["updated_at_ms"] = q.integer(18);
  item["language"] = q.text(8);
  item["audioConversion"] = std::move(conv);
  return item;
}

std::string LibraryStore::library_json(const std::string& user_id) {
  // The generation is read before the query. If changed() runs while this list is being built, the
  // result is cached under the older number and the next call renders again, instead of a stale
  // list being kept as current.
  uint64_t gen = library_generation_.load();
  {
    std::lock_guard lock(cache_mutex_);
    auto it = library_cache_.find(user_id);
    // A cache hit needs both the user's entry and the current generation; any changed() since then
    // forces a new render.
    if (it != library_cache_.end() && it->second.first == gen) return it->second.second;
  }
  std::vector<std::string> ids;
  {
    auto q = db_.query(
        "SELECT id FROM items WHERE user_id = ? AND status = 'complete' "
        "ORDER BY created_at_ms DESC, id",
        user_id);
    while (q.next()) ids.push_back(q.text(0));
  }
  ojson list = ojson::array();
  for (auto& id : ids) {
    ojson item = render_item(id);
    // An item can disappear between the id query and render_item, which then returns null; such
    // items are skipped.
    if (!item.is_null()) list.push_back(std::move(item));
  }
  ojson body;
  body["data"] = std::move(list);
  std::string text = body.dump();
  std::lock_guard lock(cache_mutex_);
  // This bounds memory crudely: once more than 1000 users are cached, all entries are dropped
  // rather than evicting one.
  if (library_cache_.size() > 1000) library_cache_.clear();
  library_cache_[user_id] = {gen, text};
  return text;
}

bool LibraryStore::item_exists(const std::string& user_id, const std::string& item_id) {
  auto q = db_.query("SELECT 1 FROM items WHERE id = ? AND user_id = ? AND status = 'complete'",
                     item_id, user_id);
  return q.next();
}

bool LibraryStore::item_complete(const std::string& item_id) {
  auto q = db_.query("SELECT 1 FROM items WHERE id = ? AND status = 'complete'", item_id);
  return q.next();
}

bool LibraryStore::has_items(const std::string& user_id) {
  auto q = db_.query("SELECT 1 FROM items WHERE user_id = ? LIMIT 1", user_id);
  return q.next();
}

std::vector<std::string> LibraryStore::chapter_ids(const std::string& item_id) {
  std::vector<std::string> ids;
  auto q =
      db_.query("SELECT chapter_id FROM chapters WHERE item_id = ? ORDER BY chapter_id", item_id);
  while (q.next()) ids.push_back(q.text(0));
  return ids;
}

json LibraryStore::item_json(const std::string& user_id, const std::string& item_id) {
  if (!item_exists(user_id, item_id)) throw not_found("Audio item not found.");
  // The dump and parse turn ordered_json into json, whose objects keep keys sorted, so this
  // response loses the render order.
  return json::parse(render_item(item_id).dump());
}

json LibraryStore::update_item(const std::string& user_id, const std::string& item_id,
                               const std::optional<json>& tags,
                               const std::optional<std::string>& title) {
  {
    // The ownership check and all updates share one transaction, so a missing item throws before
    // anything is committed.
    Db::Tx tx(db_);
    if (!item_exists(user_id, item_id)) throw not_found("Audio item not found.");
    if (tags) db_.run("UPDATE items SET tags_json = ? WHERE id = ?", tags->dump(), item_id);
    if (title) db_.run("UPDATE items SET title = ? WHERE id = ?", *title, item_id);
    db_.run("UPDATE items SET updated_at_ms = ? WHERE id = ?", now_ms(), item_id);
    tx.commit();
  }
  // changed() runs only after commit. If it ran earlier, a concurrent render could cache the
  // uncommitted state under the new generation.
  changed();
  return json::parse(render_item(item_id).dump());
}

// Checks neither owner nor status and uses no transaction; any item id with a row is updated.
void LibraryStore::set_tags(const std::string& item_id, const json& tags) {
  db_.run("UPDATE items SET tags_json = ? WHERE id = ?", tags.dump(), item_id);
  changed();
}

json LibraryStore::delete_item(const std::string& user_id, const std::string& item_id) {
  json before;
  {
    Db::Tx tx(db_);
    {
      auto q = db_.query("SELECT status FROM items WHERE id = ? AND user_id = ?", item_id, user_id);
      // Any status other than deleted may be deleted, not only complete ones; a second delete of
      // the same item gets not_found.
      if (!q.next() || q.text(0) == status::kDeleted) throw not_found("Audio item not found.");
    }
    // The snapshot is taken before the row is cleared, because afterwards tree_json, audio and
    // cover are gone.
    before = json::parse(render_item(item_id).dump());
    int64_t now = now_ms();
    // The item row stays as a tombstone. Its chapters are removed outright, and its live notes get
    // the same timestamp as the item, so notes deleted earlier keep their own time.
    db_.run(
        "UPDATE items SET status = 'deleted', tree_json = NULL, audio_file = NULL, "
        "cover_file = NULL, hold = 0, updated_at_ms = ? WHERE id = ?",
        now, item_id);
    db_.run("DELETE FROM chapters WHERE item_id = ?", item_id);
    db_.run(
        "UPDATE notes SET deleted_at_ms = ?, updated_at_ms = ? "
        "WHERE audio_conversion_id = ? AND deleted_at_ms IS NULL",
        now, now, item_id);
    tx.commit();
  }
  std::error_code ec;
  // Files go only after commit. The error_code overload means a failure to remove them neither
  // throws nor undoes the database change.
  fs::remove_all(paths_.item_dir(item_id), ec);
  changed();
  return before;
}

json LibraryStore::chapter_detail(const std::string& user_id, const std::string& item_id,
                                  const std::string& chapter_id) {
  if (!item_exists(user_id, item_id)) throw not_found("Audio item not found.");
  auto q = db_.query(
      "SELECT detail_json, updated_at_ms FROM chapters WHERE item_id = ? AND chapter_id = ? "
      "AND detail_json IS NOT NULL",
      item_id, chapter_id);
  // A chapter row whose detail_json is NULL is reported as not found, the same as a missing row.
  if (!q.next()) throw not_found("Chapter not found.");
  json d = json::parse(q.text(0));
  d["id"] = chapter_id;
  d["is_preview"] = false;
  d["updated_at_ms"] = q.integer(1);
  // The stored detail is returned with the chapter id, a fixed is_preview=false and the row's time
  // added; images defaults to an empty array when absent.
  if (!d.contains("images")) d["images"] = json::array();
  return d;
}

json LibraryStore::processing_queue(const std::string& user_id) {
  // Finished and failed entries stay listed for a day, so a client polling now
  // and then still sees how its conversion ended.
  int64_t since = now_ms() - 24LL * 3600 * 1000;
  // The four in-progress states are always listed. Any other state, including deleted and Error,
  // is listed only if updated within the last day, and at most 200 rows come back newest first.
  auto q = db_.query(
      "SELECT id, status, title FROM items WHERE user_id = ? AND "
      "(status IN ('initializing','downloadedPDF','completedExtraction','incomplete') "
      " OR updated_at_ms >= ?) ORDER BY created_at_ms DESC, id LIMIT 200",
      user_id, since);
  json list = json::array();
  while (q.next()) {
    json e = {{"id", q.text(0)}, {"status", q.text(1)}};
    if (auto t = q.opt_text(2)) e["title"] = *t;
    list.push_back(std::move(e));
  }
  return list;
}

// Like render_item, this filters neither on owner nor on status.
json LibraryStore::conversion_json(const std::string& item_id) {
  auto q = db_.query(std::string("SELECT ") + kItemColumns + " FROM items WHERE id = ?", item_id);
  if (!q.next()) return nullptr;
  return json::parse(render_conversion_row(q).dump());
}

}  // namespace orvantide::server
