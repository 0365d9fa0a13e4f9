// The common middle of every extractor: blocks of words (body or heading) and an optional
// outline in, a Document with its chapter tree out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orvantide/convert.hpp"

namespace orvantide::convert::detail {

struct Token {
  std::string text;
  int page = 1;
  bool line_start = false;  // first word of a line in the source (outline titles start lines)
};

struct Block {
  int level = 0;  // 0 body text, 1..9 heading level
  std::vector<Token> tokens;
};

struct OutlineEntry {
  int level = 1;
  std::string title;
};

struct RawDoc {
  std::string title;
  std::string author;
  std::string type;
  int num_pages = 1;
  std::vector<Block> blocks;
  std::vector<OutlineEntry> outline;  // in reading order, levels from 1
};

// Adds the words of `text` to `block`; the first one starts a line when `line_start`.
void add_words(Block& block, std::string_view text, int page, bool line_start = true);

// Chapters come from the outline when enough of its titles are found at line starts in the
// text (the matched heading words leave the body), else from heading blocks, else the text is
// cut by length. Runs longer than limits.max_word_chars are left out. Throws ConvertError when
// there is no text at all or more words than limits.max_words.
Document build_document(RawDoc raw, std::string_view name_hint, const ExtractLimits& limits = {});

// An outline longer than this is not used for chapters (each entry is looked for in the text).
inline constexpr std::size_t kMaxOutlineEntries = 10000;

// Longest chapter, in words, when a document without structure is cut by length.
inline constexpr std::size_t kChapterWords = 2500;

}  // namespace orvantide::convert::detail
