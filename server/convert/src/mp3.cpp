// MP3 encoding with LAME: constant bit rate, so a player can seek by byte offset while the
// file is still streaming.
#include <lame/lame.h>

#include <algorithm>
#include <memory>

#include "orvantide/convert.hpp"

namespace orvantide::convert {

namespace {
struct LameFree {
  void operator()(lame_global_flags* g) const { lame_close(g); }
};
constexpr int kKbps = 48;  // speech at 22 kHz mono: clear, about 21 MB per hour
}  // namespace

std::vector<uint8_t> encode_mp3(const Speech& speech) {
  if (speech.sample_rate <= 0) throw ConvertError("No audio to encode");
  std::unique_ptr<lame_global_flags, LameFree> lame(lame_init());
  if (!lame) throw ConvertError("The MP3 encoder could not start");
  lame_set_in_samplerate(lame.get(), speech.sample_rate);
  lame_set_out_samplerate(lame.get(), speech.sample_rate);
  lame_set_num_channels(lame.get(), 1);
  lame_set_mode(lame.get(), MONO);
  lame_set_brate(lame.get(), kKbps);
  lame_set_VBR(lame.get(), vbr_off);
  lame_set_quality(lame.get(), 7);  // the fast end: speech loses nothing audible
  lame_set_bWriteVbrTag(lame.get(), 0);
  if (lame_init_params(lame.get()) < 0) throw ConvertError("The MP3 encoder refused its settings");

  std::vector<uint8_t> out;
  out.reserve(speech.pcm.size() * kKbps * 1000 / 8 / static_cast<std::size_t>(speech.sample_rate) +
              8192);
  constexpr std::size_t kChunk = 1 << 16;
  std::vector<unsigned char> buf(kChunk * 5 / 4 + 7200);
  std::vector<short> pcm(kChunk);
  for (std::size_t i = 0; i < speech.pcm.size(); i += kChunk) {
    std::size_t n = std::min(kChunk, speech.pcm.size() - i);
    std::copy_n(speech.pcm.begin() + static_cast<long>(i), n, pcm.begin());
    int w = lame_encode_buffer(lame.get(), pcm.data(), nullptr, static_cast<int>(n), buf.data(),
                               static_cast<int>(buf.size()));
    if (w < 0) throw ConvertError("MP3 encoding failed");
    out.insert(out.end(), buf.begin(), buf.begin() + w);
  }
  int w = lame_encode_flush(lame.get(), buf.data(), static_cast<int>(buf.size()));
  if (w < 0) throw ConvertError("MP3 encoding failed");
  out.insert(out.end(), buf.begin(), buf.begin() + w);
  return out;
}

}  // namespace orvantide::convert
