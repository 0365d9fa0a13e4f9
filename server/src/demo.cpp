/*
 * Seeds a demo account and, the first time, fills its library by sending built-in documents
 * through the normal upload and conversion path. seed_demo finds or creates the account and makes
 * the given password work. If the library is still empty, it converts a plain-text essay, an HTML
 * article and a generated PDF guide: each goes through convert_demo (put_upload, then
 * create_conversion, then convert_now) with a cache key from key_for. It then tags the three
 * items, adds notes, and adds one conversion left in error and one left part-way. On later runs it
 * only touches the failed entry and returns.
 */
#include "demo.hpp"

#include <orvantide/convert.hpp>

#include <iostream>

#include "common.hpp"
#include "crypto.hpp"
#include "files.hpp"

namespace fs = std::filesystem;
namespace cv = orvantide::convert;

namespace orvantide::server {

namespace {

// Bump when the demo texts or the way they are converted change, so the
// cache is not reused for different results.
constexpr const char* kDemoVersion = "demo-3";

// Paragraphs are separated by blank lines. The same text is uploaded as the file's bytes and
// hashed into its cache key, so any edit gives a new key.
const char* kEssay =
    "Most of what we learn, we learn by listening. Long before we could read, we followed the "
    "rise and fall of voices around us, and we understood stories before we knew a single letter. "
    "Reading with the ears is not a lesser kind of reading. It asks for a different attention: "
    "steady, patient, willing to let a sentence finish before judging it.\n\n"
    "A walk, a train ride or an evening chore can become an hour with a paper you meant to read "
    "for weeks. The trick is to choose well. Dense tables and long lists of numbers belong on the "
    "page. Arguments, explanations and stories travel well through the air.\n\n"
    "When a passage matters, stop and write down one sentence about it. A note taken in the moment "
    "keeps the thought from drifting away with the next paragraph.";

// A full HTML page whose head holds a title, a style and a script element beside the body's
// headings and paragraphs. The raw-string delimiter lets the quotes inside the script stand
// unescaped.
const char* kArticle = R"HTML(<!doctype html>
<html><head><title>How Paper Is Made</title>
<style>body { font-family: serif; }</style>
<script>console.log("not part of the text");</script></head>
<body>
<h1>How Paper Is Made</h1>
<p>Paper begins as wood, cotton or old paper. Whatever the source, the goal is the same: free the
long cellulose fibres and lay them down again as an even sheet.</p>
<h2>Pulping</h2>
<p>Logs are stripped of bark and cut into chips the size of a thumbnail. The chips are cooked in a
solution that dissolves lignin, the glue that holds the fibres together in the tree.</p>
<p>Recycled paper takes a shorter road. It is soaked and stirred until it falls apart, and the ink
is floated away with air bubbles that carry it to the surface.</p>
<h2>Forming the sheet</h2>
<p>The wet pulp, almost all water, is sprayed onto a moving mesh. Water drains through, and the
fibres knit into a fragile mat that rollers press and heated drums dry.</p>
<h2>Finishing</h2>
<p>Finally the paper is smoothed between polished rollers, sometimes coated with clay for printing
photographs, and wound into reels that can weigh as much as a small car.</p>
</body></html>)HTML";

// Builds the outline from which the guide's PDF is generated. Each chapter is {title, paragraphs,
// children}, the fields layout_text reads. The second chapter has two sub-chapters, and the others
// have none. The same value feeds both make_sample_pdf and the cache key.
cv::SamplePdfSpec field_guide() {
  cv::SamplePdfSpec layout;
  layout.title = "A Field Guide to Tide Pools";
  layout.author = "Orvantide";
  layout.chapters = {
      {"Introduction",
       {"Tide pools are small worlds left behind when the sea goes out. Twice a day the water "
        "returns, and twice a day the creatures in them must survive heat, wind and the beaks of "
        "hungry birds.",
        "This guide describes what you are likely to meet on a rocky shore, and how to look "
        "without doing harm. Step only on bare rock, turn stones back the way you found them, and "
        "leave every animal where it lives."},
       {}},
      {"Life on the Rocks",
       {"The shore is divided into bands. Each band is home to the animals that can stand its "
        "share of air and water."},
       {{"The Splash Zone",
         {"High on the rocks, where only spray reaches, periwinkles crowd into cracks. They seal "
          "their shells with a small door and wait, sometimes for days, for the next wave.",
          "Lichens paint the stone orange and black. They are not plants but partnerships of "
          "fungi and algae, and they grow only a few millimetres each year."},
         {}},
        {"The Middle Shore",
         {"Barnacles and mussels cover the middle shore so densely that the rock beneath is hard "
          "to see. A barnacle stands on its head inside its shell and kicks food into its mouth "
          "with feathery legs.",
          "Limpets graze the film of algae on the rock. Each one returns to the same spot after "
          "feeding, where its shell has worn a scar that fits it exactly."},
         {}}}},
      {"Visiting Safely",
       {"Check the tide table before you go, and start walking out as the water falls. Turn back "
        "while there is still plenty of time; the sea comes in faster than most people expect.",
        "Wear shoes with a good grip, since wet weed is slippery. Bring a hand lens rather than a "
        "bucket: the best way to see a tide pool is to kneel beside it and wait for it to move."},
       {}},
  };
  return layout;
}

// The key is the kind, a dash, and the first 24 hex digits of SHA-256 over the version, kind,
// voice and content, joined by newlines. For example, "essay" gives "essay-" followed by 24 hex
// digits, 30 characters in all. A change to the text, the voice or kDemoVersion gives a different
// key.
std::string key_for(const std::string& what, const std::string& content, const std::string& voice) {
  std::string all = std::string(kDemoVersion) + "\n" + what + "\n" + voice + "\n" + content;
  return what + "-" +
         sha256_hex(
             std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(all.data()), all.size()))
             .substr(0, 24);
}

