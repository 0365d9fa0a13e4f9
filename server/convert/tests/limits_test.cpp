// Documents written to hurt the reader: each is refused quickly with a cause naming the limit
// it went past, and documents just inside the limits still read as before.
#include <gtest/gtest.h>

#include <chrono>

#include "documents.hpp"
#include "orvantide/convert.hpp"

using namespace orvantide::convert;
using namespace testdocs;

namespace {

// Copies the string's characters into a byte vector, the input form extract takes.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Builds n copies of "word" separated by spaces, with every twelfth ending in a full stop, so the
// text splits into twelve-word sentences. For n = 13 that gives eleven "word ", one "word. " and a
// last "word ". The result always ends in a space.
std::string words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i % 12 == 11 ? "word. " : "word ";
  return s;
}

// One hostile input: a label for failure output, its bytes, the file name handed to extract, text
// the error message must contain, and the limits to run under. The limits are default-constructed
// unless a case supplies its own.
struct Hostile {
  const char* name;
  std::vector<uint8_t> data;
  const char* file;
  const char* cause;  // part of the message
  ExtractLimits limits = {};
};

// Lowers the per-part cap to 1 MB (1 << 20 bytes) and the total unpacked cap to 2 MB (2 << 20), so
// the zip cases pass them with a few megabytes of input.
ExtractLimits small_parts() {
  ExtractLimits l;
  l.max_part_bytes = 1 << 20;
  l.max_unpacked_bytes = 2 << 20;
  return l;
}

// Caps one conversion at 1000 words, so words(1001) is one over and words(1000) sits exactly at
// the cap.
ExtractLimits few_words() {
  ExtractLimits l;
  l.max_words = 1000;
  return l;
}

}  // namespace

TEST(Hostile, EachIsRefusedQuicklyWithTheLimitItPassed) {
  // A document part padded with a 3 MB comment (3 << 20 spaces), past small_parts' 1 MB part cap
  // although its readable text is two words.
  std::string padded =
      docx_body(docx_para("Small text.") + "<!--" + std::string(3 << 20, ' ') + "-->");
  // 700 KB (700 << 10 bytes) per part: no single part passes 1 MB, but three of them come to about
  // 2.1 MB, past the 2 MB total.
  std::string part(700 << 10, ' ');
  // A well-formed docx; the truncated case keeps only its first half, which cuts the zip archive
  // short.
  auto report = docx(docx_body(docx_para("A report with a few words in it.")));
  std::vector<Hostile> cases = {
      {"entity bomb, 10^3", entity_bomb_docx(3), "a.docx", "XML entities"},
      {"entity bomb, 10^6", entity_bomb_docx(6), "a.docx", "XML entities"},
      {"entity bomb, 10^9", entity_bomb_docx(9), "a.docx", "XML entities"},
      {"parameter entity",
       docx(docx_body(docx_para("&big;"),
                      "<!DOCTYPE w:document [<!ENTITY % p \"<!ENTITY big 'laugh'>\"> %p;]>")),
       "a.docx", "XML entities"},
      {"zip bomb, one part", docx(padded), "a.docx",
       "part of the document unpacks to more than 1 MB", small_parts()},
      {"zip bomb, parts together",
       docx(docx_body(docx_para("Text.")), {{"word/styles.xml", "<a>" + part + "</a>"},
                                            {"word/footer1.xml", "<a>" + part + "</a>"},
                                            {"word/footer2.xml", "<a>" + part + "</a>"}}),
       "a.docx", "text parts unpack to more than 2 MB", small_parts()},
      {"deep XML", deep_docx(1000), "a.docx", "nest more than 200 levels deep"},
      {"deep HTML", bytes(deep_html(1000)), "a.html", "nest more than 200 levels deep"},
      {"deep RTF", bytes(deep_rtf(100000)), "a.rtf", "nest more than 200 levels deep"},
      {"deep PDF outline", deep_outline_pdf(30000), "a.pdf",
       "outline levels nest more than 200 levels deep"},
      {"one enormous word", bytes(std::string(300000, 'x')), "a.txt",
       "more than 100 characters without a space"},
      {"too many words", bytes(words(1001)), "a.txt",
       "1001 words; one conversion reads at most 1000", few_words()},
      {"truncated docx", std::vector<uint8_t>(report.begin(), report.begin() + report.size() / 2),
       "a.docx", "zip archive"},
  };
  // Each case is timed from before extract until it returns or throws, so a refusal that is too
  // slow fails just as a wrong cause does.
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    // Stays "(converted)" when extract returns without throwing, so the check below fails and the
    // output shows the document was read instead of refused.
    std::string cause = "(converted)";
    try {
      extract(c.data, "", c.file, c.limits);
    } catch (const ConvertError& e) {
      cause = e.what();
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The cause only has to appear somewhere in the message, which may add detail around it.
    EXPECT_NE(cause.find(c.cause), std::string::npos) << c.name << ": " << cause;
    // Ten seconds is the bound for "quickly", measured on the steady clock so changes to the wall
    // clock cannot skew it.
    EXPECT_LT(seconds, 10) << c.name;
  }
}

