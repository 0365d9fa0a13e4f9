#include "text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_set>

namespace orvantide::convert::detail {

char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (len == 0 || b > 0xF4 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms and surrogates are not valid UTF-8.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t before = i;
    char32_t cp = next_code_point(s, i);
    if (cp == 0xFFFD && !(i - before == 3 && s.substr(before, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    next_code_point(s, i);
    ++n;
  }
  return n;
}

std::string cp1252_to_utf8(std::string_view s) {
  static constexpr std::array<char16_t, 32> kHigh = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c >= 0x80 && c < 0xA0)
      append_utf8(out, kHigh[c - 0x80]);
    else
      append_utf8(out, c);
  }
  return out;
}

std::string to_utf8(std::string_view s) {
  if (s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  return is_valid_utf8(s) ? std::string(s) : cp1252_to_utf8(s);
}

bool is_space(char32_t cp) {
  return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == '\f' || cp == '\v' ||
         cp == 0xA0 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0x1680 || cp == 0x85;
}

std::string clean_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = next_code_point(s, i);
    switch (cp) {
      case 0xFB00:
        out += "ff";
        continue;
      case 0xFB01:
        out += "fi";
        continue;
      case 0xFB02:
        out += "fl";
        continue;
      case 0xFB03:
        out += "ffi";
        continue;
      case 0xFB04:
        out += "ffl";
        continue;
      case 0xFB05:
      case 0xFB06:
        out += "st";
        continue;
      case 0xAD:    // soft hyphen
      case 0x200B:  // zero-width space
      case 0x200C:
      case 0x200D:
      case 0x2060:
      case 0xFEFF:
      case 0xFFFD:
        continue;
      default:
        break;
    }
    if (cp == '\n' || cp == '\t') {
      out += static_cast<char>(cp);
    } else if (is_space(cp)) {
      out += ' ';
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xE000 && cp <= 0xF8FF)) {
      // control characters and private-use glyphs (symbol fonts) carry no readable text
      out += ' ';
    } else {
      append_utf8(out, cp);
    }
  }
  return out;
}

std::string collapse_space(std::string_view s) {
  std::string out;
  bool space = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t cp = next_code_point(s, i);
    if (is_space(cp)) {
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::string match_key(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    char32_t cp = next_code_point(s, i);
    if (cp < 0x80) {
      if (std::isalnum(static_cast<int>(cp)))
        out += static_cast<char>(std::tolower(static_cast<int>(cp)));
    } else if (cp >= 0xC0 && cp != 0xD7 && cp != 0xF7 && !is_space(cp) &&
               !(cp >= 0x2000 && cp <= 0x2BFF)) {
      // letters outside ASCII kept (punctuation blocks excluded), Latin-1 capitals lowered
      if (cp >= 0xC0 && cp <= 0xDE)
        append_utf8(out, cp + 0x20);
      else
        out.append(s.substr(start, i - start));
    }
  }
  return out;
}

namespace {

bool is_decoration(std::string_view w) {
  static const std::unordered_set<std::string_view> kDecor = {
      "•", "▪", "◦", "·", "■", "□",  "●", "○", "►", "▶", "‣", "⁃", "|",
      "*", "#", "~", "_", "¶", "§§", "◆", "◇", "❖", "✓", "✔", "➢", "→"};
  return kDecor.count(w) > 0;
}

}  // namespace

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty() && !is_decoration(cur)) words.push_back(std::move(cur));
    cur.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t cp = next_code_point(text, i);
    if (is_space(cp))
      flush();
    else
      cur.append(text.substr(start, i - start));
  }
  flush();
  return words;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

