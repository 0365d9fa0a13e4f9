/*
 * Parses version text into a SemVer, prints it back and orders two versions by precedence. parse
 * works from the right: everything after the first "+" becomes build identifiers, then everything
 * after the first "-" of what remains becomes pre-release identifiers. The rest must be exactly
 * three dot-separated numbers. compare_identifier serves only the ordering of pre-release lists.
 */
#include "semver.hpp"

#include <algorithm>
#include <charconv>

namespace orvantide {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Rejects empty text, non-digits, a leading zero ("01" fails, "0" passes) and values too large for
// 64 bits, which from_chars reports as an error.
std::optional<std::uint64_t> numeric_part(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Each identifier must be non-empty, so "rc..1", a trailing dot or nothing after "-" or "+" fails
// the whole parse.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool is_pre) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view id =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!identifier_chars(id)) return std::nullopt;
    // Numeric pre-release identifiers must not carry leading zeros.
    if (is_pre && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// "9" sorts before "10" by length; "1" sorts before "alpha"; otherwise the order is byte-wise, so
// "Beta" sorts before "alpha".
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size())
      return a.size() <=> b.size();  // no leading zeros, so longer is larger
    return a.compare(b) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  SemVer v;
  // Build is split off first, so "1.0.0+x-y" keeps "x-y" as build metadata. A later "-", as in
  // "1.0.0-rc-1", stays inside the identifier "rc-1".
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  std::size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = numeric_part(text.substr(0, d1));
  auto minor = numeric_part(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = numeric_part(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) s += (i == 0 ? "+" : ".") + build[i];
  return s;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = major <=> other.major; std::is_neq(c)) return c;
  if (auto c = minor <=> other.minor; std::is_neq(c)) return c;
  if (auto c = patch <=> other.patch; std::is_neq(c)) return c;
  // A version without pre-release outranks one with, e.g. 1.0.0-alpha < 1.0.0.
  if (pre.empty() || other.pre.empty()) {
    if (pre.empty() && other.pre.empty()) return std::strong_ordering::equal;
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  std::size_t n = std::min(pre.size(), other.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(pre[i], other.pre[i]); std::is_neq(c)) return c;
  }
  // A list that is a prefix of the other ranks lower: 1.0.0-alpha < 1.0.0-alpha.1.
  return pre.size() <=> other.pre.size();
}

}  // namespace orvantide
