/*
 * Wraps zlib and Brotli streaming decompressors behind Decoder, each made by its factory. A caller
 * calls run repeatedly with input and output space. Each call reports the bytes used and produced
 * and whether the stream ended. It returns false on corrupt data or failed setup.
 */
#include "http/body_decoders.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace orvantide::server::http {

namespace {

struct ZlibDecoder final : Decoder {
  z_stream z{};
  bool ok;
  // A window-bits value of 15 + 32 makes zlib detect a gzip or zlib header by itself. If setup
  // fails, every run call returns false.
  ZlibDecoder() { ok = inflateInit2(&z, 15 + 32) == Z_OK; }  // gzip or zlib header
  ~ZlibDecoder() override { inflateEnd(&z); }
  bool run(const char* in, size_t in_len, size_t& used, char* out, size_t out_len, size_t& produced,
           bool& done) override {
    if (!ok) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    // zlib counts in uInt, so larger buffers are clamped and simply take more calls.
    z.avail_in = static_cast<uInt>(std::min<size_t>(in_len, UINT_MAX));
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(std::min<size_t>(out_len, UINT_MAX));
    uInt in0 = z.avail_in, out0 = z.avail_out;
    int r = inflate(&z, Z_NO_FLUSH);
    used = in0 - z.avail_in;
    produced = out0 - z.avail_out;
    done = r == Z_STREAM_END;
    // Z_BUF_ERROR only means no progress was possible without more input or output space, so it is
    // not treated as corruption.
    return r == Z_OK || r == Z_STREAM_END || r == Z_BUF_ERROR;
  }
};

struct BrotliDecoder final : Decoder {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  ~BrotliDecoder() override { BrotliDecoderDestroyInstance(s); }
  bool run(const char* in, size_t in_len, size_t& used, char* out, size_t out_len, size_t& produced,
           bool& done) override {
    if (!s) return false;
    size_t avail_in = in_len, avail_out = out_len;
    auto next_in = reinterpret_cast<const uint8_t*>(in);
    auto next_out = reinterpret_cast<uint8_t*>(out);
    auto r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    used = in_len - avail_in;
    produced = out_len - avail_out;
    done = r == BROTLI_DECODER_RESULT_SUCCESS;
    // Needing more input or output is not an error.
    return r != BROTLI_DECODER_RESULT_ERROR;
  }
};

}  // namespace

std::unique_ptr<Decoder> make_zlib_decoder() { return std::make_unique<ZlibDecoder>(); }

std::unique_ptr<Decoder> make_brotli_decoder() { return std::make_unique<BrotliDecoder>(); }

}  // namespace orvantide::server::http
