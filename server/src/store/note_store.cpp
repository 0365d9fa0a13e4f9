/*
 * Validates and stores a user's notes. read_note checks each field's JSON type and length;
 * save_note then checks ownership, the item and the chapter before updating or inserting, all
 * inside the one transaction opened by upsert_notes. list_notes pages newest first by
 * (created_at_ms, seq), and deleting only sets deleted_at_ms.
 */
#include "store/note_store.hpp"

#include <cmath>

#include "common.hpp"
#include "crypto.hpp"

namespace orvantide::server {

namespace {

// Per-request caps: notes per save, and title and body length in bytes.
constexpr size_t kMaxNotesPerSave = 100;
constexpr size_t kMaxTitle = 1000;
constexpr size_t kMaxBody = 50000;

const char* kNoteColumns =
    "id, audio_conversion_id, user_id, title, body, chapter_id, chapter_audio_offset_ms, "
    "created_at_ms, updated_at_ms, deleted_at_ms";

// Reads columns by position in kNoteColumns. chapter_id, offset and deleted_at_ms are left out of
// the object when NULL rather than sent as null.
json note_from_row(Query& q) {
  json n = {{"id", q.text(0)},
            {"audio_conversion_id", q.text(1)},
            {"user_id", q.text(2)},
            {"title", q.text(3)},
            {"body", q.text(4)},
            {"created_at_ms", q.integer(7)},
            {"updated_at_ms", q.integer(8)}};
  if (!q.is_null(5)) n["chapter_id"] = q.text(5);
  if (!q.is_null(6)) n["chapter_audio_offset_ms"] = q.real(6);
  if (!q.is_null(9)) n["deleted_at_ms"] = q.integer(9);
  return n;
}

// Absent and null both give nullopt. A non-string value or a string longer than max_len bytes is a
// 400 error.
std::optional<std::string> opt_string(const json& note, const char* key, size_t max_len) {
  if (!note.contains(key) || note[key].is_null()) return std::nullopt;
  if (!note[key].is_string())
    throw bad_request(std::string("Note field ") + key + " must be text.");
  const auto& s = note[key].get_ref<const std::string&>();
  if (s.size() > max_len) throw bad_request(std::string("Note field ") + key + " is too long.");
  return s;
}

// One note of a save with its fields checked; a field left out is empty.
struct NoteFields {
  std::optional<std::string> id, item, owner, title, body, chapter;
  std::optional<double> offset;
  // These flags separate an absent key from an explicit null, which std::optional alone cannot, so
  // an update can clear the chapter position without touching it when it is omitted.
  bool has_chapter = false, has_offset = false;  // present, even as null
};

NoteFields read_note(const json& n) {
  if (!n.is_object()) throw bad_request("Each note must be an object.");
  NoteFields f;
  f.id = opt_string(n, "id", 64);
  f.item = opt_string(n, "audio_conversion_id", 64);
  f.owner = opt_string(n, "user_id", 64);
  f.title = opt_string(n, "title", kMaxTitle);
  f.body = opt_string(n, "body", kMaxBody);
  f.chapter = opt_string(n, "chapter_id", 64);
  if (n.contains("chapter_audio_offset_ms") && !n["chapter_audio_offset_ms"].is_null()) {
    const json& o = n["chapter_audio_offset_ms"];
    // A negative, non-finite or non-numeric offset is rejected; 1500.5 is kept as is and -1
    // throws.
    if (!o.is_number() || !std::isfinite(o.get<double>()) || o.get<double>() < 0)
      throw bad_request("chapter_audio_offset_ms must be a number of milliseconds.");
    f.offset = o.get<double>();
  }
  f.has_chapter = n.contains("chapter_id");
  f.has_offset = n.contains("chapter_audio_offset_ms");
  return f;
}

// Updates the note with an id, or creates one; returns its id.
std::string save_note(Db& db, const std::string& user_id, NoteFields f, int64_t now) {
  // user_id in the body is optional, but if given it must equal the signed-in user.
  if (f.owner && *f.owner != user_id)
    throw ApiError(403, "forbidden", "Notes can only be saved for the signed-in user.");
  if (f.id) {
    // An id in a bad format is reported as not found, the same as an unknown id, and so are notes
    // of other users and deleted notes.
    if (!is_valid_id(*f.id)) throw not_found("Note not found.");
    auto q = db.query(
        "SELECT audio_conversion_id FROM notes WHERE id = ? AND user_id = ? "
        "AND deleted_at_ms IS NULL",
        *f.id, user_id);
    if (!q.next()) throw not_found("Note not found.");
    // An update that leaves out audio_conversion_id keeps the note's current item, and one that
    // names another item moves it there.
    if (!f.item) f.item = q.text(0);
  } else {
    if (!f.item) throw bad_request("A new note needs audio_conversion_id.");
    if (!f.title || !f.body) throw bad_request("A new note needs a title and a body.");
  }
  // The target item must belong to the user and be complete, both for new notes and for moved
  // ones.
  if (!is_valid_id(*f.item)) throw not_found("Audio item not found.");
  {
    auto q = db.query("SELECT 1 FROM items WHERE id = ? AND user_id = ? AND status = 'complete'",
                      *f.item, user_id);
    if (!q.next()) throw not_found("Audio item not found.");
  }
  // The chapter is checked against the chapters table of the item the note will end up on.
  if (f.chapter) {
    auto q = db.query("SELECT 1 FROM chapters WHERE item_id = ? AND chapter_id = ?", *f.item,
                      *f.chapter);
    if (!q.next()) throw bad_request("The note's chapter is not part of this item.");
  }
  if (f.id) {
    // Fields left out keep their stored values; explicit nulls clear the position.
    db.run(
        "UPDATE notes SET audio_conversion_id = ?, title = COALESCE(?, title), "
        "body = COALESCE(?, body), chapter_id = CASE WHEN ? THEN ? ELSE chapter_id END, "
        "chapter_audio_offset_ms = CASE WHEN ? THEN ? ELSE chapter_audio_offset_ms END, "
        "updated_at_ms = ? WHERE id = ?",
        *f.item, f.title, f.body, f.has_chapter, f.chapter, f.has_offset, f.offset, now, *f.id);
    return *f.id;
  }
  // A new note needs title and body, checked above, so dereferencing them here is guarded.
  std::string id = new_id();
  db.run(
      "INSERT INTO notes(id, user_id, audio_conversion_id, title, body, chapter_id, "
      "chapter_audio_offset_ms, created_at_ms, updated_at_ms) VALUES(?,?,?,?,?,?,?,?,?)",
      id, user_id, *f.item, *f.title, *f.body, f.chapter, f.offset, now, now);
  return id;
}

}  // namespace

NoteStore::NoteStore(Db& db) : db_(db) {}

// The item filter accepts any status but deleted, unlike save_note, which needs complete.
json NoteStore::list_notes(const std::string& user_id, const std::optional<std::string>& item_id,
                           int limit, const std::optional<std::string>& cursor,
                           bool include_deleted) {
  if (item_id) {
    auto q = db_.query("SELECT 1 FROM items WHERE id = ? AND user_id = ? AND status <> 'deleted'",
                       *item_id, user_id);
    if (!q.next()) throw not_found("Audio item not found.");
  }
  // Keyset paging: the cursor names the last note of the page before.
  int64_t after_created = INT64_MAX, after_seq = INT64_MAX;
  if (cursor) {
    // The cursor note is looked up without a deleted filter, so a cursor that pointed at a note
    // deleted since then still pages.
    auto q = db_.query("SELECT created_at_ms, seq FROM notes WHERE id = ? AND user_id = ?", *cursor,
                       user_id);
    if (!q.next()) throw bad_request("The notes cursor is not valid.");
    after_created = q.integer(0);
    after_seq = q.integer(1);
  }
  // INT64_MAX in both positions makes the first page take everything. ?2 IS NULL disables the item
  // filter when no item was given. One row beyond limit is fetched to detect another page: with
  // limit 20, a 21st row sets more and the cursor becomes the 20th note's id.
  auto q =
      db_.query(std::string("SELECT ") + kNoteColumns +
                    " FROM notes WHERE user_id = ?1 AND (?2 IS NULL OR audio_conversion_id = ?2) "
                    "AND (?3 OR deleted_at_ms IS NULL) AND (created_at_ms, seq) < (?4, ?5) "
                    "ORDER BY created_at_ms DESC, seq DESC LIMIT ?6",
                user_id, item_id, include_deleted, after_created, after_seq, limit + 1);
  json notes = json::array();
  bool more = false;
  while (q.next()) {
    if (static_cast<int>(notes.size()) == limit) {
      more = true;
      break;
    }
    notes.push_back(note_from_row(q));
  }
  json data = {{"notes", notes}};
  if (more) data["cursor_id"] = notes.back()["id"];
  return data;
}

// All notes share one timestamp and one transaction, so an error in any note discards the whole
// batch. An id given twice updates the same note twice and appears twice in the result.
json NoteStore::upsert_notes(const std::string& user_id, const json& notes) {
  if (!notes.is_array()) throw bad_request("notes must be a list.");
  if (notes.size() > kMaxNotesPerSave) throw bad_request("Too many notes in one request.");
  int64_t now = now_ms();
  std::vector<std::string> saved;
  {
    Db::Tx tx(db_);
    for (const json& n : notes) saved.push_back(save_note(db_, user_id, read_note(n), now));
    tx.commit();
  }
  json out = json::array();
  for (auto& id : saved) {
    // The notes are re-read after commit, so the response shows stored values, including fields an
    // update left unchanged.
    auto q = db_.query(std::string("SELECT ") + kNoteColumns + " FROM notes WHERE id = ?", id);
    if (q.next()) out.push_back(note_from_row(q));
  }
  return out;
}

void NoteStore::delete_note(const std::string& user_id, const std::string& note_id) {
  int64_t now = now_ms();
  int64_t n = db_.run(
      "UPDATE notes SET deleted_at_ms = ?, updated_at_ms = ? "
      "WHERE id = ? AND user_id = ? AND deleted_at_ms IS NULL",
      now, now, note_id, user_id);
  // A note that is already deleted, unknown or owned by someone else all give not_found, because
  // the update then matches no row.
  if (n == 0) throw not_found("Note not found.");
}

}  // namespace orvantide::server
