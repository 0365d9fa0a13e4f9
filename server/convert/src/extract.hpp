// Per-format extractors behind extract().
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "build.hpp"

namespace orvantide::convert::detail {

RawDoc extract_pdf(std::span<const uint8_t> bytes);

// `charset` from the content type, empty to let the document say. Blocks are appended to
// `raw` with `page` on every word; the title and author found are returned in `raw` when it
// has none yet.
void extract_html_into(RawDoc& raw, std::string_view html, std::string_view charset, int page);
RawDoc extract_html(std::string_view html, std::string_view charset);

RawDoc extract_text(std::string_view text, bool markdown);
RawDoc extract_rtf(std::string_view rtf);

// Entries of a zip archive by path. Refuses archives that unpack too large.
using ZipEntries = std::map<std::string, std::string>;
ZipEntries read_zip(std::span<const uint8_t> bytes);

RawDoc extract_docx(const ZipEntries& zip);
RawDoc extract_pptx(const ZipEntries& zip);
RawDoc extract_epub(const ZipEntries& zip);

}  // namespace orvantide::convert::detail