// Flattens the outline into text for hashing: the title, then for each chapter "\n#<title>", each
// paragraph on its own line, its children in turn, and a closing "\n/". The closing mark keeps
// nesting visible. Chapter A containing B gives "\n#A\n#B\n/\n/", while A followed by sibling B
// gives "\n#A\n/\n#B\n/".
std::string layout_text(const cv::SamplePdfSpec& s) {
  std::string out = s.title;
  // Held in a std::function because the lambda calls itself for the children, and an auto lambda
  // cannot name itself in its own initializer.
  std::function<void(const cv::SampleChapter&)> walk = [&](const cv::SampleChapter& c) {
    out += "\n#" + c.title;
    for (auto& p : c.paragraphs) out += "\n" + p;
    for (auto& k : c.children) walk(k);
    out += "\n/";
  };
  for (auto& c : s.chapters) walk(c);
  return out;
}

// Stores bytes as an upload of the user, as the browser form would.
std::string put_upload(Store& store, const std::string& user_id, const std::string& name,
                       const std::string& type, std::string_view bytes) {
  // Builds a key of the form uploads/<user>/<new id>/<safe name>, the shape is_valid_storage_key
  // accepts. The fresh id keeps two uploads with the same name in separate folders.
  std::string key = "uploads/" + user_id + "/" + new_id() + "/" + safe_file_name(name);
  fs::path p = store.storage_path(key);
  // The folder must exist before TempFile opens its temporary file beside the target.
  fs::create_directories(p.parent_path());
  // The file is fully in place before the upload is recorded.
  write_file_atomic(p, bytes);
  store.uploads().record_upload(key, user_id, safe_file_name(name), type,
                                static_cast<int64_t>(bytes.size()));
  return key;
}

// Uploads the bytes, creates a conversion whose source is the public storage URL of the
// percent-encoded key, and passes the cache key along. It then starts the job by id and returns
// that id, which the tags and notes below refer to.
std::string convert_demo(Service& svc, const std::string& user_id, const std::string& name,
                         const std::string& type, std::string_view bytes, const std::string& key,
                         const std::string& title) {
  Store& store = svc.store();
  std::string upload = put_upload(store, user_id, name, type, bytes);
  json conv = store.conversions().create_conversion(
      user_id, svc.public_url() + "/storage/" + encode_path(upload), upload, name, title, key);
  std::string id = conv["id"];
  std::cerr << "demo: converting \"" << title << "\"\n";
  svc.jobs().convert_now(id);
  return id;
}

// A few notes on the guide's chapters, when its conversion succeeded, and one on the essay.
void add_notes(Store& store, const std::string& uid, const std::string& guide,
               const std::string& essay) {
  // The guide's notes use chapter indices 0 and 2, so they are added only when at least three
  // chapter ids exist. A guide with fewer chapters, such as a failed conversion, gets none. The
  // third note has no chapter_id or offset; the second is placed 9500 ms, that is 9.5 s, into its
  // chapter.
  std::vector<std::string> chapters = store.library().chapter_ids(guide);
  if (chapters.size() >= 3) {
    json notes = json::array(
        {{{"audio_conversion_id", guide},
          {"title", "Leave no trace"},
          {"body", "Turn stones back the way you found them."},
          {"chapter_id", chapters[0]},
          {"chapter_audio_offset_ms", 14000}},
         {{"audio_conversion_id", guide},
          {"title", "Lichens"},
          {"body", "Partnerships of fungi and algae that grow a few millimetres a year."},
          {"chapter_id", chapters[2]},
          {"chapter_audio_offset_ms", 9500}},
         {{"audio_conversion_id", guide},
          {"title", "Before going out"},
          {"body", "Check the tide table and turn back early."}}});
    store.notes().upsert_notes(uid, notes);
  }
  {
    json notes = json::array({{{"audio_conversion_id", essay},
                               {"title", "Taking notes"},
                               {"body", "Write one sentence when a passage matters."}}});
    // An ApiError from the essay's note is swallowed so seeding goes on. The guide's notes are not
    // wrapped, so an error there propagates.
    try {
      store.notes().upsert_notes(uid, notes);
    } catch (const ApiError&) {
    }
  }
}

}  // namespace

