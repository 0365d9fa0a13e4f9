/*
 * Tests how a served type is picked. sniff_mime reads the head of the bytes for a known signature
 * or for text. mime_from_extension maps a file name's extension through a table, with text/html as
 * the default. choose_mime combines the two results. Several sniff cases pair a signature with
 * look-alike text that must not match, such as text starting with BM or ID3.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using namespace std::string_literals;
using orvantide::assets::choose_mime;
using orvantide::assets::mime_from_extension;
using orvantide::assets::sniff_mime;
using orvantide_test::bytes_of;

// The 'mp3 frame' input: four header bytes followed by 60 zero bytes.
std::string mpeg_silence() { return "\xFF\xFB\x90\x64"s + std::string(60, '\0'); }

TEST(SniffMime, Signatures) {
  struct {
    const char* what;
    std::string bytes;
    std::optional<std::string_view> mime;
  } cases[] = {
      {"png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"gif", "GIF89a\x01\0\x01\0"s, "image/gif"},
      {"webp", "RIFF\x1e\0\0\0WEBPVP8L"s, "image/webp"},
      {"wav", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wav"},
      {"bmp", "BM\x3a\0\0\0\0\0\0\0\x36\0\0\0"s, "image/bmp"},
      {"text starting with BM", "BMW owners club\n"s, "text/plain"},
      {"ico", "\0\0\1\0\1\0\x10\x10"s, "image/vnd.microsoft.icon"},
      {"mp3 with ID3", "ID3\x04\0\0\0\0\0\0"s, "audio/mpeg"},
      {"text starting with ID3", "ID3 tags explained\n"s, "text/plain"},
      {"mp3 frame", mpeg_silence(), "audio/mpeg"},
      {"aac frame (layer 0)", "\xFF\xF1\x50\x80\0\x1F\xFC"s, std::nullopt},
      {"ogg", "OggS\0\x02\0\0"s, "audio/ogg"},
      {"flac", "fLaC\0\0\0\x22"s, "audio/flac"},
      {"woff", "wOFF\0\1\0\0"s, "application/font-woff"},
      {"woff2", "wOF2\0\1\0\0"s, "application/font-woff"},
      {"pdf", "%PDF-1.7\n"s, "application/pdf"},
      {"zip", "PK\x03\x04\x14\0"s, "application/zip"},
      {"gzip", "\x1F\x8B\x08\0"s, "application/gzip"},
      {"wasm", "\0asm\1\0\0\0"s, "application/wasm"},
      {"doctype", "<!doctype html>\n<html>"s, "text/html"},
      {"doctype upper after space", " \r\n\t<!DOCTYPE HTML>"s, "text/html"},
      {"html tag", "<HTML lang=en>"s, "text/html"},
      {"comment", "<!-- built -->\n<div>"s, "text/html"},
      {"script", "<script>x()</script>"s, "text/html"},
      {"body after BOM", "\xEF\xBB\xBF<body>"s, "text/html"},
      {"tag name only prefix", "<bodyguard>"s, "text/plain"},
      {"tag cut off", "<html"s, "text/plain"},
      {"xml", "<?xml version=\"1.0\"?><urlset/>"s, "text/xml"},
      {"json", "{\"version\":3,\"mappings\":\"AAAA\"}"s, "text/plain"},
      {"javascript", "import{a as b}from\"./x.js\";\n"s, "text/plain"},
      {"utf-8 text", "caf\xC3\xA9 \xE2\x82\xAC\n"s, "text/plain"},
      {"utf-16 le", "\xFF\xFEh\0i\0"s, "text/plain"},
      {"control byte",
       "abc\x01"
       "def"s,
       std::nullopt},
      {"invalid utf-8", "abc\xFF"s, std::nullopt},
      {"empty", ""s, std::nullopt},
  };
  // nullopt marks bytes sniffing does not recognize: the layer 0 frame, a control byte, invalid
  // UTF-8 and empty input. JSON and script sniff only as text/plain. HTML is recognized after
  // leading whitespace or a BOM, and only when a tag name is complete and not merely a prefix of a
  // longer name.
  for (const auto& c : cases) {
    EXPECT_EQ(sniff_mime(bytes_of(c.bytes)), c.mime) << c.what;
  }
}

// The 511 ASCII bytes place the three-byte character across the window's end. The expected
// text/plain holds only if the trailing zero bytes are never read and the cut-off character is
// accepted as text.
TEST(SniffMime, LooksOnlyAtTheHead) {
  // A character cut by the end of the window is still text; binary after it does not matter.
  std::string text = std::string(511, 'a') + "\xE2\x82\xAC" + std::string(100, '\0');
  EXPECT_EQ(sniff_mime(bytes_of(text)), "text/plain");
}

TEST(MimeFromExtension, Table) {
  struct {
    std::string_view name, mime;
  } cases[] = {
      {"a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"a.css", "text/css"},
      {"a.less", "text/css"},
      {"a.sass", "text/css"},
      {"a.styl", "text/css"},
      {"a.csv", "text/csv"},
      {"a.html", "text/html"},
      {"a.ico", "image/vnd.microsoft.icon"},
      {"a.json", "application/json"},
      {"a.jsonld", "application/ld+json"},
      {"a.mp4", "video/mp4"},
      {"a.bin", "application/octet-stream"},
      {"a.rtf", "application/rtf"},
      {"a.svg", "image/svg+xml"},
      {"a.txt", "text/plain"},
      {"a.js.map", "text/html"},
      {"js", "text/javascript"},  // no dot: the whole name is the extension
      {"dir.d/file", "text/html"},
      {"a.", "text/html"},
  };
  // The text after the name's last dot picks the type, and a name with no dot is looked up whole.
  // An unknown or empty extension gives text/html, as a.js.map, dir.d/file (extension 'd/file')
  // and 'a.' show.
  for (const auto& c : cases) EXPECT_EQ(mime_from_extension(c.name), c.mime) << c.name;
}

TEST(ChooseMime, SniffedTypeWinsExceptPlainTextAndSvg) {
  struct {
    std::string_view name;
    std::string bytes;
    std::string_view mime;
  } cases[] = {
      {"favicon.ico", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"app.js", "export default 1;\n"s, "text/javascript"},
      {"app.js", "<!doctype html><div id=app>"s, "text/html"},
      {"app.js.map", "{\"version\":3}"s, "text/html"},
      {"logo.svg", "<?xml version=\"1.0\"?><svg/>"s, "image/svg+xml"},
      {"data.txt", "\x01\x02\x03"s, "text/plain"},
      {"notes.csv", "a,b\n1,2\n"s, "text/csv"},
  };
  // The sniffed type replaces the extension's: a PNG named .ico is served as image/png, and HTML
  // in app.js as text/html. The exceptions are a sniffed text/plain, which leaves .js, .map and
  // .csv with their extension types, and an .svg name. For data.txt nothing is sniffed, so
  // text/plain comes from the extension.
  for (const auto& c : cases) {
    EXPECT_EQ(choose_mime(c.name, bytes_of(c.bytes)), c.mime) << c.name;
  }
}

}  // namespace
