/*
 * Picks a content type for served bytes. sniff_mime tests the first kSniffWindow bytes for a
 * UTF-16 mark, then binary signatures, then HTML or XML openers, then plain text.
 * mime_from_extension maps a name's extension through a fixed table, and choose_mime trusts a
 * sniffed type only when it is more specific than text/plain. Every check is a prefix or
 * fixed-offset match, so the order of the tests decides between formats that share leading bytes.
 */
#include <array>
#include <utility>

#include "orvantide/assets.hpp"
#include "utf8.hpp"

namespace orvantide::assets {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Only the head of a file decides; a text check over a whole 5 MB source map
// would cost more than the decompression.
constexpr std::size_t kSniffWindow = 512;

// A span too short to hold sig at offset never matches, so callers need no size checks of their
// own.
bool has_at(Bytes b, std::size_t offset, std::string_view sig) {
  if (b.size() < offset + sig.size()) return false;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    if (b[offset + i] != static_cast<std::uint8_t>(sig[i])) return false;
  }
  return true;
}

bool starts(Bytes b, std::string_view sig) { return has_at(b, 0, sig); }

constexpr std::uint8_t lower(std::uint8_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool starts_nocase(Bytes b, std::string_view sig) {
  if (b.size() < sig.size()) return false;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    if (lower(b[i]) != lower(static_cast<std::uint8_t>(sig[i]))) return false;
  }
  return true;
}

