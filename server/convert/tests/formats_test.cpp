// Which documents are read and how: type recognition, and the zip and text formats built
// here in a few lines each.
#include <gtest/gtest.h>

#include "documents.hpp"
#include "outline.hpp"

#include <map>

#include "orvantide/convert.hpp"

using namespace orvantide::convert;

namespace {

// Copies the characters as they are. Samples with embedded zero bytes are first built as
// std::string with an explicit length, so the view keeps its full size.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

using testdocs::zip;

// Like refusal in the fetch tests: returns the ConvertError message, or "(converted)" when
// extraction succeeds.
std::string error_of(const std::vector<uint8_t>& data, std::string_view type,
                     std::string_view name) {
  try {
    extract(data, type, name);
  } catch (const ConvertError& e) {
    return e.what();
  }
  return "(converted)";
}

struct Refusal {
  const char* name;
  std::vector<uint8_t> data;
  const char* type;
  const char* file;
  // Each case passes when `cause` appears anywhere in the message.
  const char* cause;  // part of the message
};

TEST(Types, RefusedWithACauseNamingTheType) {
  // The explicit lengths keep zero bytes that a literal-only constructor would stop at. The zero
  // padding makes each sample longer than its first bytes.
  std::string ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  ole += std::string(600, '\0');
  std::string mobi(60, '\0');
  mobi += "BOOKMOBI" + std::string(100, '\0');
  std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  // Rows with an empty declared type leave recognition to the file name and the bytes.
  // make_sample_pdf({}) gives a valid PDF with no text in it.
  const std::vector<Refusal> cases = {
      {"empty", {}, "application/pdf", "a.pdf", "empty"},
      {"word 97", bytes(ole), "application/msword", "old.doc", ".doc"},
      {"powerpoint 97", bytes(ole), "", "talk.ppt", ".ppt"},
      {"mobi", bytes(mobi), "application/x-mobipocket-ebook", "book.mobi", ".mobi"},
      {"damaged pdf", bytes("%PDF-1.7\n garbage without objects"), "application/pdf", "a.pdf",
       "PDF could not be read"},
      {"binary called pdf", bytes(png), "application/pdf", "a.pdf", "not a valid PDF"},
      {"picture", bytes(png), "image/png", "photo.png", "image/png"},
      {"spreadsheet", zip({{"xl/workbook.xml", "<workbook/>"}}), "", "sheet.xlsx", "spreadsheet"},
      {"other zip", zip({{"readme.txt", "hi"}}), "application/zip", "a.zip", "zip archive"},
      {"docx without body", zip({{"word/styles.xml", "<styles/>"}}), "", "a.docx", "damaged"},
      {"scanned pdf", make_sample_pdf({}), "application/pdf", "scan.pdf", "No readable text"},
  };
  for (const auto& c : cases)
    EXPECT_NE(error_of(c.data, c.type, c.file).find(c.cause), std::string::npos)
        << c.name << ": " << error_of(c.data, c.type, c.file);
}

TEST(Types, BytesDecideBeforeTheDeclaredType) {
  // A web page served as a download, and a PDF with a wrong name.
  auto page = bytes("<!DOCTYPE html><html><body><p>Hello from a page.</p></body></html>");
  EXPECT_EQ(extract(page, "application/octet-stream", "download").document_type, "html");
  auto pdf = make_sample_pdf(sample_document(1));
  EXPECT_EQ(extract(pdf, "text/plain", "notes.txt").document_type, "pdf");
}

TEST(Text, MarkdownHeadingsListsAndInlineMarks) {
  // The first "#" heading becomes the title, and the text before the next heading becomes an
  // "Introduction" chapter. Fenced code is dropped, the underlined "Sub Heading" starts a chapter,
  // and inline marks and link targets are stripped.
  auto md = bytes(
      "# Field Notes\n\nOpening words of the notes.\n\n## Birds\n\nWe saw **three** "
      "[herons](https://example.com/h) and `one` crane.\n\n- First sighting.\n- Second "
      "sighting.\n\n"
      "```\ncode is not read\n```\n\nSub Heading\n-----------\n\nLast words.\n");
  Document doc = extract(md, "text/markdown", "notes.md");
  EXPECT_EQ(doc.document_type, "markdown");
  EXPECT_EQ(doc.title, "Field Notes");
  EXPECT_EQ(outline_of(doc.chapters), "Introduction\nBirds\nSub Heading\n");
  EXPECT_EQ(doc.chapters[1].text(),
            "We saw three herons and one crane.\n\nFirst sighting.\n\nSecond sighting.");
  EXPECT_EQ(doc.chapters[2].text(), "Last words.");
}

TEST(Text, PlainTextWrappedLinesJoinAndAShortFirstLineIsTheTitle) {
  // Mixed line endings are accepted. The wrapped line is joined with a space, and byte 0xE9 is
  // decoded through the charset given in the declared type.
  auto txt = bytes(
      "A Short Title\r\n\r\nThe first paragraph is wrapped\r\nacross two lines.\r\n\r\n"
      "Caf\xE9 in Windows-1252.\n");
  Document doc = extract(txt, "text/plain; charset=windows-1252", "t.txt");
  EXPECT_EQ(doc.document_type, "text");
  EXPECT_FALSE(doc.structured);
  EXPECT_EQ(doc.title, "A Short Title");
  ASSERT_EQ(doc.chapters.size(), 1u);
  EXPECT_EQ(doc.chapters[0].text(),
            "The first paragraph is wrapped across two lines.\n\nCafé in Windows-1252.");
}

TEST(Text, RtfControlWordsEscapesAndOutlineLevels) {
  auto rtf =
      bytes(R"({\rtf1\ansi\deff0{\fonttbl{\f0 Times;}}{\info{\title Letter Home}{\author Me}})"
            R"({\*\generator Writer;}\pard\outlinelevel0 Greetings\par)"
            R"(\pard Caf\'e9 \u8220?quoted\u8221? text\emdash fine.\par)"
            R"({\pict 0123456789abcdef}\pard Second\tab paragraph.\par})");
  Document doc = extract(rtf, "application/rtf", "letter.rtf");
  EXPECT_EQ(doc.document_type, "rtf");
  EXPECT_EQ(doc.title, "Letter Home");
  EXPECT_EQ(outline_of(doc.chapters), "Greetings\n");
  EXPECT_EQ(doc.chapters[0].text(), "Café “quoted” text—fine.\n\nSecond paragraph.");
}

TEST(Zip, DocxHeadingStylesBecomeChapters) {
  const std::string w = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
  auto para = [&](const std::string& style, const std::string& text) {
    std::string ppr = style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>";
    return "<w:p>" + ppr + "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
  };
  // The "Title" paragraph gives the title. "Kop2" is resolved through styles.xml, where its name
  // is "heading 2", to a chapter under "Results". Text inside w:del is left out, and w:tab reads
  // as a space, giving "North did well."
  std::string body = "<w:document " + w + "><w:body>" + para("Title", "Annual Report") +
                     para("Heading1", "Results") + para("", "Sales grew by 4.5 per cent.") +
                     para("Kop2", "Regions") +
                     "<w:p><w:r><w:t>North </w:t></w:r><w:del><w:r><w:delText>deleted "
                     "</w:delText></w:r></w:del><w:r><w:tab/><w:t>did well.</w:t></w:r></w:p>" +
                     para("Heading1", "Outlook") + para("", "Steady.") + "</w:body></w:document>";
  std::string styles =
      "<w:styles " + w +
      R"(><w:style w:type="paragraph" w:styleId="Kop2"><w:name w:val="heading 2"/></w:style></w:styles>)";
  // dc:creator in the core properties becomes the author.
  std::string core =
      R"(<cp:coreProperties xmlns:cp="c" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator>Finance</dc:creator></cp:coreProperties>)";
  Document doc = extract(zip({{"[Content_Types].xml", "<Types/>"},
                              {"word/document.xml", body},
                              {"word/styles.xml", styles},
                              {"docProps/core.xml", core}}),
                         "", "report.docx");
  EXPECT_EQ(doc.document_type, "docx");
  EXPECT_EQ(doc.title, "Annual Report");
  EXPECT_EQ(doc.author, "Finance");
  EXPECT_EQ(outline_of(doc.chapters), "Results\n  Regions\nOutlook\n");
  EXPECT_EQ(doc.chapters[0].children[0].text(), "North did well.");
}

TEST(Zip, PptxSlidesInPresentationOrder) {
  auto slide = [](const std::string& title, const std::string& text) {
    // The shape whose placeholder type is "title" gives the slide title; the other shape gives its
    // body text.
    return R"(<p:sld xmlns:p="p" xmlns:a="a"><p:cSld><p:spTree>)"
           R"(<p:sp><p:nvSpPr><p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr><p:txBody><a:p><a:r><a:t>)" +
           title +
           R"(</a:t></a:r></a:p></p:txBody></p:sp>)"
           R"(<p:sp><p:nvSpPr><p:nvPr/></p:nvSpPr><p:txBody><a:p><a:r><a:t>)" +
           text + R"(</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>)";
  };
  // The list puts rId3 first, and the relationships map rId3 to slide2.xml ("First"). Order
  // therefore follows the presentation list, not the file names, and each slide's page is its
  // position.
  std::string pres =
      R"(<p:presentation xmlns:p="p" xmlns:r="r"><p:sldIdLst>)"
      R"(<p:sldId id="256" r:id="rId3"/><p:sldId id="257" r:id="rId2"/></p:sldIdLst></p:presentation>)";
  std::string rels = R"(<Relationships><Relationship Id="rId2" Target="slides/slide1.xml"/>)"
                     R"(<Relationship Id="rId3" Target="slides/slide2.xml"/></Relationships>)";
  Document doc = extract(zip({{"ppt/presentation.xml", pres},
                              {"ppt/_rels/presentation.xml.rels", rels},
                              {"ppt/slides/slide1.xml", slide("Second", "Shown second.")},
                              {"ppt/slides/slide2.xml", slide("First", "Shown first.")}}),
                         "", "deck.pptx");
  EXPECT_EQ(doc.document_type, "pptx");
  EXPECT_EQ(doc.num_pages, 2);
  EXPECT_EQ(outline_of(doc.chapters), "First\nSecond\n");
  EXPECT_EQ(doc.chapters[1].paragraphs[0].sentences[0].words[0].page, 2);
}

TEST(Zip, EpubSpineOrderAndTitle) {
  std::string container =
      R"(<container><rootfiles><rootfile full-path="OEBPS/content.opf"/></rootfiles></container>)";
  // hrefs are resolved against the OPF's folder, and "two%20b.xhtml" is percent-decoded to the zip
  // name "two b.xhtml". The nav item marked linear="no" is not read, so the spine gives c2 and
  // then c1.
  std::string opf =
      R"(<package xmlns:dc="http://purl.org/dc/elements/1.1/"><metadata>)"
      R"(<dc:title>Small Book</dc:title><dc:creator>A. Author</dc:creator></metadata>)"
      R"(<manifest><item id="c1" href="text/one.xhtml"/><item id="c2" href="text/two%20b.xhtml"/>)"
      R"(<item id="nav" href="nav.xhtml"/></manifest>)"
      R"(<spine><itemref idref="c2"/><itemref idref="nav" linear="no"/><itemref idref="c1"/></spine></package>)";
  auto page = [](const std::string& h, const std::string& p) {
    return "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body><h1>" + h +
           "</h1><p>" + p + "</p></body></html>";
  };
  Document doc =
      extract(zip({{"mimetype", "application/epub+zip"},
                   {"META-INF/container.xml", container},
                   {"OEBPS/content.opf", opf},
                   {"OEBPS/text/one.xhtml", page("Later", "Comes second in the spine.")},
                   {"OEBPS/text/two b.xhtml", page("Opening", "Comes first in the spine.")},
                   {"OEBPS/nav.xhtml", page("Contents", "Not read.")}}),
              "application/epub+zip", "book.epub");
  EXPECT_EQ(doc.document_type, "epub");
  EXPECT_EQ(doc.title, "Small Book");
  EXPECT_EQ(doc.author, "A. Author");
  EXPECT_EQ(outline_of(doc.chapters), "Opening\nLater\n");
  // The second spine item's words carry page 2.
  EXPECT_EQ(doc.chapters[1].paragraphs[0].sentences[0].words[0].page, 2);
}

}  // namespace
