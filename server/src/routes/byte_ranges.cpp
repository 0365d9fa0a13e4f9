/*
 * Serves a file from disk either whole or as one byte range. A range gets 206 and Content-Range,
 * and a range that cannot be met gets 416. The range is worked out here against the file size, and
 * the request's parsed ranges are then cleared. A content provider streams the chosen slice from a
 * shared ifstream, at most 64 KiB per call.
 */
#include "routes/byte_ranges.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>

#include "common.hpp"

namespace fs = std::filesystem;

namespace orvantide::server {

// httplib 0.11 does not check ranges against a streamed body, so they are
// worked out here and taken off the request before it would apply them a
// second time.
void serve_file(const httplib::Request& req, httplib::Response& res, const fs::path& path,
                const std::string& type) {
  std::error_code ec;
  uint64_t size = fs::file_size(path, ec);
  if (ec) throw not_found("File not found.");
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  if (!*in) throw not_found("File not found.");
  // The default is the whole file, so size 1000 gives 0-999. For an empty file, last stays 0 and
  // length below becomes 0.
  uint64_t first = 0, last = size ? size - 1 : 0;
  bool partial = false;
  auto& ranges = const_cast<httplib::Request&>(req).ranges;
  if (ranges.size() == 1) {
    auto [a, b] = ranges.front();
    bool ok = true;
    if (a < 0) {  // the last b bytes
      ok = b > 0 && size > 0;
      // In the suffix form, size 1000 with b 100 gives first 900 and last 999. A suffix longer
      // than the file starts at 0.
      first = size > static_cast<uint64_t>(b) ? size - static_cast<uint64_t>(b) : 0;
    } else {
      first = static_cast<uint64_t>(a);
      ok = first < size && (b < 0 || static_cast<uint64_t>(b) >= first);
      // An end past the file is clamped, so 200-5000 on 1000 bytes becomes 200-999.
      if (b >= 0) last = std::min<uint64_t>(static_cast<uint64_t>(b), last);
    }
    if (!ok) {
      ranges.clear();
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      throw ApiError(416, "bad_range", "The requested range is not available.");
    }
    partial = true;
  }
  ranges.clear();  // several ranges at once: the whole file, which is allowed
  res.set_header("Accept-Ranges", "bytes");
  res.set_header("Cache-Control", "private, max-age=86400");
  uint64_t length = size ? last - first + 1 : 0;
  if (partial) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                        "/" + std::to_string(size));
  }
  res.set_content_provider(static_cast<size_t>(length), type,
                           [in, first](size_t offset, size_t len, httplib::DataSink& sink) {
                             char buf[64 * 1024];
                             in->clear();
                             // offset counts from the start of the served slice, so it is added to
                             // first. clear() drops eof or fail flags left by an earlier read so
                             // the seek can work.
                             in->seekg(static_cast<std::streamoff>(first + offset));
                             size_t n = std::min(len, sizeof buf);
                             in->read(buf, static_cast<std::streamsize>(n));
                             auto got = in->gcount();
                             // A read that returns nothing gives false, which stops the stream.
                             if (got <= 0) return false;
                             return sink.write(buf, static_cast<size_t>(got));
                           });
}

}  // namespace orvantide::server
