// Which extractor reads a document: the bytes decide first (servers and browsers often
// declare the wrong type), then the declared type, then the file name.
#include "extract.hpp"

#include <algorithm>
#include <cstring>

#include "text.hpp"

namespace orvantide::convert {

namespace {

using namespace detail;

// The size check comes before memcmp, so input shorter than at + magic length gives false. `at`
// lets a signature sit at an offset, as with 60 for "BOOKMOBI".
bool starts_with(std::span<const uint8_t> b, std::string_view magic, std::size_t at = 0) {
  return b.size() >= at + magic.size() &&
         std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

// Query and fragment are cut first, then the directory: "dir/Report.PDF?v=2" gives "pdf", and
// "a.b/c" gives "" because the dot is in a directory.
std::string extension(std::string_view name) {
  if (auto q = name.find_first_of("?#"); q != std::string_view::npos) name = name.substr(0, q);
  auto slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  return lower_ascii(name.substr(dot + 1));
}

struct ContentType {
  std::string mime;
  std::string charset;
};

// 'text/html; Charset="utf-8"' gives mime "text/html" and charset "utf-8". The parameter name is
// matched in any case, but the value keeps its case. A later charset parameter replaces an earlier
// one, and an empty header gives an empty mime.
ContentType parse_content_type(std::string_view ct) {
  ContentType out;
  auto semi = ct.find(';');
  out.mime = lower_ascii(trim(ct.substr(0, semi)));
  while (semi != std::string_view::npos) {
    ct.remove_prefix(semi + 1);
    semi = ct.find(';');
    std::string param = trim(ct.substr(0, semi));
    if (lower_ascii(param).starts_with("charset=")) {
      out.charset = param.substr(8);
      std::erase(out.charset, '"');
      std::erase(out.charset, '\'');
    }
  }
  return out;
}

bool looks_like_html(std::span<const uint8_t> b) {
  // Only the first 2048 bytes are lowercased and searched. "<html" or "<body" anywhere in them is
  // enough.
  std::string head(reinterpret_cast<const char*>(b.data()), std::min<std::size_t>(b.size(), 2048));
  head = lower_ascii(head);
  std::size_t i = head.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (i == std::string::npos) return false;
  std::string_view h(head.data() + i, head.size() - i);
  return h.starts_with("<!doctype html") || h.starts_with("<html") ||
         head.find("<html") != std::string::npos || head.find("<body") != std::string::npos ||
         (h.starts_with("<?xml") && head.find("<html") != std::string::npos);
}

// A zero byte anywhere in the first 8192 bytes counts as binary; text encodings read later never
// produce one.
bool binary(std::span<const uint8_t> b) {
  std::size_t n = std::min<std::size_t>(b.size(), 8192);
  return std::find(b.begin(), b.begin() + static_cast<long>(n), uint8_t{0}) !=
         b.begin() + static_cast<long>(n);
}

[[noreturn]] void refuse(std::string_view what) {
  throw ConvertError(std::string(what) +
                     " cannot be converted; save it as PDF or .docx and try again");
}

RawDoc from_zip(std::span<const uint8_t> bytes, const std::string& ext,
                const ExtractLimits& limits) {
  ZipEntries zip = read_zip(bytes, limits);
  // Parts are tested in this order, so an archive holding both word/document.xml and
  // ppt/presentation.xml is read as DOCX.
  if (zip.count("word/document.xml")) return extract_docx(zip, limits);
  if (zip.count("ppt/presentation.xml")) return extract_pptx(zip, limits);
  auto mt = zip.find("mimetype");
  if (zip.count("META-INF/container.xml") ||
      (mt != zip.end() && trim(mt->second) == "application/epub+zip"))
    return extract_epub(zip, limits);
  if (zip.count("xl/workbook.xml")) refuse("A spreadsheet (.xlsx)");
  // A name that promises an office or EPUB file, with none of its parts present, gets a "damaged"
  // message rather than the plain zip refusal.
  if (ext == "docx" || ext == "pptx" || ext == "epub")
    throw ConvertError("The ." + ext + " file is damaged: its parts are missing");
  refuse("A zip archive");
}

}  // namespace

Document extract(std::span<const uint8_t> bytes, std::string_view content_type,
                 std::string_view name_hint, const ExtractLimits& limits) {
  // Empty input is refused before any sniffing.
  if (bytes.empty()) throw ConvertError("The document is empty");
  ContentType ct = parse_content_type(content_type);
  std::string ext = extension(name_hint);

  RawDoc raw;
  std::string_view head(reinterpret_cast<const char*>(bytes.data()),
                        std::min<std::size_t>(bytes.size(), 1024));
  // The marker may sit anywhere in the first 1024 bytes, so bytes in front of it still send the
  // file to the PDF reader.
  if (head.find("%PDF-") != std::string_view::npos) {
    raw = extract_pdf(bytes, limits);
  } else if (starts_with(bytes, "PK\x03\x04")) {
    // Bytes starting with this signature go to the zip readers whatever name or type was declared.
    raw = from_zip(bytes, ext, limits);
  } else if (starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
    // Files with this signature are never read; the name or declared type only picks which refusal
    // message is given.
    if (ext == "ppt" || ct.mime == "application/vnd.ms-powerpoint")
      refuse("A PowerPoint 97-2003 presentation (.ppt)");
    refuse("A Word 97-2003 document (.doc)");
  } else if (starts_with(bytes, "BOOKMOBI", 60) || ext == "mobi" ||
             ct.mime == "application/x-mobipocket-ebook") {
    throw ConvertError("A Mobipocket e-book (.mobi) cannot be converted; use its EPUB edition");
  } else if (starts_with(bytes, "{\\rtf")) {
    raw = extract_rtf(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                      limits);
  } else if (binary(bytes)) {
    // For binary data the declared name or type only shapes the message, so the user learns which
    // kind of file was expected.
    if (ext == "pdf" || ct.mime == "application/pdf")
      throw ConvertError("The file is not a valid PDF");
    if (ext == "docx" || ext == "pptx" || ext == "epub")
      throw ConvertError("The ." + ext + " file is not a valid document");
    if (ext == "doc" || ct.mime == "application/msword") refuse("A Word 97-2003 document (.doc)");
    if (ext == "ppt") refuse("A PowerPoint 97-2003 presentation (.ppt)");
    // The message names the mime type if there is one, else ".ext", else "unknown".
    std::string what = !ct.mime.empty() ? ct.mime : !ext.empty() ? "." + ext : "unknown";
    throw ConvertError("Documents of this type (" + what + ") cannot be converted");
  } else {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    bool html = ct.mime == "text/html" || ct.mime == "application/xhtml+xml" || ext == "html" ||
                ext == "htm" || ext == "xhtml" || looks_like_html(bytes);
    bool markdown = ct.mime == "text/markdown" || ct.mime == "text/x-markdown" || ext == "md" ||
                    ext == "markdown";
    // Markdown wins over HTML, so a .md file that contains "<html" is read as plain text with
    // markdown.
    if (html && !markdown)
      raw = extract_html(text, ct.charset, limits);
    else
      raw = extract_text(text, markdown);
  }
  // Every path that does not throw ends here, with the name hint passed along.
  return build_document(std::move(raw), name_hint, limits);
}

}  // namespace orvantide::convert
