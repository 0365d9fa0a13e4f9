/*
 * Flattens a document's tree of chapters, paragraphs, sentences and words into text, counts its
 * words, and maps voice names to Voice values in both directions. Words and sentences are joined
 * with single spaces and paragraphs with a blank line. Word counts descend through nested child
 * chapters. Both voice lookups read the same table, so a name and its Voice always stay paired.
 */
#include <array>
#include <utility>

#include "orvantide/convert.hpp"

namespace orvantide::convert {

std::string Sentence::text() const {
  std::string s;
  for (const auto& w : words) {
    // The separator goes in only once something has been written, so words "Hello" and "world"
    // give "Hello world" with no leading or trailing space.
    if (!s.empty()) s += ' ';
    s += w.text;
  }
  return s;
}

std::string Paragraph::text() const {
  std::string s;
  for (const auto& sentence : sentences) {
    if (!s.empty()) s += ' ';
    s += sentence.text();
  }
  return s;
}

std::string Chapter::text() const {
  std::string s;
  for (const auto& p : paragraphs) {
    // Paragraphs are separated by a blank line, unlike the single spaces used inside a paragraph.
    if (!s.empty()) s += "\n\n";
    s += p.text();
  }
  return s;
}

// Counts only this chapter's own paragraphs; words in child chapters are added by tree_words.
std::size_t Chapter::word_count() const {
  std::size_t n = 0;
  for (const auto& p : paragraphs)
    for (const auto& s : p.sentences) n += s.words.size();
  return n;
}

namespace {
// Recurses once per nesting level: a chapter with 10 words and one child of 5 words counts 15.
std::size_t tree_words(const std::vector<Chapter>& chapters) {
  std::size_t n = 0;
  for (const auto& c : chapters) n += c.word_count() + tree_words(c.children);
  return n;
}
}  // namespace

std::size_t Document::word_count() const { return tree_words(chapters); }

namespace {
constexpr std::array<std::pair<Voice, std::string_view>, 5> kVoiceNames = {{
    {Voice::AMY, "AMY"},
    {Voice::DAN, "DAN"},
    {Voice::LIV, "LIV"},
    {Voice::SCARLETT, "SCARLETT"},
    {Voice::WILL, "WILL"},
}};
}  // namespace

// Matching is exact and case-sensitive, so "amy" gives nullopt.
std::optional<Voice> parse_voice(std::string_view name) {
  for (const auto& [v, n] : kVoiceNames)
    if (n == name) return v;
  return std::nullopt;
}

std::string_view voice_name(Voice voice) {
  for (const auto& [v, n] : kVoiceNames)
    if (v == voice) return n;
  // A Voice missing from the table is named "WILL".
  return "WILL";
}

}  // namespace orvantide::convert