TEST(Hostile, JustInsideTheLimitsReadsAsBefore) {
  // An outline 200 deep is walked to its end; chapters keep the first nine levels.
  Document pdf = extract(deep_outline_pdf(200), "", "a.pdf");
  // A 200-level outline is one chain from a single root, so it yields one top-level chapter.
  EXPECT_EQ(pdf.chapters.size(), 1u);

  // 150 levels is under the 200-level cap; both the innermost text and the text after the nesting
  // must come through.
  Document html = extract(bytes(deep_html(150)), "", "a.html");
  std::string text;
  for (const auto& c : html.chapters) text += c.text() + "\n";
  EXPECT_NE(text.find("Deep down."), std::string::npos) << text;
  EXPECT_NE(text.find("After the deep part."), std::string::npos) << text;

  // Exactly 1000 words under a 1000-word cap is accepted: the cap counts as inside.
  EXPECT_EQ(extract(bytes(words(1000)), "", "a.txt", few_words()).word_count(), 1000u);

  // Pictures are not unpacked, so a large one counts against no limit.
  Document pictured = extract(docx(docx_body(docx_para("Text beside a picture.")),
                                   {{"word/media/image1.png", std::string(3 << 20, 'p')}}),
                              "", "a.docx", small_parts());
  // "Text beside a picture." is four words; the 3 MB image adds none and raises no part-size error
  // even under small_parts.
  EXPECT_EQ(pictured.word_count(), 4u);

  // A DOCTYPE that declares nothing is harmless.
  Document plain = extract(
      docx(docx_body(docx_para("Declared but plain."), "<!DOCTYPE w:document>")), "", "a.docx");
  EXPECT_EQ(plain.chapters[0].text(), "Declared but plain.");
}

TEST(Hostile, RunsTooLongToBeWordsAreLeftOut) {
  // Three long runs: 300000 'x' and 101 dots pass the 100-character word limit and must vanish,
  // while 100 'y' sits exactly at the limit and stays. The "\n\n" paragraph break must survive the
  // removals.
  std::string text = "Opening words here. " + std::string(300000, 'x') +
                     " Closing words here.\n\n" + "A dotted rule " + std::string(101, '.') +
                     " and a long but real " + std::string(100, 'y') + " word.";
  Document doc = extract(bytes(text), "text/plain", "a.txt");
  ASSERT_EQ(doc.chapters.size(), 1u);
  // Each dropped run takes one neighbouring space with it, so single spaces remain between the
  // words on either side.
  EXPECT_EQ(doc.chapters[0].text(),
            "Opening words here. Closing words here.\n\nA dotted rule and a long but real " +
                std::string(100, 'y') + " word.");
}

TEST(Hostile, ChaptersListedOverAndOverAreReadOnce) {
  // An epub listing the same chapter 3000 times; reading it once gives the sentence's nine words
  // and a single page.
  Document epub = extract(repeating_epub(3000, "Twenty words would be enough here, but only five."),
                          "", "echo.epub");
  EXPECT_EQ(epub.word_count(), 9u);
  EXPECT_EQ(epub.num_pages, 1);

  std::string ids, rels;
  // 500 slide ids, each with its own relationship, and every relationship targets
  // slides/slide1.xml, so the deck must come out as one page and one chapter, not 500.
  for (int i = 0; i < 500; ++i) {
    ids += "<p:sldId r:id=\"rId" + std::to_string(i) + "\"/>";
    rels += "<Relationship Id=\"rId" + std::to_string(i) + "\" Target=\"slides/slide1.xml\"/>";
  }
  auto deck = zip(
      {{"ppt/presentation.xml", R"(<p:presentation xmlns:p="p" xmlns:r="r"><p:sldIdLst>)" + ids +
                                    "</p:sldIdLst></p:presentation>"},
       {"ppt/_rels/presentation.xml.rels", "<Relationships>" + rels + "</Relationships>"},
       {"ppt/slides/slide1.xml",
        R"(<p:sld xmlns:p="p" xmlns:a="a"><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>)"
        R"(One slide of text.</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>)"}});
  Document pptx = extract(deck, "", "deck.pptx");
  EXPECT_EQ(pptx.num_pages, 1);
  EXPECT_EQ(pptx.chapters.size(), 1u);
}

TEST(Narration, StopsWhenAChapterRunsPastItsLimit) {
  // 60 words make five twelve-word sentences.
  Document doc = extract(bytes(words(60)), "text/plain", "a.txt");
  // 2000 ms is less than 60 words take to speak, so speak throws NarrationTooLong; at 120000 ms it
  // finishes, and its duration shows the first limit really was passed.
  EXPECT_THROW(speak(doc.chapters[0], kDefaultVoice, 2000), NarrationTooLong);
  Speech whole = speak(doc.chapters[0], kDefaultVoice, 120000);
  EXPECT_GT(whole.duration_ms, 2000);
}
