/*
 * Writes and reads conversion items in the items and chapters tables while a job moves them
 * through the status values: creation as initializing in the user's voice, status and cause, title
 * and author, attempt counts, and the finished result with its chapters. Status, detail and result
 * writes skip items marked deleted, so a job still running after a delete changes nothing.
 * set_status and finish_item then call library_.changed(). active_conversions and unfinished_items
 * count the same four in-progress states and leave held items out.
 */
#include "store/conversion_store.hpp"

#include "common.hpp"
#include "crypto.hpp"

namespace orvantide::server {

namespace {

// Recursive: each node becomes an object with short keys, and a leaf still gets "children": [].
json node_to_json(const ChapterNode& n) {
  json children = json::array();
  for (auto& c : n.children) children.push_back(node_to_json(c));
  return {{"id", n.id},
          {"title", n.title},
          {"est", n.estimated_ms},
          {"words", n.word_count},
          {"size", n.size_bytes},
          {"children", children}};
}

}  // namespace

json tree_to_json(const std::vector<ChapterNode>& tree) {
  // An empty tree gives []; finish_item stores NULL instead in that case.
  json out = json::array();
  for (auto& n : tree) out.push_back(node_to_json(n));
  return out;
}

ConversionStore::ConversionStore(Db& db, LibraryStore& library) : db_(db), library_(library) {}

json ConversionStore::create_conversion(const std::string& user_id, const std::string& source_url,
                                        const std::optional<std::string>& upload_key,
                                        const std::string& name_hint,
                                        const std::optional<std::string>& title,
                                        const std::optional<std::string>& demo_key, bool hold) {
  std::string id = new_id();
  int64_t now = now_ms();
  {
    Db::Tx tx(db_);
    // Used when no user row is found; the voice is read in the same transaction as the insert.
    std::string voice = "WILL";
    {
      auto q = db_.query("SELECT voice FROM users WHERE id = ?", user_id);
      if (q.next()) voice = q.text(0);
    }
    db_.run(
        "INSERT INTO items(id, user_id, status, title, source_url, upload_key, name_hint, voice, "
        "demo_key, hold, created_at_ms, updated_at_ms) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
        id, user_id, status::kInitializing, title, source_url, upload_key, name_hint, voice,
        demo_key, hold, now, now);
    tx.commit();
  }
  // Rendered after commit, so the returned object is read back from the row just written.
  return library_.conversion_json(id);
}

int64_t ConversionStore::active_conversions(const std::string& user_id) {
  // The literals match status::kInitializing through kIncomplete; renaming a status means changing
  // both this query and unfinished_items.
  auto q = db_.query(
      "SELECT COUNT(*) FROM items WHERE user_id = ? AND status IN "
      "('initializing','downloadedPDF','completedExtraction','incomplete') AND hold = 0",
      user_id);
  return q.next() ? q.integer(0) : 0;
}

std::optional<PendingItem> ConversionStore::pending_item(const std::string& item_id) {
  auto q = db_.query(
      "SELECT id, user_id, status, source_url, upload_key, name_hint, voice, attempts, demo_key "
      "FROM items WHERE id = ?",
      item_id);
  if (!q.next()) return std::nullopt;
  PendingItem p;
  p.id = q.text(0);
  p.user_id = q.text(1);
  p.status = q.text(2);
  p.source_url = q.text(3);
  p.upload_key = q.opt_text(4);
  // A NULL name hint becomes an empty string.
  p.name_hint = q.opt_text(5).value_or("");
  p.voice = q.text(6);
  p.attempts = q.integer(7);
  p.demo_key = q.opt_text(8);
  return p;
}

std::vector<std::string> ConversionStore::unfinished_items() {
  std::vector<std::string> ids;
  // Oldest first, so interrupted work is taken up again in the order it was asked for.
  auto q = db_.query(
      "SELECT id FROM items WHERE hold = 0 AND status IN "
      "('initializing','downloadedPDF','completedExtraction','incomplete') ORDER BY created_at_ms");
  while (q.next()) ids.push_back(q.text(0));
  return ids;
}

void ConversionStore::set_status(const std::string& item_id, const char* st,
                                 const std::optional<std::string>& cause) {
  // A deleted item keeps its state, and a cause of nullopt clears error_cause; library_.changed()
  // runs even when no row matched.
  db_.run(
      "UPDATE items SET status = ?, error_cause = ?, updated_at_ms = ? "
      "WHERE id = ? AND status <> 'deleted'",
      st, cause, now_ms(), item_id);
  library_.changed();
}

void ConversionStore::set_item_details(const std::string& item_id,
                                       const std::optional<std::string>& title,
                                       const std::string& fallback_title,
                                       const std::string& author) {
  std::optional<std::string> a;
  if (!author.empty()) a = author;
  // COALESCE order: the given title, else the stored one, else the fallback; for example nullopt,
  // stored NULL and fallback "report.pdf" give "report.pdf". An empty author becomes NULL, so the
  // stored author is kept.
  db_.run(
      "UPDATE items SET title = COALESCE(?, title, ?), author = COALESCE(?, author) "
      "WHERE id = ? AND status <> 'deleted'",
      title, fallback_title, a, item_id);
}

int64_t ConversionStore::bump_attempts(const std::string& item_id) {
  // Increment and read are two statements outside a transaction; a missing item gives 0.
  db_.run("UPDATE items SET attempts = attempts + 1 WHERE id = ?", item_id);
  auto q = db_.query("SELECT attempts FROM items WHERE id = ?", item_id);
  return q.next() ? q.integer(0) : 0;
}

bool ConversionStore::item_alive(const std::string& item_id) {
  auto q = db_.query("SELECT 1 FROM items WHERE id = ? AND status <> 'deleted'", item_id);
  return q.next();
}

void ConversionStore::finish_item(const std::string& item_id, const ConversionResult& r) {
  int64_t now = now_ms();
  {
    Db::Tx tx(db_);
    // Checked inside the transaction; returning here commits nothing and skips library_.changed().
    if (!item_alive(item_id)) return;
    // Old chapters are removed first, so a repeated finish replaces them instead of adding
    // duplicates.
    db_.run("DELETE FROM chapters WHERE item_id = ?", item_id);
    for (auto& c : r.chapters)
      db_.run(
          "INSERT INTO chapters(item_id, chapter_id, audio_file, duration_ms, detail_json, "
          "updated_at_ms) VALUES(?,?,?,?,?,?)",
          item_id, c.chapter_id, c.audio_file, c.duration_ms, c.detail.dump(), now);
    std::optional<std::string> tree;
    if (!r.tree.empty()) tree = tree_to_json(r.tree).dump();
    std::optional<std::string> title;
    // An empty title becomes NULL, so COALESCE below keeps the stored title.
    if (!r.title.empty()) title = r.title;
    db_.run(
        "UPDATE items SET status = 'complete', error_cause = NULL, "
        "title = COALESCE(?, title), document_type = ?, word_count = ?, num_pages = ?, "
        "pdf_title = ?, tree_json = ?, audio_file = ?, cover_file = ?, updated_at_ms = ? "
        "WHERE id = ?",
        title, r.document_type, r.word_count, r.num_pages, r.pdf_title, tree, r.audio_file,
        r.cover_file, now, item_id);
    tx.commit();
  }
  library_.changed();
}

void ConversionStore::touch_failed_item(const std::string& user_id, const std::string& demo_key) {
  // Matches every Error item of this user with this demo key, and changes only its updated_at_ms.
  db_.run(
      "UPDATE items SET updated_at_ms = ? WHERE user_id = ? AND status = 'Error' "
      "AND demo_key = ?",
      now_ms(), user_id, demo_key);
}

}  // namespace orvantide::server
