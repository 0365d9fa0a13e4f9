// Text handling shared by the extractors: UTF-8 helpers, cleaning, words and sentences.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvantide/convert.hpp"

namespace orvantide::convert::detail {

// Decodes one code point at `i` and advances it; invalid bytes give U+FFFD and advance by one.
char32_t next_code_point(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t cp);
bool is_valid_utf8(std::string_view s);
std::size_t count_code_points(std::string_view s);
// Windows-1252 (a superset of Latin-1 for printable text) to UTF-8.
std::string cp1252_to_utf8(std::string_view s);
// UTF-8 as is when valid, otherwise read as Windows-1252.
std::string to_utf8(std::string_view s);

bool is_space(char32_t cp);

// Replaces ligatures and odd spaces, drops soft hyphens, zero-width and control characters.
std::string clean_text(std::string_view s);

// Collapses runs of white space to one space and trims the ends.
std::string collapse_space(std::string_view s);

// Lower-case letters and digits only: what two spellings of a heading have in common.
std::string match_key(std::string_view s);

// Splits on white space into words, dropping lone bullets and other decoration.
std::vector<std::string> split_words(std::string_view text);

// Sentences of one paragraph's words. Ends at . ! ? … (after closing quotes or brackets)
// when the next word does not start in lower case, except after common abbreviations,
// initials and multi-dot abbreviations; very long runs are cut at a comma or semicolon.
std::vector<Sentence> split_sentences(std::vector<Word> words);

// Paragraphs from a long run of words: sentences grouped so that no paragraph much exceeds
// `max_words` (a paragraph is never cut inside a sentence).
std::vector<Paragraph> make_paragraphs(std::vector<Word> words, std::size_t max_words = 220);

bool ends_with_terminal(std::string_view word);  // . ! ? … : after closing quotes/brackets

std::string lower_ascii(std::string_view s);
std::string trim(std::string_view s);

}  // namespace orvantide::convert::detail
