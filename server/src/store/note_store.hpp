// Notes: what a user wrote while listening, tied to an item and optionally
// to a chapter and a position in it. Deleting keeps a tombstone.
#pragma once

#include <optional>
#include <string>

#include "db.hpp"
#include "store/store_common.hpp"

namespace orvantide::server {

class NoteStore {
 public:
  explicit NoteStore(Db& db);

  // Newest first; {"notes", "cursor_id" (left out on the last page)}.
  json list_notes(const std::string& user_id, const std::optional<std::string>& item_id, int limit,
                  const std::optional<std::string>& cursor, bool include_deleted);
  // Notes with an id are updated, the others created, all or none; returns them as stored.
  json upsert_notes(const std::string& user_id, const json& notes);
  void delete_note(const std::string& user_id, const std::string& note_id);

 private:
  Db& db_;
};

}  // namespace orvantide::server
