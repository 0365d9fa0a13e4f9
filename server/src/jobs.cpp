#include "jobs.hpp"

#include <orvantide/convert.hpp>

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <system_error>

#include "common.hpp"
#include "files.hpp"

namespace fs = std::filesystem;
namespace cv = orvantide::convert;

namespace orvantide::server {

namespace {

json timings_json(const cv::SynthResult& r) {
  json paragraphs = json::array();
  for (auto& p : r.paragraphs) {
    json sentences = json::array();
    for (auto& s : p.sentences) {
      json words = json::array();
      for (auto& w : s.words)
        words.push_back(
            {{"start_ms", w.start_ms}, {"end_ms", w.end_ms}, {"text", w.text}, {"page", w.page}});
      sentences.push_back(
          {{"start_ms", s.start_ms}, {"end_ms", s.end_ms}, {"word_timestamps", words}});
    }
    paragraphs.push_back(
        {{"start_ms", p.start_ms}, {"end_ms", p.end_ms}, {"sentence_timestamps", sentences}});
  }
  return {{"start_ms", 0}, {"end_ms", r.duration_ms}, {"paragraph_timestamps", paragraphs}};
}

json result_to_json(const ConversionResult& r) {
  json chapters = json::array();
  for (auto& c : r.chapters)
    chapters.push_back({{"chapter_id", c.chapter_id},
                        {"audio_file", c.audio_file},
                        {"duration_ms", c.duration_ms},
                        {"detail", c.detail}});
  return {{"title", r.title},
          {"document_type", r.document_type},
          {"num_pages", r.num_pages},
          {"pdf_title", r.pdf_title},
          {"word_count", r.word_count},
          {"tree", tree_to_json(r.tree)},
          {"audio_file", r.audio_file ? json(*r.audio_file) : json(nullptr)},
          {"cover_file", r.cover_file ? json(*r.cover_file) : json(nullptr)},
          {"chapters", chapters}};
}

ChapterNode node_from_json(const json& j) {
  ChapterNode n{j["id"], j["title"], j["est"], j["words"], j["size"], {}};
  for (auto& c : j["children"]) n.children.push_back(node_from_json(c));
  return n;
}

ConversionResult result_from_json(const json& j) {
  ConversionResult r;
  r.title = j["title"];
  r.document_type = j["document_type"];
  r.num_pages = j["num_pages"];
  r.pdf_title = j["pdf_title"];
  r.word_count = j["word_count"];
  for (auto& n : j["tree"]) r.tree.push_back(node_from_json(n));
  if (!j["audio_file"].is_null()) r.audio_file = j["audio_file"].get<std::string>();
  if (!j["cover_file"].is_null()) r.cover_file = j["cover_file"].get<std::string>();
  for (auto& c : j["chapters"])
    r.chapters.push_back({c["chapter_id"], c["audio_file"], c["duration_ms"], c["detail"]});
  return r;
}

}  // namespace

Jobs::Jobs(Store& store, JobsConfig config) : store_(store), config_(std::move(config)) {}

Jobs::~Jobs() { stop(); }

void Jobs::start() {
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    stopping_ = false;
  }
  for (int i = 0; i < std::max(1, config_.workers); ++i) threads_.emplace_back([this] { worker(); });
  for (auto& id : store_.unfinished_items()) enqueue(id);
}

void Jobs::enqueue(const std::string& item_id) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(item_id);
  }
  cv_.notify_one();
}

void Jobs::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
  std::lock_guard lock(mutex_);
  started_ = false;
}

void Jobs::check_stop() const {
  if (stopping_.load()) throw Interrupted{};
}

void Jobs::worker() {
  // Narration yields to answering requests; the threads it starts inherit
  // both the name and the lower priority.
  pthread_setname_np(pthread_self(), "convert");
  errno = 0;
  int nice_now = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(19, nice_now + 10));
  for (;;) {
    std::string id;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      id = queue_.front();
      queue_.pop_front();
      if (active_.count(id)) continue;
      active_.insert(id);
    }
    run(id);
    {
      std::lock_guard lock(mutex_);
      active_.erase(id);
    }
  }
}

void Jobs::convert_now(const std::string& item_id) { run(item_id); }

