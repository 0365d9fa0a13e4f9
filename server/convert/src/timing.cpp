#include "timing.hpp"

#include <algorithm>
#include <cctype>

#include "text.hpp"

namespace orvantide::convert::detail {

SpokenParagraph spoken_text(const Paragraph& paragraph) {
  SpokenParagraph out;
  int pos = 0;
  for (const auto& s : paragraph.sentences)
    for (const auto& w : s.words) {
      if (!out.text.empty()) {
        out.text += ' ';
        ++pos;
      }
      int len = static_cast<int>(count_code_points(w.text));
      out.word_starts.push_back(pos);
      out.word_lengths.push_back(len);
      out.text += w.text;
      pos += len;
    }
  return out;
}

int word_at(const SpokenParagraph& spoken, int text_position) {
  int p = text_position - 1;
  auto it = std::upper_bound(spoken.word_starts.begin(), spoken.word_starts.end(), p);
  int i = static_cast<int>(it - spoken.word_starts.begin()) - 1;
  if (i >= 0 && p < spoken.word_starts[i] + spoken.word_lengths[i]) return i;
  int next = i + 1;
  return next < static_cast<int>(spoken.word_starts.size()) ? next : -1;
}

namespace {

int64_t letters(std::string_view word) {
  int64_t n = 0;
  for (std::size_t i = 0; i < word.size();) {
    char32_t cp = next_code_point(word, i);
    if (cp >= 0x80 ? !(cp >= 0x2000 && cp <= 0x2BFF) && cp != 0xA0
                   : std::isalnum(static_cast<int>(cp)) != 0)
      ++n;
  }
  return n;
}

}  // namespace

std::vector<ParagraphTiming> assemble_timings(const Chapter& chapter,
                                              const std::vector<ParagraphAudio>& audio) {
  std::vector<ParagraphTiming> out;
  int64_t offset = 0;
  for (std::size_t p = 0; p < chapter.paragraphs.size(); ++p) {
    const Paragraph& para = chapter.paragraphs[p];
    const ParagraphAudio& a = audio.at(p);
    int64_t dur = std::max<int64_t>(a.duration_ms, 0);
    SpokenParagraph spoken = spoken_text(para);
    std::size_t n = spoken.word_starts.size();

    // Starts from the events; -1 where none arrived.
    std::vector<const Word*> flat;
    for (const auto& s : para.sentences)
      for (const auto& w : s.words) flat.push_back(&w);
    std::vector<int64_t> start(n, -1);
    int last = -1;
    for (const auto& e : a.events) {
      int w = word_at(spoken, e.text_position);
      if (w < 0 || w <= last) continue;
      start[w] = std::clamp<int64_t>(e.audio_ms, 0, dur);
      last = w;
    }
    if (n > 0) start[0] = 0;
    // The synthesizer voices some short words together with a neighbour ("of a", "had been")
    // and reports one event for the group: the group's time is shared by letter count.
    // Punctuation alone ("—") gets no time at all.
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && start[j] < 0) ++j;
      if (j < n) start[j] = std::max(start[j], start[i]);
      int64_t end = j < n ? start[j] : dur;
      if (j > i + 1) {
        std::vector<int64_t> weight;
        int64_t total = 0;
        for (std::size_t k = i; k < j; ++k) {
          weight.push_back(letters(flat[k]->text));
          total += weight.back();
        }
        int64_t span = end - start[i], acc = 0;
        for (std::size_t k = i; k < j; ++k) {
          start[k] = total > 0 ? start[i] + span * acc / total : (k == i ? start[i] : end);
          acc += weight[k - i];
        }
      }
      i = j;
    }

    ParagraphTiming pt;
    pt.start_ms = offset;
    pt.end_ms = offset + dur;
    std::size_t k = 0;
    for (const auto& s : para.sentences) {
      SentenceTiming st;
      for (const auto& w : s.words) {
        int64_t end = k + 1 < n ? start[k + 1] : dur;
        st.words.push_back({offset + start[k], offset + end, w.text, w.page});
        ++k;
      }
      st.start_ms = st.words.empty() ? offset : st.words.front().start_ms;
      st.end_ms = st.words.empty() ? offset : st.words.back().end_ms;
      pt.sentences.push_back(std::move(st));
    }
    out.push_back(std::move(pt));
    offset += dur;
  }
  return out;
}

}  // namespace orvantide::convert::detail
