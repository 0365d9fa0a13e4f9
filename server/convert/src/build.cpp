/*
 * Turns the blocks and outline produced by an extractor into a Document with its chapter tree.
 * build_document first drops overlong tokens and enforces the word limits. It then flattens the
 * input into Items, a sequence of heading markers and body blocks, either by finding the outline's
 * titles in the text (items_from_outline with find_title) or from heading blocks
 * (items_from_headings). It settles the title, drops a leading title and author line, and then
 * builds chapters from the markers with build_tree, or cuts plain text by length with
 * cut_by_length. Blocks and tokens are moved along this path, so the RawDoc passed in is consumed.
 */
#include "build.hpp"

#include <algorithm>
#include <optional>

#include "text.hpp"

namespace orvantide::convert::detail {

// Only the first word of the cleaned text can carry line_start, and only when the caller says the
// text begins a line.
void add_words(Block& block, std::string_view text, int page, bool line_start) {
  bool first = true;
  for (auto& w : split_words(clean_text(text))) {
    block.tokens.push_back({std::move(w), page, first && line_start});
    first = false;
  }
}

namespace {

// One entry of the flat sequence that both chapter builders read: either a heading marker with
// level, title and page, or a body block.
struct Item {
  bool marker = false;
  int level = 0;
  std::string title;
  int page = 1;
  Block block;  // body text when not a marker
};

// Joins the token texts of [from, to) with single spaces; `to` is clamped to the token count, so
// the default takes the rest of the block.
std::string block_text(const std::vector<Token>& toks, std::size_t from = 0,
                       std::size_t to = std::string::npos) {
  std::string s;
  to = std::min(to, toks.size());
  for (std::size_t i = from; i < to; ++i) {
    if (!s.empty()) s += ' ';
    s += toks[i].text;
  }
  return s;
}

std::string strip_leading_digits(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  return std::string(s.substr(i));
}

struct Match {
  std::size_t block, token, count;
};

// Finds `title` as a run of words that begins a line, at or after `from`.
std::optional<Match> find_title(const std::vector<Block>& blocks, const std::string& title,
                                Match from, bool headings_only) {
  // A title whose key is empty can never match; items_from_outline also leaves such entries out of
  // its count.
  std::string target = match_key(title);
  if (target.empty()) return std::nullopt;
  // Section numbers may be in the outline, the text, both or neither.
  std::string bare = strip_leading_digits(target);
  // bare is the target key without its leading digits, so a numbered title can match unnumbered
  // text, and through acc_bare the reverse. A remainder under three characters is too short to
  // trust, and clearing it turns this matching off.
  if (bare.size() < 3) bare.clear();
  for (std::size_t b = from.block; b < blocks.size(); ++b) {
    const auto& toks = blocks[b].tokens;
    if (headings_only && blocks[b].level == 0) continue;
    // A match may begin only at a block's first token or at a token that starts a line; the search
    // resumes at from.token in from.block and at token 0 in later blocks.
    for (std::size_t t = b == from.block ? from.token : 0; t < toks.size(); ++t) {
      if (t > 0 && !toks[t].line_start) continue;
      std::string acc;
      // Keys of up to 60 consecutive tokens are gathered; the run stops once neither the target
      // nor its bare form starts with what has been gathered, and the first full match wins.
      for (std::size_t k = t; k < toks.size() && k - t < 60; ++k) {
        acc += match_key(toks[k].text);
        std::string acc_bare = bare.empty() ? std::string() : strip_leading_digits(acc);
        if (acc == target || (!bare.empty() && acc_bare == bare)) return Match{b, t, k - t + 1};
        bool going = target.starts_with(acc) || (!bare.empty() && bare.starts_with(acc_bare));
        if (!going) break;
      }
    }
  }
  return std::nullopt;
}

std::vector<Item> items_from_headings(std::vector<Block> blocks) {
  std::vector<Item> items;
  for (auto& b : blocks) {
    Item it;
    if (b.level > 0) {
      it.marker = true;
      it.level = b.level;
      it.title = block_text(b.tokens);
      it.page = b.tokens.front().page;
    } else {
      it.block = std::move(b);
    }
    items.push_back(std::move(it));
  }
  return items;
}

// Outline titles located in the text become markers; their words leave the body.
std::optional<std::vector<Item>> items_from_outline(std::vector<Block>& blocks,
                                                    const std::vector<OutlineEntry>& outline) {
  struct Cut {
    Match at;
    const OutlineEntry* entry;
  };
  std::vector<Cut> cuts;
  Match cursor{0, 0, 0};
  for (const auto& e : outline) {
    // Heading blocks are tried first, so a title repeated earlier in the body is not taken for the
    // heading. The cursor then moves past the match, so titles are found in outline order and an
    // entry that is not found is skipped.
    auto m = find_title(blocks, e.title, cursor, true);
    if (!m) m = find_title(blocks, e.title, cursor, false);
    if (!m) continue;
    cuts.push_back({*m, &e});
    cursor = {m->block, m->token + m->count, 0};
  }
  std::size_t usable = std::count_if(outline.begin(), outline.end(),
                                     [](const auto& e) { return !match_key(e.title).empty(); });
  // The outline is used only if at least half of its matchable entries were found. With 10 usable
  // entries, 4 matches give 8 < 10 and the headings are used instead, while 5 matches give 10 and
  // the outline is kept. This return comes before any token is moved, so the caller can still use
  // `blocks`.
  if (cuts.empty() || cuts.size() * 2 < usable) return std::nullopt;

  std::vector<Item> items;
  std::size_t c = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    auto& toks = blocks[b].tokens;
    std::size_t pos = 0;
    auto body = [&](std::size_t from, std::size_t to) {
      if (from >= to) return;
      Item it;
      it.block.tokens.assign(std::make_move_iterator(toks.begin() + static_cast<long>(from)),
                             std::make_move_iterator(toks.begin() + static_cast<long>(to)));
      items.push_back(std::move(it));
    };
    // The cuts are in text order, so one pass over the blocks meets each cut once: the text before
    // a cut becomes a body item and the matched title words are skipped.
    for (; c < cuts.size() && cuts[c].at.block == b; ++c) {
      const auto& m = cuts[c].at;
      body(pos, m.token);
      Item mk;
      mk.marker = true;
      // A marker's level is at least 1, its title is the outline's text rather than the matched
      // words, and its page is that of the first matched token.
      mk.level = std::max(1, cuts[c].entry->level);
      mk.title = collapse_space(clean_text(cuts[c].entry->title));
      mk.page = toks[m.token].page;
      items.push_back(std::move(mk));
      pos = m.token + m.count;
    }
    body(pos, toks.size());
  }
  return items;
}

std::vector<Word> words_of(std::vector<Token>&& toks) {
  std::vector<Word> words;
  words.reserve(toks.size());
  for (auto& t : toks) words.push_back({std::move(t.text), t.page});
  return words;
}

void append_block(std::vector<Paragraph>& out, Block&& b) {
  for (auto& p : make_paragraphs(words_of(std::move(b.tokens)))) out.push_back(std::move(p));
}

std::size_t words_in(const std::vector<Paragraph>& ps) {
  std::size_t n = 0;
  for (const auto& p : ps)
    for (const auto& s : p.sentences) n += s.words.size();
  return n;
}

Paragraph title_paragraph(const std::string& title, int page) {
  std::vector<Word> words;
  for (auto& w : split_words(title)) words.push_back({std::move(w), page});
  Paragraph p;
  p.sentences = split_sentences(std::move(words));
  return p;
}

std::vector<Chapter> cut_by_length(std::vector<Item>& items, const std::string& title) {
  std::vector<Paragraph> paragraphs;
  for (auto& it : items)
    if (!it.marker) append_block(paragraphs, std::move(it.block));
  std::vector<Chapter> chapters;
  std::size_t n = 0;
  for (auto& p : paragraphs) {
    std::size_t w = words_in({p});
    // A new chapter starts when the paragraph would pass kChapterWords and the current chapter
    // already has words, so a longer paragraph stays whole. Paragraphs of 1500, 1200 and 800 words
    // make chapters of 1500 and 2000.
    if (chapters.empty() || (n > 0 && n + w > kChapterWords)) {
      chapters.emplace_back();
      n = 0;
    }
    n += w;
    chapters.back().paragraphs.push_back(std::move(p));
  }
  // A single chapter takes the document title; otherwise chapters are numbered "Section 1",
  // "Section 2" and so on.
  if (chapters.size() == 1) {
    chapters[0].title = title;
  } else {
    for (std::size_t i = 0; i < chapters.size(); ++i)
      chapters[i].title = "Section " + std::to_string(i + 1);
  }
  return chapters;
}

std::vector<Chapter> build_tree(std::vector<Item>& items) {
  struct Node {
    Chapter ch;
    int level = 0;
    int page = 1;
    std::vector<std::size_t> kids;
  };
  std::vector<Node> nodes;
  std::vector<std::size_t> roots;
  std::vector<std::size_t> stack;
  std::optional<std::size_t> current;

  for (auto& it : items) {
    if (!it.marker) {
      if (!current) {
        // Text before the first heading: the front of the document.
        nodes.push_back({});
        nodes.back().ch.title = "Introduction";
        nodes.back().level = 0;
        // The Introduction root is never pushed on the stack, so later headings do not become its
        // children.
        roots.push_back(nodes.size() - 1);
        current = nodes.size() - 1;
      }
      // Body text always goes to the latest heading or Introduction, whatever its level.
      append_block(nodes[*current].ch.paragraphs, std::move(it.block));
      continue;
    }
    while (!stack.empty() && nodes[stack.back()].level >= it.level) stack.pop_back();
    nodes.push_back({});
    std::size_t id = nodes.size() - 1;
    nodes[id].ch.title = it.title.empty() ? "Untitled" : it.title;
    nodes[id].level = it.level;
    nodes[id].page = it.page;
    if (stack.empty())
      roots.push_back(id);
    else
      nodes[stack.back()].kids.push_back(id);
    stack.push_back(id);
    current = id;
  }
  // A heading followed straight by a sub-heading still gets audio: its title.
  for (auto& n : nodes)
    if (n.ch.paragraphs.empty()) n.ch.paragraphs.push_back(title_paragraph(n.ch.title, n.page));

  // Moves each node's chapter out and attaches its children recursively, in the order they were
  // met.
  auto assemble = [&](auto& self, std::size_t id) -> Chapter {
    Chapter c = std::move(nodes[id].ch);
    for (auto k : nodes[id].kids) c.children.push_back(self(self, k));
    return c;
  };
  std::vector<Chapter> out;
  for (auto r : roots) out.push_back(assemble(assemble, r));
  return out;
}

constexpr std::size_t kMaxTitleChars = 300;

// At most `max` code points, cut at a space when there is one near the end.
std::string clip(std::string s, std::size_t max) {
  // The byte check is a quick exit, since a string of at most `max` bytes has at most `max` code
  // points.
  if (s.size() <= max) return s;
  std::size_t i = 0, n = 0;
  while (i < s.size() && n < max) {
    next_code_point(s, i);
    ++n;
  }
  if (i >= s.size()) return s;
  std::size_t space = s.rfind(' ', i);
  // The cut moves back to the last space only when that space lies in the second half of the kept
  // bytes, so an unbroken run is cut mid-word rather than losing most of its text.
  if (space != std::string::npos && space > i / 2) i = space;
  s.resize(i);
  return s + "…";
}

// A file name or the last part of an address, without extension, query or escapes.
std::string title_from_name(std::string_view name) {
  if (auto q = name.find_first_of("?#"); q != std::string_view::npos) name = name.substr(0, q);
  while (name.ends_with('/')) name.remove_suffix(1);
  if (name.find("://") != std::string_view::npos &&
      name.find('/', name.find("://") + 3) == std::string_view::npos)
    return {};  // a bare site address names no document
  auto slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto dot = name.find_last_of('.');
  // dot > 0 keeps a name such as ".notes" whole instead of leaving it empty.
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  std::string s;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Only a '%' followed by two hex digits is decoded; any other '%' stays as written.
    if (name[i] == '%' && i + 2 < name.size() &&
        std::isxdigit(static_cast<unsigned char>(name[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(name[i + 2]))) {
      s += static_cast<char>(std::stoi(std::string(name.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      s += name[i] == '_' || name[i] == '+' ? ' ' : name[i];
    }
  }
  s = to_utf8(s);
  return collapse_space(clean_text(s));
}

}  // namespace

Document build_document(RawDoc raw, std::string_view name_hint, const ExtractLimits& limits) {
  std::size_t dropped = 0;
  for (auto& b : raw.blocks)
    std::erase_if(b.tokens, [&](const Token& t) {
      // The byte test comes first because a token never has more code points than bytes, so only
      // tokens past the byte limit are counted in code points.
      bool too_long = t.text.size() > limits.max_word_chars &&
                      count_code_points(t.text) > limits.max_word_chars;
      dropped += too_long;
      return too_long;
    });
  std::erase_if(raw.blocks, [](const Block& b) { return b.tokens.empty(); });
  std::size_t total = 0;
  for (const auto& b : raw.blocks) total += b.tokens.size();
  // When every word was dropped for length, the message names that limit instead of reporting no
  // text.
  if (total == 0 && dropped > 0)
    throw ConvertError("The document has no words to read: its text runs on for more than " +
                       std::to_string(limits.max_word_chars) + " characters without a space");
  if (total == 0) throw ConvertError("No readable text was found in the document");
  if (total > limits.max_words)
    throw ConvertError(
        "The document has " + std::to_string(total) + " words; one conversion reads at most " +
        std::to_string(limits.max_words) + " (about " +
        std::to_string(std::max<int64_t>(1, estimate_audio_ms(limits.max_words) / 3600000)) +
        " hours of narration)");

  Document doc;
  doc.author = clip(collapse_space(clean_text(raw.author)), kMaxTitleChars);
  doc.num_pages = std::max(1, raw.num_pages);
  doc.document_type = raw.type;
  std::string title = clip(collapse_space(clean_text(raw.title)), kMaxTitleChars);

  std::vector<Item> items;
  bool from_outline = false;
  // An outline with more than kMaxOutlineEntries entries is ignored. A failed outline match falls
  // back to the heading blocks, which items_from_outline left untouched.
  if (!raw.outline.empty() && raw.outline.size() <= kMaxOutlineEntries) {
    if (auto o = items_from_outline(raw.blocks, raw.outline)) {
      items = std::move(*o);
      from_outline = true;
    }
  }
  if (!from_outline) items = items_from_headings(std::move(raw.blocks));

  // The title comes from the extractor, else from the first heading, else from the name hint, else
  // is "Untitled". The final clip also bounds the heading and name forms, which were not clipped
  // before.
  if (title.empty()) {
    for (const auto& it : items)
      if (it.marker) {
        title = it.title;
        break;
      }
  }
  if (title.empty()) title = title_from_name(name_hint);
  if (title.empty()) title = "Untitled";
  doc.title = clip(title, kMaxTitleChars);

  // The document's own title standing first is the title, not a chapter; the author line
  // under it is not text to read either.
  std::string tkey = match_key(title);
  std::string akey = match_key(doc.author);
  bool title_seen = false;
  while (!items.empty()) {
    auto& first = items.front();
    if (!first.marker) {
      std::string k = match_key(block_text(first.block.tokens));
      // Leading body blocks are dropped while their key equals the title, the author, or the title
      // followed by the author on one line.
      if (k != tkey && (akey.empty() || (k != akey && k != tkey + akey))) break;
    } else {
      // A leading heading equal to the title is dropped once, and only when no later heading has
      // the same or a higher level, because then it heads the whole document rather than a first
      // chapter.
      if (title_seen || match_key(first.title) != tkey) break;
      bool alone = std::none_of(items.begin() + 1, items.end(), [&](const Item& it) {
        return it.marker && it.level <= first.level;
      });
      if (!alone) break;
      title_seen = true;
    }
    items.erase(items.begin());
  }

  std::size_t markers = std::count_if(items.begin(), items.end(), [](auto& i) { return i.marker; });
  std::size_t body = 0;
  for (const auto& it : items) body += it.block.tokens.size();
  if (body == 0 && markers == 0) throw ConvertError("No readable text was found in the document");
  // Headings that would leave almost no text per chapter are mistaken headings.
  bool too_thin = raw.type == "pdf" && !from_outline && markers > 1 && body < markers * 12;
  if (markers == 0 || too_thin) {
    if (too_thin)
      for (auto& it : items)
        if (it.marker) {
          it.marker = false;
          add_words(it.block, it.title, it.page);
        }
    doc.structured = false;
    doc.chapters = cut_by_length(items, title);
  } else {
    doc.structured = true;
    doc.chapters = build_tree(items);
  }
  return doc;
}

}  // namespace orvantide::convert::detail
