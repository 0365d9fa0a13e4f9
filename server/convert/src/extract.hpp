// Per-format extractors behind extract().
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "build.hpp"

struct _xmlNode;

namespace orvantide::convert::detail {

RawDoc extract_pdf(std::span<const uint8_t> bytes, const ExtractLimits& limits);

// `charset` from the content type, empty to let the document say. Blocks are appended to
// `raw` with `page` on every word; the title and author found are returned in `raw` when it
// has none yet.
void extract_html_into(RawDoc& raw, std::string_view html, std::string_view charset, int page,
                       const ExtractLimits& limits);
RawDoc extract_html(std::string_view html, std::string_view charset, const ExtractLimits& limits);

RawDoc extract_text(std::string_view text, bool markdown);
RawDoc extract_rtf(std::string_view rtf, const ExtractLimits& limits);

// Entries of a zip archive by path. Only parts that can hold text (XML, XHTML, the EPUB
// mimetype) are unpacked; the others are listed with empty contents. Refuses archives whose
// parts unpack too large.
using ZipEntries = std::map<std::string, std::string>;
ZipEntries read_zip(std::span<const uint8_t> bytes, const ExtractLimits& limits);

RawDoc extract_docx(const ZipEntries& zip, const ExtractLimits& limits);
RawDoc extract_pptx(const ZipEntries& zip, const ExtractLimits& limits);
RawDoc extract_epub(const ZipEntries& zip, const ExtractLimits& limits);

// The deepest nesting the parsers are let go to: the limit, and never past what libxml2 keeps.
int depth_limit(const ExtractLimits& limits);
// Throws ConvertError ("<what> nests more than N levels deep") when the tree under `root`
// goes deeper than depth_limit(). Walks without recursion.
void check_depth(const _xmlNode* root, const ExtractLimits& limits, std::string_view what);

}  // namespace orvantide::convert::detail
