// Plain text with markdown-style headings, and RTF.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "extract.hpp"
#include "text.hpp"

namespace orvantide::convert::detail {

namespace {

// Counts leading spaces and tabs, with a tab counting as one, so the "at most 3" heading check
// below treats a tab as a single column.
std::size_t leading_spaces(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

// True for a line of three or more of the same character once trimmed: "---" matches, "--" and
// "-=-" do not.
bool all_of_char(std::string_view s, char c) {
  std::string t = trim(s);
  return t.size() >= 3 && std::all_of(t.begin(), t.end(), [c](char x) { return x == c; });
}

// Markdown inline marks that are not read out: links keep their text, pictures their
// description; emphasis and code marks go.
std::string strip_inline(std::string_view s) {
  // The text goes through one character at a time; each mark is either dropped or copied to the
  // output.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // A link or picture is taken only when "](" follows the closing bracket and a ')' comes after
    // it; "see [docs](a.md) now" gives "see docs now". Otherwise the '[' or '!' is copied as plain
    // text.
    if ((c == '[' || (c == '!' && i + 1 < s.size() && s[i + 1] == '['))) {
      std::size_t open = c == '!' ? i + 1 : i;
      std::size_t close = s.find(']', open);
      if (close != std::string_view::npos && close + 1 < s.size() && s[close + 1] == '(') {
        std::size_t paren = s.find(')', close);
        if (paren != std::string_view::npos) {
          out.append(s.substr(open + 1, close - open - 1));
          i = paren;
          continue;
        }
      }
    }
    // Backticks are dropped, but the text inside a code span is kept.
    if (c == '`') continue;
    if ((c == '*' || c == '_')) {
      // a mark when it touches a word on one side only (not "a * b", not "snake_case")
      bool prev_word = i > 0 && !std::isspace(static_cast<unsigned char>(s[i - 1])) &&
                       s[i - 1] != '*' && s[i - 1] != '_';
      bool next_word = i + 1 < s.size() && !std::isspace(static_cast<unsigned char>(s[i + 1])) &&
                       s[i + 1] != '*' && s[i + 1] != '_';
      bool run_prev = i > 0 && (s[i - 1] == c);
      bool run_next = i + 1 < s.size() && s[i + 1] == c;
      // "*em*" drops both stars, because each touches a word on one side only; "**" runs are
      // dropped through the run checks; "a * b" and "snake_case" keep theirs.
      if (prev_word != next_word || run_prev || run_next) continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

// Lines are gathered into para until a blank line, heading, fence, rule or list item calls flush,
// which turns the pending text into one block.
RawDoc extract_text(std::string_view input, bool markdown) {
  RawDoc raw;
  raw.type = markdown ? "markdown" : "text";
  std::string text = to_utf8(input);
  // Carriage returns are removed, so CRLF text splits on '\n' alone.
  std::erase(text, '\r');

  std::string para;
  int para_lines = 0;
  bool in_code = false;
  bool headings = false;
  // Resets para_lines, which the underline check relies on; an empty para adds no block.
  auto flush = [&](int level = 0) {
    Block b;
    b.level = level;
    add_words(b, markdown ? strip_inline(para) : para, 1);
    para.clear();
    para_lines = 0;
    if (!b.tokens.empty()) raw.blocks.push_back(std::move(b));
  };

  std::size_t pos = 0;
  // The "<=" reads a last line that has no newline; when the text ends in '\n', one empty line is
  // left, and it only flushes.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + pos, nl - pos);
    pos = nl + 1;

    std::string_view body = line.substr(leading_spaces(line));
    // A fence also ends the pending paragraph; a fence that is never closed hides the rest of the
    // text.
    if (body.starts_with("```") || body.starts_with("~~~")) {
      flush();
      in_code = !in_code;  // code is not read out
      continue;
    }
    if (in_code) continue;
    if (trim(line).empty()) {
      flush();
      continue;
    }
    // An ATX heading needs one to six '#' followed by a space or tab; "#tag", "#" alone and
    // "#######" stay as text.
    if (leading_spaces(line) <= 3 && body.starts_with('#')) {
      std::size_t n = 0;
      while (n < body.size() && body[n] == '#') ++n;
      if (n <= 6 && n < body.size() && (body[n] == ' ' || body[n] == '\t')) {
        flush();
        std::string h = trim(body.substr(n));
        while (!h.empty() && h.back() == '#') h.pop_back();
        para = trim(h);
        flush(static_cast<int>(n));
        headings = true;
        continue;
      }
    }
    // An underline counts only directly after a single pending line: "===" gives level 1 and "---"
    // level 2. Because this check comes before the rule check, "---" under one line is a heading,
    // and after two or more lines it is a rule.
    if (para_lines == 1 && (all_of_char(line, '=') || all_of_char(line, '-'))) {
      flush(all_of_char(line, '=') ? 1 : 2);
      headings = true;
      continue;
    }
    if (all_of_char(line, '-') || all_of_char(line, '*') || all_of_char(line, '_')) {
      flush();  // a rule
      continue;
    }
    std::string_view content = body;
    // Only "> " or a lone ">" is taken as a quote marker; ">text" keeps its '>'.
    if (content.starts_with("> ") || content == ">")
      content.remove_prefix(std::min<std::size_t>(2, content.size()));
    // A bullet needs its marker, a space and at least one more character.
    bool bullet = content.size() > 2 &&
                  (content[0] == '-' || content[0] == '*' || content[0] == '+') &&
                  content[1] == ' ';
    std::size_t digits = 0;
    while (digits < content.size() && std::isdigit(static_cast<unsigned char>(content[digits])))
      ++digits;
    // One to three digits followed by '.' or ')' and a space: "12. Buy milk" is numbered and keeps
    // its number in the text, since only bullet markers are removed.
    bool numbered = digits > 0 && digits < 4 && digits + 1 < content.size() &&
                    (content[digits] == '.' || content[digits] == ')') &&
                    content[digits + 1] == ' ';
    if (bullet || numbered) {
      flush();  // every list item reads as its own paragraph
      if (bullet) content.remove_prefix(2);
    }
    // The lines of one paragraph are joined with single spaces.
    if (!para.empty()) para += ' ';
    para += content;
    ++para_lines;
  }
  flush();

  if (headings && !markdown) raw.type = "markdown";
  // A short first line standing alone is the title of a plain text.
  if (!headings && raw.blocks.size() > 1) {
    const auto& first = raw.blocks.front();
    if (first.tokens.size() <= 12 && !ends_with_terminal(first.tokens.back().text)) {
      for (const auto& t : first.tokens) {
        if (!raw.title.empty()) raw.title += ' ';
        raw.title += t.text;
      }
      raw.blocks.erase(raw.blocks.begin());
    }
  }
  return raw;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Control words whose group holds no readable body text; a group that opens with one of them is
// skipped up to its closing brace.
const std::unordered_set<std::string_view>& rtf_skipped_destinations() {
  static const std::unordered_set<std::string_view> k = {"fonttbl",
                                                         "colortbl",
                                                         "stylesheet",
                                                         "pict",
                                                         "header",
                                                         "headerl",
                                                         "headerr",
                                                         "headerf",
                                                         "footer",
                                                         "footerl",
                                                         "footerr",
                                                         "footerf",
                                                         "object",
                                                         "fldinst",
                                                         "datastore",
                                                         "themedata",
                                                         "xmlnstbl",
                                                         "listtable",
                                                         "listoverridetable",
                                                         "rsidtbl",
                                                         "generator",
                                                         "latentstyles",
                                                         "filetbl",
                                                         "revtbl",
                                                         "mmathPr",
                                                         "pgdsctbl",
                                                         "author",
                                                         "operator",
                                                         "company",
                                                         "subject",
                                                         "keywords",
                                                         "comment",
                                                         "doccomm",
                                                         "footnote",
                                                         "bkmkstart",
                                                         "bkmkend",
                                                         "xe",
                                                         "tc",
                                                         "private",
                                                         "userprops",
                                                         "docvar",
                                                         "shp",
                                                         "shpinst",
                                                         "nonshppict",
                                                         "blipuid",
                                                         "picprop",
                                                         "wgrffmtfilter"};
  return k;
}

}  // namespace

// Each '{' pushes a copy of the current group state, so skip, title and uc are inherited by nested
// groups and restored at '}'.
RawDoc extract_rtf(std::string_view s, const ExtractLimits& limits) {
  RawDoc raw;
  raw.type = "rtf";
  struct State {
    bool skip = false;
    bool title = false;
    int uc = 1;
  };
  std::vector<State> stack{{}};
  std::string para, title;
  // -1 marks body text. \outlinelevelN sets it and \pard resets it, so flush gives level N+1,
  // capped at 9; \outlinelevel0 gives level 1.
  int outline_level = -1;
  int skip_chars = 0;

  auto emit = [&](std::string_view utf8) {
    if (skip_chars > 0) {
      --skip_chars;
      return;
    }
    auto& st = stack.back();
    // Title is checked before skip, so title text is gathered even inside a skipped group.
    if (st.title)
      title += utf8;
    else if (!st.skip)
      para += utf8;
  };
  auto flush = [&] {
    Block b;
    b.level = outline_level >= 0 ? std::min(outline_level + 1, 9) : 0;
    add_words(b, para, 1);
    para.clear();
    if (!b.tokens.empty()) raw.blocks.push_back(std::move(b));
  };

  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '{') {
      // The stack starts with one base state, so the error comes once nesting goes deeper than
      // depth_limit.
      if (static_cast<int>(stack.size()) > depth_limit(limits))
        throw ConvertError("The RTF groups nest more than " + std::to_string(depth_limit(limits)) +
                           " levels deep");
      stack.push_back(stack.back());
      continue;
    }
    if (c == '}') {
      // An unmatched '}' never pops the base state.
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    // Raw line breaks in RTF are not text; only a backslash before one ends a paragraph.
    if (c == '\r' || c == '\n') continue;
    if (c != '\\') {
      // Each plain byte is read as a cp1252 character on its own.
      emit(cp1252_to_utf8(std::string_view(&c, 1)));
      continue;
    }
    // A backslash at the very end of the input ends the parse.
    if (++i >= s.size()) break;
    c = s[i];
    if (c == '\\' || c == '{' || c == '}') {
      emit(std::string(1, c));
      continue;
    }
    // \'hh gives one byte from two hex digits, read as cp1252; the two characters are passed over
    // even when they are not hex.
    if (c == '\'') {
      if (i + 2 < s.size()) {
        std::string hex(s.substr(i + 1, 2));
        char* end = nullptr;
        long v = std::strtol(hex.c_str(), &end, 16);
        if (end == hex.c_str() + 2) {
          char b = static_cast<char>(v);
          emit(cp1252_to_utf8(std::string_view(&b, 1)));
        }
        i += 2;
      }
      continue;
    }
    // "\*" marks an optional destination, and the whole group it opens is skipped.
    if (c == '*') {
      stack.back().skip = true;
      continue;
    }
    if (c == '~') {
      emit(" ");
      continue;
    }
    // \- (an optional hyphen) is dropped; \_ (a non-breaking hyphen) becomes a plain hyphen.
    if (c == '-') continue;
    if (c == '_') {
      emit("-");
      continue;
    }
    if (c == '\n' || c == '\r') {
      flush();
      continue;
    }
    // Other control symbols are ignored.
    if (!std::isalpha(static_cast<unsigned char>(c))) continue;
    std::size_t start = i;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    std::string word(s.substr(start, i - start));
    bool has_param = false;
    long param = 0;
    std::size_t pstart = i;
    if (i < s.size() && (s[i] == '-' || std::isdigit(static_cast<unsigned char>(s[i])))) {
      ++i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      param = std::strtol(std::string(s.substr(pstart, i - pstart)).c_str(), nullptr, 10);
      has_param = true;
    }
    // Otherwise i steps back by one, so the loop's increment lands on the character that ended the
    // word.
    if (!(i < s.size() && s[i] == ' ')) --i;  // the delimiter space belongs to the word

    // Only the current group is marked, so text is emitted again once that group closes.
    if (rtf_skipped_destinations().count(word)) {
      stack.back().skip = true;
    } else if (word == "title") {
      stack.back().title = true;
    } else if (word == "info") {
      stack.back().skip = true;  // document properties; \title inside is still taken
    } else if (word == "par" || word == "sect" || word == "page" || word == "line") {
      flush();
    } else if (word == "pard") {
      outline_level = -1;
    } else if (word == "outlinelevel" && has_param) {
      outline_level = static_cast<int>(param);
    } else if (word == "tab" || word == "cell") {
      emit(" ");
    } else if (word == "row") {
      flush();
    } else if (word == "u" && has_param) {
      std::string out;
      append_utf8(out, static_cast<char32_t>(param < 0 ? param + 65536 : param));
      emit(out);
      skip_chars = stack.back().uc;
    } else if (word == "uc" && has_param) {
      stack.back().uc = static_cast<int>(param);
    } else if (word == "emdash") {
      emit("—");
    } else if (word == "endash") {
      emit("–");
    } else if (word == "lquote") {
      emit("‘");
    } else if (word == "rquote") {
      emit("’");
    } else if (word == "ldblquote") {
      emit("“");
    } else if (word == "rdblquote") {
      emit("”");
    } else if (word == "bullet") {
      emit("•");
    }
  }
  flush();
  // Runs of white space in the title are collapsed.
  raw.title = collapse_space(title);
  return raw;
}

}  // namespace orvantide::convert::detail
