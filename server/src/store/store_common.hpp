// What the parts of the store share: the JSON types and where files live
// under the data directory.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace orvantide::server {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

struct DataPaths {
  std::filesystem::path root;

  // Audio, covers and checkpoints of one item.
  std::filesystem::path item_dir(const std::string& item_id) const {
    return root / "files" / "items" / item_id;
  }
  // A file posted through an upload form, by its storage key.
  std::filesystem::path storage_path(const std::string& key) const {
    return root / "files" / "storage" / key;
  }
};

}  // namespace orvantide::server
