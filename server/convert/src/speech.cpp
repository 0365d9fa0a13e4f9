// Narration with the espeak-ng library in retrieval mode: each paragraph is synthesised on its
// own, its samples and word events collected by the callback, and the paragraphs joined.
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "timing.hpp"

namespace orvantide::convert {

namespace {

using namespace detail;

// The same variants, speeds and pitches as the voice samples the settings page plays.
struct VoiceSetting {
  const char* espeak_name;
  int words_per_minute;
  int pitch;
  double ms_per_word;  // measured narration length per word, pauses included
};

VoiceSetting setting(Voice v) {
  switch (v) {
    case Voice::AMY:
      return {"en-us+f3", 165, 48, 350};
    case Voice::DAN:
      return {"en-gb+m4", 155, 30, 370};
    case Voice::LIV:
      return {"en+f4", 175, 72, 330};
    case Voice::SCARLETT:
      return {"en-gb-x-rp+f2", 150, 38, 385};
    case Voice::WILL:
      break;
  }
  return {"en-us+m3", 165, 52, 345};
}

std::mutex& engine_mutex() {
  static std::mutex m;
  return m;
}

struct Collector {
  std::vector<int16_t>* pcm = nullptr;
  std::vector<WordEvent>* events = nullptr;
  std::size_t first_sample = 0;
};
Collector g_collector;  // guarded by engine_mutex
int g_sample_rate = 0;

int on_synth(short* wav, int samples, espeak_EVENT* events) {
  if (wav && samples > 0) g_collector.pcm->insert(g_collector.pcm->end(), wav, wav + samples);
  for (; events && events->type != espeakEVENT_LIST_TERMINATED; ++events)
    if (events->type == espeakEVENT_WORD)
      g_collector.events->push_back({events->text_position, events->audio_position});
  return 0;
}

int ensure_engine() {
  if (g_sample_rate > 0) return g_sample_rate;
  int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (rate <= 0)
    throw ConvertError("The speech synthesizer could not start (espeak-ng data missing?)");
  espeak_SetSynthCallback(on_synth);
  g_sample_rate = rate;
  return rate;
}

// The samples were made with a gentle high-pass and peak normalisation; the narration gets
// the same so voices sound alike in both places. The filter runs twice (once for the peak,
// once to write) instead of keeping a copy of the samples: a long chapter's audio is the
// largest thing a conversion holds.
void finish_audio(std::vector<int16_t>& pcm, int rate) {
  if (pcm.empty()) return;
  const double rc = 1.0 / (2 * M_PI * 80.0), dt = 1.0 / rate, a = rc / (rc + dt);
  double peak = 1;
  {
    double prev_in = pcm[0], prev_out = 0;
    for (int16_t s : pcm) {
      double out = a * (prev_out + s - prev_in);
      prev_in = s;
      prev_out = out;
      peak = std::max(peak, std::abs(out));
    }
  }
  double gain = std::min(32767.0 * 0.89 / peak, 4.0);  // -1 dBFS, never boosting noise much
  double prev_in = pcm[0], prev_out = 0;
  for (auto& s : pcm) {
    double out = a * (prev_out + s - prev_in);
    prev_in = s;
    prev_out = out;
    s = static_cast<int16_t>(std::clamp(std::lround(out * gain), -32768L, 32767L));
  }
}

}  // namespace

Speech speak(const Chapter& chapter, Voice voice, int64_t max_ms) {
  Speech speech;
  std::vector<ParagraphAudio> audio;
  {
    std::lock_guard lock(engine_mutex());
    int rate = ensure_engine();
    VoiceSetting v = setting(voice);
    // Like the espeak-ng command that made the samples: a name first, else a language with
    // its variant ("en-gb+m4").
    if (espeak_SetVoiceByName(v.espeak_name) != EE_OK) {
      espeak_VOICE wanted{};
      wanted.languages = v.espeak_name;
      if (espeak_SetVoiceByProperties(&wanted) != EE_OK)
        throw ConvertError(std::string("The voice ") + v.espeak_name + " is not installed");
    }
    espeak_SetParameter(espeakRATE, v.words_per_minute, 0);
    espeak_SetParameter(espeakPITCH, v.pitch, 0);
    speech.sample_rate = rate;
    // Room for the expected length up front: growing by doubling would briefly need three
    // times the audio.
    std::size_t expected = static_cast<std::size_t>(estimate_audio_ms(chapter.word_count(), voice) *
                                                    5 / 4 * rate / 1000);
    if (max_ms > 0) expected = std::min(expected, static_cast<std::size_t>(max_ms * rate / 1000));
    speech.pcm.reserve(expected);

    for (const auto& para : chapter.paragraphs) {
      SpokenParagraph spoken = spoken_text(para);
      ParagraphAudio pa;
      std::size_t before = speech.pcm.size();
      g_collector = {&speech.pcm, &pa.events, before};
      // Not SSML and no phoneme input: the text is read as text, whatever it contains.
      espeak_ERROR err = espeak_Synth(spoken.text.c_str(), spoken.text.size() + 1, 0, POS_CHARACTER,
                                      0, espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
      g_collector = {};
      if (err != EE_OK) throw ConvertError("The speech synthesizer failed on a paragraph");
      std::size_t samples = speech.pcm.size() - before;
      pa.duration_ms = static_cast<int64_t>(samples * 1000 / static_cast<std::size_t>(rate));
      // Keep every paragraph a whole number of milliseconds long so offsets add up exactly.
      std::size_t exact = static_cast<std::size_t>(pa.duration_ms) * rate / 1000;
      speech.pcm.resize(before + exact);
      audio.push_back(std::move(pa));
      if (max_ms > 0 &&
          static_cast<int64_t>(speech.pcm.size() * 1000 / static_cast<std::size_t>(rate)) > max_ms)
        throw NarrationTooLong("The narration of a chapter runs past its limit");
    }
  }
  finish_audio(speech.pcm, speech.sample_rate);
  speech.paragraphs = assemble_timings(chapter, audio);
  speech.duration_ms = 0;
  for (const auto& a : audio) speech.duration_ms += a.duration_ms;
  return speech;
}

SynthResult synthesize(const Chapter& chapter, Voice voice, int64_t max_ms) {
  Speech s = speak(chapter, voice, max_ms);
  SynthResult r;
  r.mp3 = encode_mp3(s);
  r.duration_ms = s.duration_ms;
  r.paragraphs = std::move(s.paragraphs);
  r.text = chapter.text();
  r.word_count = chapter.word_count();
  return r;
}

std::vector<SynthResult> synthesize_many(std::span<const Chapter* const> chapters, Voice voice,
                                         unsigned threads, int64_t max_ms) {
  std::vector<SynthResult> results(chapters.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex error_mutex;
  auto work = [&] {
    while (!failed) {
      std::size_t i = next++;
      if (i >= chapters.size()) return;
      try {
        results[i] = synthesize(*chapters[i], voice, max_ms);
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  };
  unsigned n = std::clamp<unsigned>(threads, 1, std::max<unsigned>(1, chapters.size()));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < n; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (error) std::rethrow_exception(error);
  return results;
}

int64_t estimate_audio_ms(std::size_t words, Voice voice) {
  return static_cast<int64_t>(
      std::llround(static_cast<double>(words) * setting(voice).ms_per_word));
}

}  // namespace orvantide::convert