namespace {

constexpr std::string_view kClosers[] = {"\"", "'", ")", "]", "}", "”", "’", "»", "›", "*"};
constexpr std::string_view kOpeners[] = {"\"", "'", "(", "[", "{", "“",
                                         "‘",  "«", "‹", "¿", "¡", "*"};

std::string_view strip_closers(std::string_view w) {
  for (bool again = true; again && !w.empty();) {
    again = false;
    for (auto c : kClosers)
      if (w.size() >= c.size() && w.substr(w.size() - c.size()) == c) {
        w.remove_suffix(c.size());
        again = true;
      }
  }
  return w;
}

std::string_view strip_openers(std::string_view w) {
  for (bool again = true; again && !w.empty();) {
    again = false;
    for (auto c : kOpeners)
      if (w.substr(0, c.size()) == c) {
        w.remove_prefix(c.size());
        again = true;
      }
  }
  return w;
}

// Abbreviations after which a sentence goes on even before a capital or a number.
const std::unordered_set<std::string_view>& never_ending() {
  static const std::unordered_set<std::string_view> k = {
      "mr.",   "mrs.",  "ms.",   "dr.",     "prof.",  "sr.",   "jr.",  "st.",   "vs.",   "e.g.",
      "i.e.",  "cf.",   "fig.",  "figs.",   "eq.",    "eqs.",  "no.",  "nos.",  "vol.",  "vols.",
      "pp.",   "p.",    "al.",   "approx.", "ca.",    "ch.",   "sec.", "ref.",  "refs.", "dept.",
      "gen.",  "gov.",  "col.",  "lt.",     "sgt.",   "capt.", "mt.",  "ft.",   "rev.",  "hon.",
      "pres.", "jan.",  "feb.",  "mar.",    "apr.",   "jun.",  "jul.", "aug.",  "sep.",  "sept.",
      "oct.",  "nov.",  "dec.",  "tab.",    "viz.",   "resp.", "art.", "chap.", "ed.",   "eds.",
      "op.",   "cit.",  "ibid.", "approx.", "est.",   "min.",  "max.", "avg.",  "dist.", "univ.",
      "assn.", "bros.", "mme.",  "mlle.",   "messrs."};
  return k;
}

bool starts_lower(std::string_view w) {
  w = strip_openers(w);
  if (w.empty()) return false;
  std::size_t i = 0;
  char32_t cp = next_code_point(w, i);
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return (cp >= 0xDF && cp <= 0xFF && cp != 0xF7) || (cp >= 0x3B1 && cp <= 0x3C9) ||
         (cp >= 0x430 && cp <= 0x44F);
}

bool ends_sentence(const std::vector<Word>& words, std::size_t i) {
  std::string_view w = strip_closers(words[i].text);
  if (w.empty()) return false;
  bool next_lower = i + 1 < words.size() && starts_lower(words[i + 1].text);
  if (w.ends_with("!") || w.ends_with("?") || w.ends_with("…") || w.ends_with("?!") ||
      w.ends_with("‽"))
    return !next_lower;
  if (!w.ends_with(".")) return false;
  if (next_lower) return false;
  std::string core = lower_ascii(strip_openers(w));
  if (never_ending().count(core)) return false;
  if (core.ends_with("..")) return true;  // ellipsis
  // An initial ("J.") or a dotted abbreviation ("U.S.", "Ph.D.")
  std::string_view c = core;
  c.remove_suffix(1);
  if (c.size() == 1 && std::isalpha(static_cast<unsigned char>(c[0]))) return false;
  if (c.find('.') != std::string_view::npos) {
    bool letters_and_dots = std::all_of(c.begin(), c.end(), [](char ch) {
      return ch == '.' || std::isalpha(static_cast<unsigned char>(ch));
    });
    if (letters_and_dots) return false;
  }
  return true;
}

constexpr std::size_t kLongSentence = 70;

}  // namespace

bool ends_with_terminal(std::string_view word) {
  std::string_view w = strip_closers(word);
  return w.ends_with(".") || w.ends_with("!") || w.ends_with("?") || w.ends_with("…") ||
         w.ends_with(":");
}

std::vector<Sentence> split_sentences(std::vector<Word> words) {
  std::vector<Sentence> out;
  Sentence cur;
  std::size_t last_soft = 0;  // index in cur after the last comma or semicolon
  for (std::size_t i = 0; i < words.size(); ++i) {
    bool end = ends_sentence(words, i);
    std::string_view t = strip_closers(words[i].text);
    cur.words.push_back(std::move(words[i]));
    if (end) {
      out.push_back(std::move(cur));
      cur = {};
      last_soft = 0;
      continue;
    }
    if (t.ends_with(",") || t.ends_with(";") || t.ends_with(":") || t.ends_with("—"))
      last_soft = cur.words.size();
    if (cur.words.size() >= kLongSentence) {
      // A run without stops (a table, a list): cut it so one sentence stays readable.
      std::size_t cut = last_soft > kLongSentence / 3 ? last_soft : cur.words.size();
      Sentence head;
      head.words.assign(std::make_move_iterator(cur.words.begin()),
                        std::make_move_iterator(cur.words.begin() + static_cast<long>(cut)));
      cur.words.erase(cur.words.begin(), cur.words.begin() + static_cast<long>(cut));
      out.push_back(std::move(head));
      last_soft = 0;
    }
  }
  if (!cur.words.empty()) out.push_back(std::move(cur));
  return out;
}

std::vector<Paragraph> make_paragraphs(std::vector<Word> words, std::size_t max_words) {
  std::vector<Paragraph> out;
  if (words.empty()) return out;
  auto sentences = split_sentences(std::move(words));
  Paragraph cur;
  std::size_t n = 0;
  for (auto& s : sentences) {
    if (n > 0 && n + s.words.size() > max_words + max_words / 4) {
      out.push_back(std::move(cur));
      cur = {};
      n = 0;
    }
    n += s.words.size();
    cur.sentences.push_back(std::move(s));
  }
  if (!cur.sentences.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace orvantide::convert::detail
