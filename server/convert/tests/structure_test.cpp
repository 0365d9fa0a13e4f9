// Chapter trees: from an outline, from headings, or cut by length.
#include <gtest/gtest.h>

#include "outline.hpp"

#include "build.hpp"
#include "extract.hpp"

using namespace orvantide::convert;
using namespace orvantide::convert::detail;

namespace {

// A block whose words all start lines, as if each line held one phrase.
Block lines(std::initializer_list<const char*> ls, int page = 1, int level = 0) {
  // Level 0, the default, is body text; the tests pass 1 or higher to make a heading block.
  Block b;
  b.level = level;
  for (const char* l : ls) add_words(b, l, page, true);
  return b;
}

TEST(Outline, TitlesFoundInTheTextBecomeNestedChapters) {
  RawDoc raw;
  raw.type = "pdf";
  raw.title = "Sound";
  raw.num_pages = 3;
  // The headings sit at line starts inside body blocks (same type size as the text), one
  // carries a section number the outline leaves out, and one outline entry is nowhere.
  raw.blocks.push_back(lines({"1 Introduction", "Sound is a wave. It moves."}, 1));
  raw.blocks.push_back(lines({"Speed", "It travels at 343 metres per second."}, 2));
  raw.blocks.push_back(lines({"2 Rooms and Echoes", "Walls reflect it."}, 3));
  // Each entry is a level and a title. "Rooms and echoes" differs in case from the text, and
  // "Missing section" appears nowhere, yet three of the four entries are found.
  raw.outline = {
      {1, "Introduction"}, {2, "Speed"}, {2, "Missing section"}, {1, "Rooms and echoes"}};

  // Chapter titles take the outline's spelling, and the section numbers "1" and "2" leave the text
  // along with the heading words.
  Document doc = build_document(raw, "x.pdf");
  EXPECT_TRUE(doc.structured);
  EXPECT_EQ(outline_of(doc.chapters), "Introduction\n  Speed\nRooms and echoes\n");
  // Heading words left the text; pages stayed with their words.
  EXPECT_EQ(doc.chapters[0].text(), "Sound is a wave. It moves.");
  ASSERT_EQ(doc.chapters[0].children.size(), 1u);
  const Chapter& speed = doc.chapters[0].children[0];
  EXPECT_EQ(speed.text(), "It travels at 343 metres per second.");
  EXPECT_EQ(speed.paragraphs[0].sentences[0].words[0].page, 2);
  EXPECT_EQ(doc.chapters[1].text(), "Walls reflect it.");
  EXPECT_EQ(doc.chapters[1].paragraphs[0].sentences[0].words[0].page, 3);
}

TEST(Outline, TitlesInsideALineAreNotHeadings) {
  RawDoc raw;
  raw.type = "pdf";
  Block b;
  add_words(b, "We measured the Speed of sound.", 1, true);  // "Speed" is mid-line
  raw.blocks.push_back(b);
  raw.blocks.push_back(lines({"Method", "We used a drum and a clock."}));
  // Only "Method" starts a line, so one of the two entries is found.
  raw.outline = {{1, "Speed"}, {1, "Method"}};
  Document doc = build_document(raw, "x.pdf");
  // Half the outline was found: it is used; the text before it is the introduction.
  EXPECT_EQ(outline_of(doc.chapters), "Introduction\nMethod\n");
  EXPECT_EQ(doc.chapters[0].text(), "We measured the Speed of sound.");
}

TEST(Outline, MostlyMissingOutlineFallsBackToHeadings) {
  RawDoc raw;
  raw.type = "pdf";
  // Headings at levels 1 and 2 with body text between them; none of the outline's three titles
  // appears, so the headings are used instead.
  raw.blocks.push_back(lines({"Overview"}, 1, 1));
  raw.blocks.push_back(lines({"Plain words in a paragraph of body text here."}));
  raw.blocks.push_back(lines({"Details"}, 1, 2));
  raw.blocks.push_back(lines({"More body text for the details section, long enough."}));
  raw.outline = {{1, "Alpha"}, {1, "Beta"}, {1, "Gamma"}};
  // With no title set, the first heading becomes the document title, and the text under it forms a
  // chapter named Introduction.
  Document doc = build_document(raw, "x.pdf");
  EXPECT_EQ(outline_of(doc.chapters), "Introduction\nDetails\n");  // "Overview" is the title
  EXPECT_EQ(doc.title, "Overview");
}

TEST(Headings, ParentWithoutTextReadsItsTitle) {
  RawDoc raw;
  raw.type = "html";
  raw.title = "Book";
  // "Book One" has no body text of its own before its child "Chapter A".
  raw.blocks.push_back(lines({"Book One"}, 1, 1));
  raw.blocks.push_back(lines({"Chapter A"}, 1, 2));
  raw.blocks.push_back(lines({"Text of chapter A, which goes on for a while."}));
  raw.blocks.push_back(lines({"Book Two"}, 1, 1));
  raw.blocks.push_back(lines({"Text of part two, also long enough to count."}));
  Document doc = build_document(raw, "");
  EXPECT_EQ(outline_of(doc.chapters), "Book One\n  Chapter A\nBook Two\n");
  EXPECT_EQ(doc.chapters[0].text(), "Book One");  // it still has something to narrate
  EXPECT_EQ(doc.chapters[0].children[0].text(), "Text of chapter A, which goes on for a while.");
}

TEST(Headings, SkippedLevelsStillNest) {
  RawDoc raw;
  // Levels 2, 5 and 1: level 5 nests directly under 2 with no empty chapters for 3 and 4, and
  // level 1 then starts a new top-level chapter.
  raw.blocks.push_back(lines({"Top"}, 1, 2));
  raw.blocks.push_back(lines({"Some text under the top heading, enough words."}));
  raw.blocks.push_back(lines({"Deep"}, 1, 5));
  raw.blocks.push_back(lines({"Some text under the deep heading, enough words."}));
  raw.blocks.push_back(lines({"Next"}, 1, 1));
  raw.blocks.push_back(lines({"Some text under the next heading, enough words."}));
  Document doc = build_document(raw, "notes.txt");
  EXPECT_EQ(outline_of(doc.chapters), "Top\n  Deep\nNext\n");
  // No title was set, so the first heading supplies it.
  EXPECT_EQ(doc.title, "Top");
}

TEST(Length, ShortTextIsOneChapterLongTextIsCutAtParagraphs) {
  RawDoc shortdoc;
  shortdoc.blocks.push_back(lines({"Just one short paragraph. Two sentences."}));
  // With no text title, the file name supplies it without directory or extension and with
  // underscores as spaces; it titles both the document and its only chapter.
  Document one = build_document(shortdoc, "/tmp/my_notes.txt");
  EXPECT_FALSE(one.structured);
  ASSERT_EQ(one.chapters.size(), 1u);
  EXPECT_EQ(one.title, "my notes");
  EXPECT_EQ(one.chapters[0].title, "my notes");

  RawDoc longdoc;
  longdoc.title = "Long";
  std::string para;
  // 20 eight-word sentences give 160 words per paragraph, and 40 paragraphs give 6400 words.
  for (int i = 0; i < 20; ++i) para += "This sentence has exactly eight words in it. ";
  for (int i = 0; i < 40; ++i) longdoc.blocks.push_back(lines({para.c_str()}));  // 6400 words
  Document many = build_document(longdoc, "");
  EXPECT_FALSE(many.structured);
  // Too long for one chapter, so the text is cut into three numbered sections, each no longer than
  // kChapterWords.
  ASSERT_EQ(many.chapters.size(), 3u);
  EXPECT_EQ(many.chapters[0].title, "Section 1");
  EXPECT_EQ(many.chapters[2].title, "Section 3");
  std::size_t total = 0;
  for (const auto& c : many.chapters) {
    EXPECT_LE(c.word_count(), kChapterWords);
    total += c.word_count();
  }
  // Every word lands in exactly one section.
  EXPECT_EQ(total, 6400u);
}

TEST(Length, TitleFromTheNameOrAddressWhenTheTextHasNone) {
  // A path; a URL whose last segment is percent-decoded, with its query and fragment dropped; a
  // URL with no file segment; and an empty name. The last two fall back to "Untitled".
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"/tmp/my_notes.txt", "my notes"},
      {"https://example.com/papers/Deep%20Sea%20Life.pdf?download=1#p2", "Deep Sea Life"},
      {"https://example.com/", "Untitled"},
      {"", "Untitled"},
  };
  for (auto [name, title] : cases) {
    RawDoc raw;
    raw.blocks.push_back(lines({"Some words to read."}));
    EXPECT_EQ(build_document(raw, name).title, title) << name;
  }
}

