// Documents the tests make themselves: zip archives, and files written to hurt a reader
// (entity bombs, zip bombs, deep nesting, endless words, chapters listed over and over).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testdocs {

// Writes each (path, contents) pair as a regular file with mode 0644 into an in-memory zip
// archive, in the order given. The buffer is 64 KiB, plus a hundredth of each file's size, its
// name length and 512 bytes, plus 1 MiB. For example, one 10,000-byte file named "a" gives 65536 +
// 100 + 1 + 512 + 1048576 bytes. The hundredth leans on the test payloads being highly repetitive,
// so they compress far below their raw size.
inline std::vector<uint8_t> zip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::size_t room = 1 << 16;
  for (const auto& f : files) room += f.second.size() / 100 + f.first.size() + 512;
  std::vector<uint8_t> buf(room + (1 << 20));
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& [name, data] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes the end of the archive, so `used` holds the final size only after this call.
  archive_write_close(a);
  archive_write_free(a);
  // archive_write_open_memory keeps the count of bytes written in `used`; shrinking to it drops
  // the unused tail of the buffer.
  buf.resize(used);
  return buf;
}

inline std::string as_string(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

inline const std::string kW =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

// `prolog` goes between the XML declaration and the root element, the only place a DOCTYPE may
// sit. entity_bomb_docx passes its DTD here; the default empty prolog gives a plain document.
inline std::string docx_body(const std::string& paragraphs_xml, const std::string& prolog = "") {
  return "<?xml version=\"1.0\"?>" + prolog + "<w:document " + kW + "><w:body>" + paragraphs_xml +
         "</w:body></w:document>";
}

// `text` is inserted without escaping, so callers can pass entity references such as "&e3;".
// xml:space="preserve" keeps the run's leading and trailing spaces.
inline std::string docx_para(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// Both inserts go to the front, so the archive order is [Content_Types].xml, then
// word/document.xml, then `more`. `more` is taken by value, so the caller's vector is left as it
// was.
inline std::vector<uint8_t> docx(const std::string& document_xml,
                                 std::vector<std::pair<std::string, std::string>> more = {}) {
  more.insert(more.begin(), {"word/document.xml", document_xml});
  more.insert(more.begin(), {"[Content_Types].xml", "<Types/>"});
  return zip(more);
}

// "Billion laughs": each entity is ten of the one before, `levels` deep.
inline std::vector<uint8_t> entity_bomb_docx(int levels) {
  std::string dtd = "<!DOCTYPE w:document [<!ENTITY e0 \"laugh \">";
  for (int i = 1; i <= levels; ++i) {
    std::string ten;
    // With levels 2, e1 is ten "&e0;", e2 is ten "&e1;", and the final paragraph's "&e2;" expands
    // to 100 copies of "laugh ", which is 600 characters. Each extra level multiplies that by ten.
    for (int k = 0; k < 10; ++k) ten += "&e" + std::to_string(i - 1) + ";";
    dtd += "<!ENTITY e" + std::to_string(i) + " \"" + ten + "\">";
  }
  dtd += "]>";
  // The ordinary paragraph before the bomb lets a test check that text read before the expansion
  // survives.
  return docx(docx_body(
      docx_para("Before the bomb.") + docx_para("&e" + std::to_string(levels) + ";"), dtd));
}

// Elements nested `depth` deep around one paragraph, between two ordinary ones.
inline std::vector<uint8_t> deep_docx(int depth) {
  std::string open, close;
  // The comma operator appends to both strings on each pass. Depth 0 leaves three plain sibling
  // paragraphs.
  for (int i = 0; i < depth; ++i) open += "<w:customXml>", close += "</w:customXml>";
  return docx(docx_body(docx_para("Before the deep part.") + open + docx_para("Deep down.") +
                        close + docx_para("After the deep part.")));
}

// The same shape as deep_docx, built from nested divs in HTML, with a title a reader can pick up.
inline std::string deep_html(int depth) {
  std::string s = "<html><head><title>Deep Page</title></head><body><p>Before the deep part.</p>";
  for (int i = 0; i < depth; ++i) s += "<div>";
  s += "Deep down.";
  for (int i = 0; i < depth; ++i) s += "</div>";
  return s + "<p>After the deep part.</p></body></html>";
}

// The braces open and close RTF groups. The outer group from "{\rtf1" adds one level, so depth 2
// puts "Deep down." three groups deep.
inline std::string deep_rtf(int depth) {
  return "{\\rtf1\\ansi Before the deep part.\\par " + std::string(depth, '{') + "Deep down." +
         std::string(depth, '}') + "\\par After.\\par}";
}

// An EPUB whose spine lists one chapter `times` times.
inline std::vector<uint8_t> repeating_epub(int times, const std::string& chapter_text) {
  std::string spine;
  // Every itemref names manifest item c1, so a reader that follows the spine reads one.xhtml
  // `times` times, although the zip holds it once. With times 0 the spine is empty.
  for (int i = 0; i < times; ++i) spine += "<itemref idref=\"c1\"/>";
  std::string opf =
      R"(<package xmlns:dc="http://purl.org/dc/elements/1.1/"><metadata><dc:title>Echo</dc:title>)"
      R"(</metadata><manifest><item id="c1" href="one.xhtml"/></manifest><spine>)" +
      spine + "</spine></package>";
  // "mimetype" is the first entry, as EPUB readers expect.
  return zip(
      {{"mimetype", "application/epub+zip"},
       {"META-INF/container.xml",
        R"(<container><rootfiles><rootfile full-path="content.opf"/></rootfiles></container>)"},
       {"content.opf", opf},
       {"one.xhtml",
        "<html><body><h1>The Only Chapter</h1><p>" + chapter_text + "</p></body></html>"}});
}

// A one-page PDF whose outline is a chain `depth` entries deep (entry k is the only child of
// entry k-1). Written by hand: the sample PDF maker keeps its outlines sensible.
inline std::vector<uint8_t> deep_outline_pdf(int depth) {
  // objs[i] becomes object i + 1: 1 catalog, 2 pages, 3 outline root, 4 page, 5 content stream, 6
  // font, and 7 onward the outline entries. The hard-coded "N 0 R" references depend on this push
  // order.
  std::vector<std::string> objs;  // object i + 1
  objs.push_back("<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>");
  objs.push_back("<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  // The chain has one top-level entry, so /First and /Last of the root both name object 7; /Count
  // is the whole chain's length.
  objs.push_back("<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count " + std::to_string(depth) +
                 " >>");
  objs.push_back(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
      "/Resources << /Font << /F1 6 0 R >> >> >>");
  std::string content = "BT /F1 12 Tf 72 700 Td (A page under a very deep outline.) Tj ET";
  // /Length counts only `content`; the newlines around it belong to the stream and endstream
  // keywords.
  objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                 "\nendstream");
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < depth; ++i) {
    // Entry i is object 7 + i. Its parent is the outline root (3) for i = 0 and the previous entry
    // otherwise, and every entry but the last gets its successor as its only child. With depth 3,
    // objects 8 and 9 have parents 7 and 8, and only 9 lacks /First.
    int self = 7 + i;
    std::string o = "<< /Title (Level " + std::to_string(i + 1) + ") /Parent " +
                    std::to_string(i == 0 ? 3 : self - 1) + " 0 R";
    if (i + 1 < depth)
      o += " /First " + std::to_string(self + 1) + " 0 R /Last " + std::to_string(self + 1) +
           " 0 R /Count 1";
    objs.push_back(o + " >>");
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    // The offset is taken before appending, so it points at "N 0 obj", which is where the xref
    // table must point.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  // The table starts at object 0, the free-list head, then has one entry per object. Each entry is
  // exactly 20 bytes: ten digits, a space, five digits, a space, a flag, a space and a newline.
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (auto off : offsets) {
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  // startxref gives the byte offset of the "xref" keyword; /Size counts object 0 as well.
  pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return {pdf.begin(), pdf.end()};
}

}  // namespace testdocs
