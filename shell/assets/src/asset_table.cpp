#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "orvantide/assets.hpp"

namespace orvantide::assets {
namespace {

constexpr std::size_t kWorkBuffer = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::uint8_t work[kWorkBuffer];

  // The input is handed over in work-buffer sized slices of the stored bytes;
  // they are read-only and live for the whole run, so there is nothing to copy.
  const std::uint8_t* rest = stream.data();
  std::size_t rest_size = stream.size();
  const std::uint8_t* next_in = rest;
  std::size_t avail_in = 0;

  for (;;) {
    if (avail_in == 0 && rest_size > 0) {
      avail_in = std::min(rest_size, kWorkBuffer);
      next_in = rest;
      rest += avail_in;
      rest_size -= avail_in;
    }
    std::uint8_t* next_out = work;
    std::size_t avail_out = kWorkBuffer;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    const std::size_t produced = static_cast<std::size_t>(next_out - work);
    if (out.size() + produced > out.capacity()) {
      // Text shrinks about four to eight times; growing by four saves most of
      // the copying that doubling from the compressed size would do.
      out.reserve(std::max(out.capacity() * 4, out.size() + produced));
    }
    out.insert(out.end(), work, next_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what was stored.
        if (avail_in != 0 || rest_size != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (rest_size == 0) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      default:
        return std::nullopt;
    }
  }
}

const Entry* AssetTable::find(std::string_view key) const {
  const std::size_t n = data_.entries.size();
  std::size_t s = phf::lookup_slot(key, data_.seed, data_.displacements, n);
  if (s >= n) return nullptr;
  const Entry& e = data_.entries[s];
  return e.key == key ? &e : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const Entry* e = find(key);
  if (!e) return std::nullopt;
  return decompress(e->data);
}

std::span<const std::string_view> AssetTable::inline_script_hashes(std::string_view page) const {
  for (const auto& p : data_.inline_script_hashes) {
    if (p.page == page) return p.hashes;
  }
  return {};
}

}  // namespace orvantide::assets
