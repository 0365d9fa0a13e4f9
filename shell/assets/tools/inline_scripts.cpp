/*
 * Scans HTML text by hand for script elements without a src attribute and returns their bodies as
 * views into the input. inline_scripts walks from one '<' to the next, skips comments, and matches
 * the tag name without regard to case. It passes the attribute list to read_attributes, which
 * reports whether src appears and where the body begins. A body ends at the next '</script',
 * matched without regard to case, or at the end of the text.
 */
#include "inline_scripts.hpp"

#include <cstddef>
#include <string>

namespace orvantide::assets {
namespace {

// Lowers ASCII letters only. Words passed to starts_nocase must already be lowercase, because only
// the text side is lowered.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Returns false when word would run past the end, so callers may probe any position.
bool starts_nocase(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() < at + word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(s[at + i]) != word[i]) return false;
  }
  return true;
}

std::size_t find_nocase(std::string_view s, std::size_t from, std::string_view word) {
  for (std::size_t i = from; i + word.size() <= s.size(); ++i) {
    if (starts_nocase(s, i, word)) return i;
  }
  return std::string_view::npos;
}

// Reads the attributes of a start tag from just after its name; returns the
// position after the closing '>' (or the end) and whether src was among them.
std::size_t read_attributes(std::string_view s, std::size_t i, bool& has_src) {
  has_src = false;
  while (i < s.size()) {
    while (i < s.size() && (is_space(s[i]) || s[i] == '/')) ++i;
    if (i >= s.size()) break;
    if (s[i] == '>') return i + 1;
    std::size_t name_start = i;
    while (i < s.size() && !is_space(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
    std::string name;
    for (std::size_t k = name_start; k < i; ++k) name.push_back(lower(s[k]));
    // Names are lowered and compared whole, so SRC counts but data-src does not.
    if (name == "src") has_src = true;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && is_space(s[i])) ++i;
      // A quoted value is skipped to its matching quote, so a '>' inside it does not end the tag.
      // An unclosed quote runs to the end of the text.
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        char quote = s[i];
        std::size_t close = s.find(quote, i + 1);
        i = close == std::string_view::npos ? s.size() : close + 1;
      } else {
        while (i < s.size() && !is_space(s[i]) && s[i] != '>') ++i;
      }
    }
  }
  // Returning s.size() tells the caller that the tag never closed.
  return s.size();
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    // An unterminated comment hides everything after it, so scanning stops there.
    if (html.compare(i, 4, "<!--") == 0) {
      std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    const std::size_t after_name = i + 7;
    // After '<script' the next character must be a space, '>' or '/', which rejects tags such as
    // <scripts>. A '<script' that ends the text is skipped.
    if (!starts_nocase(html, i, "<script") || after_name >= html.size() ||
        !(is_space(html[after_name]) || html[after_name] == '>' || html[after_name] == '/')) {
      ++i;
      continue;
    }
    bool has_src = false;
    std::size_t body = read_attributes(html, after_name, has_src);
    if (body >= html.size()) break;  // tag never closed
    std::size_t close = find_nocase(html, body, "</script");
    std::size_t body_end = close == std::string_view::npos ? html.size() : close;
    // Scripts with src are still stepped over, so their bodies are never scanned as markup.
    if (!has_src) scripts.push_back(html.substr(body, body_end - body));
    // Scanning resumes at the closing tag; its '<' is tried next and rejected as a script start.
    i = body_end;
  }
  return scripts;
}

}  // namespace orvantide::assets
