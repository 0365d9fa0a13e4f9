// Words, sentences and text cleaning: what the narration and the read-along marking rest on.
#include <gtest/gtest.h>

#include "text.hpp"

using namespace orvantide::convert;
using namespace orvantide::convert::detail;

namespace {

// Wraps each split word with 1 as its second field, so split_sentences and make_paragraphs can be
// fed from a plain string.
std::vector<Word> words(std::string_view text) {
  std::vector<Word> out;
  for (auto& w : split_words(text)) out.push_back({w, 1});
  return out;
}

// Goes from text to words to sentences, then takes each sentence's text(). The expectations are
// therefore compared with text rebuilt from the words, not with slices of the input.
std::vector<std::string> sentence_texts(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& s : split_sentences(words(text))) out.push_back(s.text());
  return out;
}

// One table row: name becomes the test-name suffix, text is the input, and sentences is the exact
// split expected.
struct SentenceCase {
  const char* name;
  const char* text;
  std::vector<std::string> sentences;
};

// Without this overload, gtest would show a failing row as raw bytes. Printing only the input text
// makes the failing case readable.
void PrintTo(const SentenceCase& c, std::ostream* os) { *os << c.text; }

class Sentences : public testing::TestWithParam<SentenceCase> {};

// The single body runs once for each row below.
TEST_P(Sentences, SplitWhereAReaderWould) {
  EXPECT_EQ(sentence_texts(GetParam().text), GetParam().sentences);
}