void Jobs::run(const std::string& item_id) {
  std::optional<PendingItem> item;
  try {
    item = store_.pending_item(item_id);
    if (!item || item->status == status::kComplete || item->status == status::kDeleted ||
        item->status == status::kError)
      return;
    if (store_.bump_attempts(item_id) > config_.max_attempts) {
      store_.record_failure(item_id, "The conversion was interrupted too many times.");
      std::cerr << "conversion " << item_id << " given up after repeated interruptions\n";
      return;
    }
  } catch (const std::exception& e) {
    // The attempt could not be counted (a full disk, say), so it is not made;
    // the next start takes the item up again.
    std::cerr << "conversion " << item_id << " not started: " << e.what() << "\n";
    return;
  }
  try {
    convert(*item);
  } catch (const Interrupted&) {
    std::cerr << "conversion " << item_id << " paused; it resumes at the next start\n";
  } catch (const cv::ConvertError& e) {
    std::cerr << "conversion " << item_id << " failed: " << e.what() << "\n";
    store_.record_failure(item_id, e.what());
  } catch (const std::exception& e) {
    std::cerr << "conversion " << item_id << " failed unexpectedly: " << e.what() << "\n";
    store_.record_failure(item_id, is_storage_full(e) ? std::string(kStorageFullReason)
                                                      : std::string("internal error: ") + e.what());
  }
  // A conversion's buffers are large and short-lived; hand them back.
  malloc_trim(0);
}

