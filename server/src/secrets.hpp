// Secrets come from the environment or from files in the data directory,
// created once with owner-only permissions; none is built into the program.
#pragma once

#include <filesystem>
#include <string>

namespace orvantide::server {

std::string load_secret(const std::filesystem::path& data_dir, const char* env_name,
                        const char* file_name, size_t random_len = 32);

}  // namespace orvantide::server
