// Serving a stored file with one HTTP byte range at most (audio seeks).
#pragma once

#include <httplib.h>

#include <filesystem>
#include <string>

namespace orvantide::server {

// Answers with the file, or with the one range asked for (206); a range the
// file cannot satisfy is 416 with "Content-Range: bytes */<size>", several
// ranges at once the whole file. A missing file is a 404. Throws ApiError.
void serve_file(const httplib::Request& req, httplib::Response& res,
                const std::filesystem::path& path, const std::string& type);

}  // namespace orvantide::server
