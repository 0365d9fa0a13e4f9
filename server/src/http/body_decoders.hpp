// The content codings a request body may arrive in: gzip and deflate
// (zlib), and br. Each decodes the body piece by piece as it is read.
#pragma once

#include <cstddef>
#include <memory>

namespace orvantide::server::http {

// One content coding of a request body.
struct Decoder {
  virtual ~Decoder() = default;
  // Decodes some of `in` into `out`; false when the data is corrupt.
  virtual bool run(const char* in, size_t in_len, size_t& used, char* out, size_t out_len,
                   size_t& produced, bool& done) = 0;
};

// gzip, or deflate with a zlib header.
std::unique_ptr<Decoder> make_zlib_decoder();
std::unique_ptr<Decoder> make_brotli_decoder();

}  // namespace orvantide::server::http