TEST(Length, NothingToReadIsAnError) {
  RawDoc raw;
  // A blank line and a bullet leave no readable words, so build_document throws instead of
  // returning an empty document.
  raw.blocks.push_back(lines({" ", "•"}));
  EXPECT_THROW(build_document(raw, "x"), ConvertError);
}

TEST(Html, ArticleTextWithNestedHeadingsAndNoPageFurniture) {
  const char* html = R"(<!doctype html><html><head><title>Guide | Example Site</title>
    <meta name="author" content="Ada Writer">
    <script>var x = "<h1>not text</h1>";</script><style>p { color: red }</style></head>
    <body><nav><a href="/">Home</a> <a href="/about">About</a></nav>
    <h1>Guide</h1><p>Intro text &amp; more.</p>
    <h2>Alpha Team</h2><p>Alpha&nbsp;beta <b>bold</b>text.<br>New line here.</p>
    <h3>Detail</h3><div hidden>secret</div><p style="display: none">hidden too</p><ul><li>First item.</li><li>Second item.</li></ul>
    <h2>Bravo Team</h2><p>Bravo text.</p><noscript>enable scripts</noscript>
    <footer>Copyright notice</footer></body></html>)";
  std::string_view v(html);
  // The characters are reinterpreted as bytes and passed to extract as a pointer and a length.
  Document doc =
      extract({reinterpret_cast<const uint8_t*>(v.data()), v.size()}, "text/html", "page");
  // The "| Example Site" suffix after the bar is dropped from the page title.
  EXPECT_EQ(doc.title, "Guide");
  EXPECT_EQ(doc.author, "Ada Writer");
  EXPECT_EQ(doc.document_type, "html");
  EXPECT_TRUE(doc.structured);
  // Text before the first h2 becomes Introduction, and the h3 nests under the h2 above it.
  EXPECT_EQ(outline_of(doc.chapters), "Introduction\nAlpha Team\n  Detail\nBravo Team\n");
  EXPECT_EQ(doc.chapters[0].text(), "Intro text & more.");
  // &nbsp; becomes an ordinary space, <b> adds no space so "boldtext" joins up, and <br> starts a
  // new paragraph.
  EXPECT_EQ(doc.chapters[1].text(), "Alpha beta boldtext.\n\nNew line here.");
  // The hidden div and the display: none paragraph are left out, so only the two list items
  // remain, each as a paragraph.
  EXPECT_EQ(doc.chapters[1].children[0].text(), "First item.\n\nSecond item.");
  std::string all;
  auto gather = [&](auto& self, const std::vector<Chapter>& cs) -> void {
    for (const auto& c : cs) {
      all += c.title + "\n" + c.text() + "\n";
      self(self, c.children);
    }
  };
  gather(gather, doc.chapters);
  // No text from the nav, script, style, hidden elements, noscript or footer may appear in any
  // title or chapter text.
  for (const char* gone : {"Home", "not text", "color", "secret", "hidden", "scripts", "Copyright"})
    EXPECT_EQ(all.find(gone), std::string::npos) << gone;
}

TEST(Html, MainElementIsPreferredOverThePageAroundIt) {
  const char* html =
      "<html><body><div>Sidebar links and adverts.</div><main><p>The article itself.</p>"
      "</main><div>More adverts.</div></body></html>";
  std::string_view v(html);
  Document doc = extract({reinterpret_cast<const uint8_t*>(v.data()), v.size()}, "", "a.html");
  ASSERT_EQ(doc.chapters.size(), 1u);
  // Only the main element's content is read; the divs around it are dropped.
  EXPECT_EQ(doc.chapters[0].text(), "The article itself.");
  EXPECT_EQ(doc.title, "a");  // no title anywhere: the name
}

TEST(Html, FragmentWithoutHtmlOrBodyElements) {
  std::string_view v = "<p>First paragraph.</p><p>Second one &lt;here&gt;.</p>";
  Document doc =
      extract({reinterpret_cast<const uint8_t*>(v.data()), v.size()}, "text/html", "f.html");
  ASSERT_EQ(doc.chapters.size(), 1u);
  // Entities are decoded, and each p becomes its own paragraph, separated by a blank line.
  EXPECT_EQ(doc.chapters[0].text(), "First paragraph.\n\nSecond one <here>.");
}

}  // namespace