INSTANTIATE_TEST_SUITE_P(
    Text, Sentences,
    testing::Values(
        SentenceCase{"plain",
                     "The press was slow. Each page travelled far! Did it matter?",
                     {"The press was slow.", "Each page travelled far!", "Did it matter?"}},
        SentenceCase{"titles",
                     "Dr. Smith met Mrs. Jones at St. Paul's. They talked.",
                     {"Dr. Smith met Mrs. Jones at St. Paul's.", "They talked."}},
        SentenceCase{"decimals",
                     "It weighs 3.5 kg and costs 12.99 dollars. Cheap.",
                     {"It weighs 3.5 kg and costs 12.99 dollars.", "Cheap."}},
        SentenceCase{"year then capital",
                     "Prices rose in 1990. In 1991 they fell.",
                     {"Prices rose in 1990.", "In 1991 they fell."}},
        SentenceCase{"quote closes sentence",
                     "He said \"Stop.\" Then he left.",
                     {"He said \"Stop.\"", "Then he left."}},
        SentenceCase{"curly quotes",
                     "“Why?” she asked. “Because.” Nobody laughed.",
                     {"“Why?” she asked.", "“Because.”", "Nobody laughed."}},
        SentenceCase{"lower case after ? goes on", "Is it? yes it is.", {"Is it? yes it is."}},
        SentenceCase{"latin abbreviations",
                     "Use tools, e.g. a press. Then print.",
                     {"Use tools, e.g. a press.", "Then print."}},
        SentenceCase{"references",
                     "See Fig. 3 and Eq. 2 in Vol. 4. The end.",
                     {"See Fig. 3 and Eq. 2 in Vol. 4.", "The end."}},
        SentenceCase{"initials", "J. R. Smith wrote it. Yes.", {"J. R. Smith wrote it.", "Yes."}},
        SentenceCase{"dotted abbreviation",
                     "The U.S. Army moved. It rained.",
                     {"The U.S. Army moved.", "It rained."}},
        SentenceCase{"ellipsis",
                     "Wait... What happened? Nothing… Really.",
                     {"Wait...", "What happened?", "Nothing…", "Really."}},
        SentenceCase{"brackets",
                     "It was old (very old.) Still, it worked.",
                     {"It was old (very old.)", "Still, it worked."}},
        SentenceCase{
            "no stop at the end", "A heading without a stop", {"A heading without a stop"}}),
    [](const auto& info) {
      // gtest test names may hold only letters, digits and underscores, so "year then capital"
      // becomes "year_then_capital". Two names that differ only in punctuation would collide.
      std::string n = info.param.name;
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// Several rules are checked in one string. A double space collapses, and the em dash stays as its
// own word. The bullets • and ▪ are dropped, and a no-break space separates words. Input of only
// whitespace gives no words.
TEST(Words, KeepPunctuationAsNarratedAndDropDecoration) {
  EXPECT_EQ(split_words("Hello,  world — again.\n• item\u00A0two ▪ three"),
            (std::vector<std::string>{"Hello,", "world", "—", "again.", "item", "two", "three"}));
  EXPECT_TRUE(split_words(" \t\n ").empty());
}

// The text is 150 words with no sentence stop. The split must cut at the only comma, keep every
// piece at 70 words or fewer, and drop no word.
TEST(Words, LongRunWithoutStopsIsCutAtAComma) {
  std::string text;
  // The comma goes on the word at index 40, the 41st word. That is why the first sentence must
  // hold 41 words.
  for (int i = 0; i < 150; ++i) text += (i == 40 ? "word, " : "word ");
  auto sentences = split_sentences(words(text));
  ASSERT_GE(sentences.size(), 2u);
  EXPECT_EQ(sentences[0].words.size(), 41u);  // cut after the comma
  std::size_t total = 0;
  for (const auto& s : sentences) {
    EXPECT_LE(s.words.size(), 70u);
    total += s.words.size();
  }
  EXPECT_EQ(total, 150u);  // nothing lost
}

// The input is 60 ten-word sentences (600 words) with 100 passed as the size. Every sentence must
// arrive whole in some paragraph. A paragraph may pass 100 words to finish its sentence, but it
// may not exceed 13 sentences (130 words).
TEST(Words, ParagraphsNeverCutInsideASentence) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "One two three four five six seven eight nine ten. ";
  auto paragraphs = make_paragraphs(words(text), 100);
  EXPECT_GT(paragraphs.size(), 3u);
  for (const auto& p : paragraphs) {
    for (const auto& s : p.sentences) EXPECT_EQ(s.words.size(), 10u);
    EXPECT_LE(p.sentences.size() * 10, 130u);
  }
}

struct CleanCase {
  const char* in;
  const char* out;
};

// Each pair is input and expected output. The ligatures ﬁ and ﬂ expand to two letters, and the
// soft hyphen and zero-width space vanish. Thin and no-break spaces become plain spaces, and the
// control byte 0x07 becomes a space.
TEST(Clean, LigaturesInvisibleCharactersAndOddSpaces) {
  for (const auto& c : std::vector<CleanCase>{
           {"ﬁnd the ﬂow", "find the flow"},
           {"co\u00ADoperate", "cooperate"},
           {"zero\u200Bwidth", "zerowidth"},
           {"a\u2009b\u00A0c", "a b c"},
           {"bell\x07", "bell "},
       })
    EXPECT_EQ(clean_text(c.in), c.out) << c.in;
}

// High bytes that do not form UTF-8 are mapped to é, curly quotes and an en dash, as the expected
// string shows. Valid UTF-8 keeps its text and loses a leading byte-order mark. Overlong forms and
// surrogate code points count as invalid.
TEST(Clean, LegacyEncodingsBecomeUtf8) {
  EXPECT_EQ(to_utf8("caf\xE9 \x93quoted\x94 \x96 ok"), "café “quoted” – ok");
  EXPECT_EQ(to_utf8("\xEF\xBB\xBF"
                    "already utf-8 é"),
            "already utf-8 é");
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong slash
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
}

// Case, spaces and punctuation are ignored, so the dot in "2.1" goes and leaves "21". Accented
// letters stay and are lower-cased, so "Über" becomes "über".
TEST(Clean, MatchKeyIgnoresCaseSpacingAndPunctuation) {
  EXPECT_EQ(match_key("2.1  Waves in the Air!"), match_key("21 waves IN the air"));
  EXPECT_EQ(match_key("Café — Über"), "caféüber");
}

}  // namespace
