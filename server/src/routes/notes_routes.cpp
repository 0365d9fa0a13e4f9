/*
 * Registers the signed-in routes for notes: a paged list, a batch upsert and a delete, each scoped
 * to the caller's user id. The list checks its query parameters here and passes them on to
 * NoteStore.
 */
#include <algorithm>
#include <cctype>

#include "common.hpp"
#include "routes/routes.hpp"

namespace orvantide::server {

namespace {

void list_notes(NoteStore& notes, Call& c) {
  std::optional<std::string> item, cursor;
  if (c.req.has_param("audio_conversion_id")) {
    item = c.req.get_param_value("audio_conversion_id");
    // An item id in the wrong form answers 404, while a bad cursor answers 400.
    if (!is_valid_id(*item)) throw not_found("Audio item not found.");
  }
  // An empty cursor_id counts as no cursor.
  if (c.req.has_param("cursor_id") && !c.req.get_param_value("cursor_id").empty()) {
    cursor = c.req.get_param_value("cursor_id");
    if (!is_valid_id(*cursor)) throw bad_request("The notes cursor is not valid.");
  }
  int limit = 50;
  if (c.req.has_param("limit")) {
    std::string l = c.req.get_param_value("limit");
    // Allowing four digits at most keeps stoi in range before the 1-to-200 check, and 0050 is read
    // as 50.
    if (l.empty() || l.size() > 4 || !std::all_of(l.begin(), l.end(), ::isdigit) ||
        std::stoi(l) < 1 || std::stoi(l) > 200)
      throw bad_request("limit must be a whole number from 1 to 200.");
    limit = std::stoi(l);
  }
  bool deleted = false;
  if (c.req.has_param("include_deleted")) {
    std::string v = c.req.get_param_value("include_deleted");
    if (v != "true" && v != "false") throw bad_request("include_deleted must be true or false.");
    deleted = v == "true";
  }
  send_json(c.res, json{{"data", notes.list_notes(c.user.id, item, limit, cursor, deleted)}});
}

}  // namespace

void register_note_routes(Router& r) {
  using enum Access;
  NoteStore& notes = r.store().notes();

  r.get("/notes/?", kSignedIn, [&notes](Call& c) { list_notes(notes, c); });
  r.post("/notes/upsert-many", kSignedIn, [&notes](Call& c) {
    json b = c.body();
    // Only presence is checked here; the contents of notes go to upsert_notes as sent.
    if (!b.contains("notes")) throw bad_request("The field notes is required.");
    send_json(c.res, json{{"data", notes.upsert_notes(c.user.id, b["notes"])}});
  });
  r.del("/notes/([^/]+)", kSignedIn, [&notes](Call& c) {
    std::string id = c.id_param(1, "Note");
    notes.delete_note(c.user.id, id);
    send_json(c.res, json{{"status", "success"}});
  });
}

}  // namespace orvantide::server