void seed_demo(Service& svc, const std::string& password) {
  Store& store = svc.store();
  AccountStore& accounts = store.accounts();
  // For an existing account, a login with the given password is tried first. Only when it throws
  // ApiError is the password set, so a changed demo password takes effect on the next start.
  auto user = accounts.find_user_by_email(kDemoEmail);
  if (!user) {
    user = accounts.create_user(kDemoEmail, password);
    // A new account gets the "web" subscription and a display name.
    store.subscriptions().set_subscription(user->id, "web");
    accounts.patch_profile(user->id, {{"first_name", "Demo"}, {"last_name", "Listener"}});
  } else {
    try {
      accounts.login(kDemoEmail, password);
    } catch (const ApiError&) {
      accounts.set_password(user->id, password);
    }
  }
  // A reference into the optional `user`, which lives to the end of the function.
  const std::string& uid = user->id;

  // Once the library has items, nothing is converted again. "demo-error" is the same key given to
  // the failed conversion created below.
  if (store.library().has_items(uid)) {
    // Keep the failed entry in the processing list across restarts.
    store.conversions().touch_failed_item(uid, "demo-error");
    return;
  }

  // The preferred voice is part of every cache key, so a different voice does not reuse audio made
  // with another. The preferences are expected to hold a "voice" string.
  std::string voice = accounts.preferences(uid)["voice"];

  // Oldest first, so the list (newest first) opens with the guide.
  std::string essay = convert_demo(svc, uid, "on-listening.txt", "text/plain", kEssay,
                                   key_for("essay", kEssay, voice), "On Listening");
  // The article follows the essay and comes before the guide, so the guide is the newest item.
  std::string article = convert_demo(svc, uid, "how-paper-is-made.html", "text/html", kArticle,
                                     key_for("article", kArticle, voice), "How Paper Is Made");
  auto guide_layout = field_guide();
  // The guide's key is hashed from its outline text, not from PDF bytes. This lets the cache be
  // checked below before any PDF is generated.
  std::string guide_key = key_for("guide", layout_text(guide_layout), voice);
  std::vector<uint8_t> pdf;
  // A cached result sits at <data dir>/demo-cache/<key>/result.json.
  bool cached = fs::exists(svc.store().data_dir() / "demo-cache" / guide_key / "result.json");
  // The PDF is generated only when no cached result exists for this key.
  if (!cached)
    pdf = cv::make_sample_pdf(guide_layout);
  else
    pdf = {'%', 'P', 'D', 'F'};  // the cached conversion is used; the bytes are never read
  std::string guide =
      convert_demo(svc, uid, "tide-pools.pdf", "application/pdf",
                   std::string_view(reinterpret_cast<const char*>(pdf.data()), pdf.size()),
                   guide_key, "A Field Guide to Tide Pools");

  // Each tag is a label and a colour. "Favorites" is given to both the guide and the essay.
  json science = {{"label", "Science"}, {"color", "#0EA5E9"}};
  json favorite = {{"label", "Favorites"}, {"color", "#FF6900"}};
  json reading = {{"label", "Reading list"}, {"color", "#22C55E"}};
  json how = {{"label", "How things work"}, {"color", "#A855F7"}};
  LibraryStore& library = store.library();
  library.set_tags(guide, json::array({science, favorite}));
  library.set_tags(article, json::array({how, reading}));
  library.set_tags(essay, json::array({favorite}));

  add_notes(store, uid, guide, essay);

  // One conversion that failed, and one held part-way for the demo.
  ConversionStore& conversions = store.conversions();
  // A conversion of a URL with no upload and an empty file name. It is set to the error status
  // with a message, so the library shows one failed entry. Both entries are created only on the
  // first seeding, because of the early return above.
  json failed = conversions.create_conversion(
      uid, "https://reports.example.invalid/quarterly-report.pdf", std::nullopt, "",
      std::string("Quarterly report"), std::string("demo-error"));
  conversions.set_status(failed["id"], status::kError,
                         "Could not resolve host: reports.example.invalid");
  // Set to kExtracted and left there, so this entry stays part-way through the pipeline.
  json held = conversions.create_conversion(uid, "https://essays.example.invalid/attention.html",
                                            std::nullopt, "", std::string("Notes on Attention"),
                                            std::string("demo-held"), true);
  conversions.set_status(held["id"], status::kExtracted);
}

}  // namespace orvantide::server
