// Turning the synthesizer's word events into the paragraph → sentence → word timings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvantide/convert.hpp"

namespace orvantide::convert::detail {

// One word event: where in the spoken text (1-based code point, as the synthesizer counts)
// and when in the paragraph's audio it began.
struct WordEvent {
  int text_position = 0;
  int64_t audio_ms = 0;
};

// The audio of one paragraph, synthesised on its own from `SpokenParagraph::text`.
struct ParagraphAudio {
  std::vector<WordEvent> events;  // in the order received
  int64_t duration_ms = 0;
};

// A paragraph as handed to the synthesizer: its words joined by single spaces, with the
// code point offset (0-based) where each word starts.
struct SpokenParagraph {
  std::string text;
  std::vector<int> word_starts;
  std::vector<int> word_lengths;  // in code points
};

SpokenParagraph spoken_text(const Paragraph& paragraph);

// Index of the word an event at `text_position` belongs to: the word containing it, or the
// next word when it falls between words; -1 past the end.
int word_at(const SpokenParagraph& spoken, int text_position);

// Paragraph i occupies [offset_i, offset_i + duration_i) with offsets accumulated in order.
// A word starts at the first event that maps to it (events that point backwards are
// ignored); the first word of a paragraph starts with the paragraph. Words without an event
// were voiced together with the word before them, and share its time by letter count
// (punctuation alone gets none). Each word ends where the next begins, the last at the
// paragraph's end.
std::vector<ParagraphTiming> assemble_timings(const Chapter& chapter,
                                              const std::vector<ParagraphAudio>& audio);

}  // namespace orvantide::convert::detail
