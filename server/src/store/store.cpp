#include "store/store.hpp"

#include <algorithm>
#include <iostream>
#include <system_error>

#include "files.hpp"

namespace fs = std::filesystem;

namespace orvantide::server {

Store::Store(const fs::path& data_dir, MediaUrls media)
    : paths_{data_dir},
      db_(data_dir / "orvantide.db"),
      media_(std::move(media)),
      library_(db_, paths_, media_),
      conversions_(db_, library_),
      accounts_(db_, paths_, library_),
      subscriptions_(db_),
      notes_(db_),
      uploads_(db_) {
  fs::create_directories(paths_.root / "files" / "items");
  fs::create_directories(paths_.root / "files" / "storage");
}

void Store::clear_unfinished_writes() {
  std::error_code ec;
  try {
    int64_t n = uploads_.drop_claims();
    if (n) std::cerr << "start: dropped " << n << " upload(s) the last run left unfinished\n";
  } catch (const std::exception& e) {
    std::cerr << "start: cannot drop unfinished uploads yet: " << e.what() << "\n";
  }

  // Stored files are exactly those with a completed row; anything else under
  // uploads/ is a part file or a file whose upload was never acknowledged.
  fs::path root = paths_.root / "files" / "storage";
  std::vector<fs::path> strays, dirs;
  std::error_code walk;
  for (auto it = fs::recursive_directory_iterator(root / "uploads", walk);
       !walk && it != fs::recursive_directory_iterator(); it.increment(walk)) {
    if (it->is_directory(ec)) {
      dirs.push_back(it->path());
      continue;
    }
    std::string key = it->path().lexically_relative(root).generic_string();
    bool stored = false;
    try {
      stored = is_valid_storage_key(key) && uploads_.upload(key).has_value();
    } catch (const std::exception&) {
      stored = true;  // when in doubt, keep it
    }
    if (!stored) strays.push_back(it->path());
  }
  // Temporary files of whole-file writes: items' audio and checkpoints, secrets.
  for (fs::path dir : {paths_.root / "files" / "items", paths_.root}) {
    bool deep = dir != paths_.root;
    for (auto it = fs::recursive_directory_iterator(dir, walk);
         !walk && it != fs::recursive_directory_iterator(); it.increment(walk)) {
      if (!deep) it.disable_recursion_pending();
      if (it->is_regular_file(ec) && is_temp_file_name(it->path().filename().string()))
        strays.push_back(it->path());
    }
  }
  for (auto& p : strays) {
    if (fs::remove(p, ec)) std::cerr << "start: removed unfinished file " << p.string() << "\n";
  }
  // Folders of uploads that never completed, deepest first.
  std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
    return a.string().size() > b.string().size();
  });
  for (auto& d : dirs)
    if (fs::is_empty(d, ec) && !ec) fs::remove(d, ec);
}

}  // namespace orvantide::server