void Jobs::convert(const PendingItem& item) {
  fs::path dir = store_.item_dir(item.id);
  fs::create_directories(dir);

  // A demo document converted once before is taken from the cache as it is.
  fs::path cached;
  if (item.demo_key && !config_.demo_cache.empty()) {
    cached = config_.demo_cache / *item.demo_key;
    if (fs::exists(cached / "result.json")) {
      ConversionResult r = result_from_json(json::parse(read_file(cached / "result.json")));
      for (auto& e : fs::directory_iterator(cached))
        if (e.path().filename() != "result.json")
          fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
      store_.finish_item(item.id, r);
      return;
    }
  }

  // 1. The source: an upload of this user, or a fetched address.
  fs::path source = dir / "source.bin";
  fs::path source_meta = dir / "source.json";
  std::string content_type, name = item.name_hint;
  if (fs::exists(source) && fs::exists(source_meta)) {
    json m = json::parse(read_file(source_meta));
    content_type = m["content_type"];
    name = m["name"];
  } else if (item.upload_key) {
    auto up = store_.upload(*item.upload_key);
    if (!up || up->user_id != item.user_id)
      throw cv::ConvertError("The uploaded file is no longer available.");
    fs::copy_file(store_.storage_path(*item.upload_key), source,
                  fs::copy_options::overwrite_existing);
    content_type = up->content_type;
    name = up->filename;
    write_file_atomic(source_meta, json{{"content_type", content_type}, {"name", name}}.dump());
  } else {
    cv::FetchLimits limits;
    limits.max_bytes = config_.max_fetch_bytes;
    limits.timeout = std::chrono::milliseconds(config_.fetch_timeout_ms);
    limits.allow_private = config_.allow_private_fetch;
    limits.allowed_origins = config_.own_origins;
    cv::FetchResult f = cv::fetch_url(item.source_url, limits);
    check_stop();
    content_type = f.content_type;
    if (name.empty()) name = f.final_url;
    write_file_atomic(source, std::string_view(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size()));
    write_file_atomic(source_meta, json{{"content_type", content_type}, {"name", name}}.dump());
  }
  if (!store_.item_alive(item.id)) return;
  store_.set_status(item.id, status::kDownloaded);

  // 2. Text and chapters.
  std::string bytes = read_file(source);
  cv::Document doc = cv::extract(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      content_type, name);
  bytes.clear();
  if (doc.chapters.empty()) throw cv::ConvertError("The document contains no readable text.");
  // A title the pipeline made up from the file name is weaker than the one
  // the item already has (the upload's name as the user chose it).
  std::string stem = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
  stem = stem.substr(0, stem.find('?'));
  std::string stem_no_ext = stem.substr(0, stem.rfind('.') == 0 ? stem.size() : stem.rfind('.'));
  bool made_up = doc.title == "Untitled" || doc.title == name || doc.title == stem || doc.title == stem_no_ext;
  std::optional<std::string> real_title;
  if (!made_up) real_title = doc.title;
  store_.set_item_details(item.id, real_title, doc.title, doc.author);
  if (!store_.item_alive(item.id)) return;
  store_.set_status(item.id, status::kExtracted);
  check_stop();

  cv::Voice voice = cv::parse_voice(item.voice).value_or(cv::kDefaultVoice);
  ConversionResult result;
  result.title = real_title.value_or("");
  result.pdf_title = doc.title;
  result.num_pages = doc.num_pages;
  result.document_type = doc.document_type;
  result.word_count = static_cast<int64_t>(doc.word_count());

  // 3. Speech. Chapters are narrated in small batches (one narrates while the
  // other core encodes); each finished chapter is kept on disk at once, so a
  // stop loses at most the batch in hand.
  struct Job {
    const cv::Chapter* chapter;
    std::string stem;
    int64_t duration_ms = 0;
    json detail;
  };
  std::vector<Job> work;
  bool single = !doc.structured && doc.chapters.size() == 1 && doc.chapters[0].children.empty();
  std::vector<ChapterNode> tree;
  if (single) {
    work.push_back({&doc.chapters[0], "audio", 0, nullptr});
  } else {
    int counter = 0;
    std::function<ChapterNode(const cv::Chapter&)> walk = [&](const cv::Chapter& ch) {
      ChapterNode node;
      node.id = "ch" + std::to_string(++counter);
      node.title = ch.title.empty() ? "Section " + std::to_string(counter) : ch.title;
      node.word_count = static_cast<int64_t>(ch.word_count());
      work.push_back({&ch, "ch-" + node.id, 0, nullptr});
      for (auto& c : ch.children) node.children.push_back(walk(c));
      return node;
    };
    for (auto& ch : doc.chapters) tree.push_back(walk(ch));
  }

  std::vector<size_t> todo;
  for (size_t i = 0; i < work.size(); ++i) {
    fs::path meta = dir / (work[i].stem + ".json");
    if (fs::exists(dir / (work[i].stem + ".mp3")) && fs::exists(meta)) {
      json m = json::parse(read_file(meta));
      work[i].duration_ms = m["duration_ms"];
      work[i].detail = m["detail"];
    } else {
      todo.push_back(i);
    }
  }
  constexpr size_t kBatch = 4;
  for (size_t b = 0; b < todo.size(); b += kBatch) {
    check_stop();
    if (!store_.item_alive(item.id)) return;
    std::vector<const cv::Chapter*> batch;
    for (size_t k = b; k < std::min(todo.size(), b + kBatch); ++k) batch.push_back(work[todo[k]].chapter);
    auto results = cv::synthesize_many(batch, voice, 2);
    for (size_t k = 0; k < results.size(); ++k) {
      Job& job = work[todo[b + k]];
      auto& s = results[k];
      job.duration_ms = s.duration_ms;
      job.detail = {{"text", s.text}, {"images", json::array()}, {"timestamps", timings_json(s)}};
      write_file_atomic(dir / (job.stem + ".mp3"),
                        std::string_view(reinterpret_cast<const char*>(s.mp3.data()), s.mp3.size()));
      write_file_atomic(dir / (job.stem + ".json"),
                        json{{"duration_ms", job.duration_ms}, {"detail", job.detail}}.dump());
    }
  }

  if (single) {
    result.audio_file = "audio.mp3";
  } else {
    size_t i = 0;
    std::function<void(ChapterNode&)> fill = [&](ChapterNode& n) {
      Job& job = work[i++];
      n.estimated_ms = job.duration_ms;
      n.size_bytes = static_cast<int64_t>(fs::file_size(dir / (job.stem + ".mp3")));
      result.chapters.push_back({n.id, job.stem + ".mp3", job.duration_ms, job.detail});
      for (auto& c : n.children) fill(c);
    };
    for (auto& n : tree) fill(n);
    result.tree = std::move(tree);
  }

  // 4. Cover.
  std::string label = doc.document_type;
  for (auto& ch : label) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto png = cv::render_cover_png(doc.title, label);
  if (!png.empty()) {
    write_file_atomic(dir / "cover.png", std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    result.cover_file = "cover.png";
  }

  // Intermediate files are not needed once the item is complete.
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".json" || e.path().extension() == ".bin") fs::remove(e.path(), ec);

  if (!cached.empty()) {
    fs::path tmp = cached.string() + ".tmp";
    fs::remove_all(tmp, ec);
    fs::create_directories(tmp);
    for (auto& e : fs::directory_iterator(dir)) fs::copy_file(e.path(), tmp / e.path().filename());
    write_file_atomic(tmp / "result.json", result_to_json(result).dump());
    fs::remove_all(cached, ec);
    fs::rename(tmp, cached, ec);
  }
  store_.finish_item(item.id, result);
  if (!store_.item_alive(item.id)) fs::remove_all(dir, ec);
}

}  // namespace orvantide::server