bool is_space(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// MPEG audio frame header without an ID3 tag: sync bits and no reserved field values.
bool is_mpeg_frame(Bytes b) {
  // Worked case: FF FB 90 64 gives version 3, layer 1, bitrate 9 and rate 0, so it matches.
  if (b.size() < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  const int version = (b[1] >> 3) & 3;
  const int layer = (b[1] >> 1) & 3;
  const int bitrate = b[2] >> 4;
  const int rate = (b[2] >> 2) & 3;
  return version != 1 && layer != 0 && bitrate != 0xF && rate != 3;
}

bool is_bmp(Bytes b) {
  // "BM" alone would also match text; the reserved words must be zero.
  return b.size() >= 14 && starts(b, "BM") && b[6] == 0 && b[7] == 0 && b[8] == 0 && b[9] == 0;
}

std::optional<std::string_view> sniff_binary(Bytes b) {
  using namespace std::string_view_literals;
  if (starts(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts(b, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts(b, "GIF87a") || starts(b, "GIF89a")) return "image/gif";
  if (starts(b, "RIFF") && has_at(b, 8, "WEBP")) return "image/webp";
  if (starts(b, "RIFF") && has_at(b, 8, "WAVE")) return "audio/wav";
  if (starts(b, "RIFF") && has_at(b, 8, "AVI ")) return "video/x-msvideo";
  if (is_bmp(b)) return "image/bmp";
  if (starts(b, "\x00\x00\x01\x00"sv) || starts(b, "\x00\x00\x02\x00"sv)) {
    return "image/vnd.microsoft.icon";
  }
  if (starts(b, "ID3") && b.size() >= 4 && b[3] >= 2 && b[3] <= 4) return "audio/mpeg";
  if (is_mpeg_frame(b)) return "audio/mpeg";
  if (starts(b, "OggS\x00"sv)) return "audio/ogg";
  if (starts(b, "fLaC")) return "audio/flac";
  if (starts(b, "wOFF") || starts(b, "wOF2")) return "application/font-woff";
  if (starts(b, "\x00\x01\x00\x00\x00"sv)) return "font/ttf";
  if (starts(b, "OTTO\x00"sv)) return "font/otf";
  if (starts(b, "%PDF-")) return "application/pdf";
  if (starts(b, "PK\x03\x04"sv)) return "application/zip";
  if (starts(b, "\x1F\x8B\x08"sv)) return "application/gzip";
  if (starts(b,
             "\x00"
             "asm"sv))
    return "application/wasm";
  if (starts(b, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  // The brand is checked at offset 8, right after "ftyp"; the three-letter "mp4" also matches
  // brands such as "mp41" and "mp42", and any other brand falls through to nullopt.
  if (has_at(b, 4, "ftyp")) {
    if (has_at(b, 8, "M4A ")) return "audio/mp4";
    if (has_at(b, 8, "mp4") || has_at(b, 8, "isom") || has_at(b, 8, "avc1")) return "video/mp4";
  }
  return std::nullopt;
}

// Markup openers that mark a document as HTML when they come first.
constexpr std::array<std::string_view, 16> kHtmlTags = {
    "<!doctype html", "<html", "<head",  "<script", "<iframe", "<h1",   "<div", "<font",
    "<table",         "<a",    "<style", "<title",  "<b",      "<body", "<br",  "<p",
};

std::optional<std::string_view> sniff_markup(Bytes b) {
  std::size_t i = 0;
  // A UTF-8 byte-order mark and any leading whitespace are skipped before looking for an opener.
  if (starts(b, "\xEF\xBB\xBF")) i = 3;
  while (i < b.size() && is_space(b[i])) ++i;
  Bytes rest = b.subspan(i);
  if (starts(rest, "<!--")) return "text/html";
  for (std::string_view tag : kHtmlTags) {
    // The tag must be followed by a space, '>' or '/', so "<b" does not claim "<body>" or "<br>"
    // and "<a" does not claim "<abbr>"; a tag ending exactly at the window's end does not match.
    if (starts_nocase(rest, tag) && rest.size() > tag.size()) {
      std::uint8_t next = rest[tag.size()];
      if (is_space(next) || next == '>' || next == '/') return "text/html";
    }
  }
  if (starts(rest, "<?xml")) return "text/xml";
  return std::nullopt;
}

// Valid UTF-8 without control bytes that never occur in text. A sequence cut
// by the end of the window is fine when the window is not the whole file.
bool looks_like_text(Bytes b, bool truncated) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < b.size();) {
    std::uint8_t c = b[i];
    // Tab, line feed, form feed, carriage return and 0x1B are the only bytes below 0x20 let
    // through.
    if ((c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return false;
    }
    std::size_t n = utf8_sequence(b, i, bad);
    // Only a sequence cut off by the window's end is forgiven: with E2 82 as the last two bytes of
    // a truncated window, bad is 2 and i + bad equals the size, while an invalid byte earlier
    // fails.
    if (n == 0) return truncated && c >= 0xC2 && c <= 0xF4 && i + bad == b.size();
    i += n;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> sniff_mime(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  // truncated is true only when the file is longer than the window, which lets looks_like_text
  // accept a sequence cut at byte 512.
  const bool truncated = bytes.size() > kSniffWindow;
  Bytes head = bytes.first(std::min(bytes.size(), kSniffWindow));
  // UTF-16 text first: its FF FE mark would otherwise pass for an MPEG frame header.
  if (starts(head, "\xFE\xFF") || starts(head, "\xFF\xFE")) return "text/plain";
  if (auto t = sniff_binary(head)) return t;
  if (auto t = sniff_markup(head)) return t;
  if (looks_like_text(head, truncated)) return "text/plain";
  return std::nullopt;
}

std::string_view mime_from_extension(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  std::size_t dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  for (const auto& [e, mime] : kTable) {
    if (e == ext) return mime;
  }
  // Unknown or missing extensions give text/html, as do names like "v1.2/page", whose last dot
  // lies in a directory and yields the extension "2/page".
  return "text/html";
}

std::string_view choose_mime(std::string_view name, std::span<const std::uint8_t> bytes) {
  // An SVG could sniff as text/xml, text/html or text/plain; skipping sniffing lets the table give
  // image/svg+xml.
  if (!name.ends_with(".svg")) {
    auto sniffed = sniff_mime(bytes);
    // A file "main.js" that merely reads as text still gets text/javascript from its extension.
    if (sniffed && *sniffed != "text/plain") return *sniffed;
  }
  return mime_from_extension(name);
}

}  // namespace orvantide::assets
