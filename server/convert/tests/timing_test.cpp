// Timing assembly from synthesizer events, on hand-made event lists.
#include <gtest/gtest.h>

#include "text.hpp"
#include "timing.hpp"

using namespace orvantide::convert;
using namespace orvantide::convert::detail;

namespace {

Paragraph para(std::string_view text, int page = 1) {
  std::vector<Word> words;
  for (auto& w : split_words(text)) words.push_back({w, page});
  Paragraph p;
  p.sentences = split_sentences(std::move(words));
  return p;
}

std::vector<const WordTiming*> all_words(const std::vector<ParagraphTiming>& ps) {
  std::vector<const WordTiming*> out;
  for (const auto& p : ps)
    for (const auto& s : p.sentences)
      for (const auto& w : s.words) out.push_back(&w);
  return out;
}

// The invariants the read-along view relies on, for any chapter.
void expect_well_formed(const std::vector<ParagraphTiming>& ps, int64_t total) {
  int64_t cursor = 0;
  for (const auto& p : ps) {
    EXPECT_EQ(p.start_ms, cursor) << "paragraphs follow one another without gaps";
    EXPECT_LE(p.start_ms, p.end_ms);
    int64_t s_cursor = p.start_ms;
    for (const auto& s : p.sentences) {
      EXPECT_EQ(s.start_ms, s_cursor);
      ASSERT_FALSE(s.words.empty());
      EXPECT_EQ(s.words.front().start_ms, s.start_ms);
      EXPECT_EQ(s.words.back().end_ms, s.end_ms);
      for (std::size_t i = 0; i < s.words.size(); ++i) {
        EXPECT_LE(s.words[i].start_ms, s.words[i].end_ms);
        if (i > 0) EXPECT_EQ(s.words[i].start_ms, s.words[i - 1].end_ms);
      }
      s_cursor = s.end_ms;
    }
    EXPECT_EQ(s_cursor, p.end_ms);
    cursor = p.end_ms;
  }
  EXPECT_EQ(cursor, total);
  // With start <= t < end, every position is in exactly one word.
  auto words = all_words(ps);
  for (int64_t t = 0; t < total; t += 7) {
    int hits = 0;
    for (const auto* w : words) hits += w->start_ms <= t && t < w->end_ms;
    EXPECT_EQ(hits, 1) << "t=" << t;
  }
}

TEST(WordAt, EventPositionsMapToWords) {
  Paragraph p = para("Café “quoted” — it.");
  SpokenParagraph s = spoken_text(p);
  EXPECT_EQ(s.text, "Café “quoted” — it.");
  // 1-based code points: C=1, “=6, q=7, —=15, i=17; the space after a word maps to the next.
  const std::vector<std::pair<int, int>> cases = {{1, 0},  {4, 0},  {5, 1},  {6, 1},  {7, 1},
                                                  {15, 2}, {16, 3}, {17, 3}, {19, 3}, {20, -1}};
  for (auto [pos, word] : cases) EXPECT_EQ(word_at(s, pos), word) << pos;
}

TEST(Assemble, EventsBecomeContiguousWordSentenceAndParagraphSpans) {
  Chapter ch;
  ch.paragraphs.push_back(para("Hello there. General Kenobi!", 1));
  ch.paragraphs.push_back(para("Second paragraph here.", 2));
  // Positions: Hello=1 there.=7 General=14 Kenobi!=22 / Second=1 paragraph=8 here.=18
  std::vector<ParagraphAudio> audio = {
      {{{1, 0}, {7, 300}, {14, 900}, {22, 1300}}, 2000},
      {{{1, 50}, {8, 400}, {18, 900}}, 1500},
  };
  auto ps = assemble_timings(ch, audio);
  expect_well_formed(ps, 3500);
  ASSERT_EQ(ps.size(), 2u);
  ASSERT_EQ(ps[0].sentences.size(), 2u);
  EXPECT_EQ(ps[0].sentences[0].end_ms, 900);   // "there." runs until "General"
  EXPECT_EQ(ps[0].sentences[1].end_ms, 2000);  // the pause belongs to the last word
  auto w = all_words(ps);
  ASSERT_EQ(w.size(), 7u);
  EXPECT_EQ(w[4]->text, "Second");
  EXPECT_EQ(w[4]->start_ms, 2000);  // first word starts with its paragraph, not at 2050
  EXPECT_EQ(w[5]->start_ms, 2400);  // paragraph offset added
  EXPECT_EQ(w[5]->page, 2);
}

TEST(Assemble, GroupedWordsShareTimeAndStrayEventsAreIgnored) {
  Chapter ch;
  ch.paragraphs.push_back(para("Cost of a book — had been high."));
  // Positions: Cost=1 of=6 a=9 book=11 —=16 had=18 been=22 high.=27
  std::vector<ParagraphAudio> audio = {{{
                                            {1, 0},
                                            {6, 400},
                                            {11, 700},   // "a" voiced with "of"
                                            {5, 720},    // points backwards: ignored
                                            {11, 750},   // second event for "book": ignored
                                            {18, 1000},  // "—" has no event
                                            {27, 1600},  // "been" voiced with "had"
                                        },
                                        2000}};
  auto ps = assemble_timings(ch, audio);
  expect_well_formed(ps, 2000);
  auto w = all_words(ps);
  ASSERT_EQ(w.size(), 8u);
  EXPECT_EQ(w[1]->start_ms, 400);  // of: 2 letters, a: 1 letter of [400, 700)
  EXPECT_EQ(w[2]->start_ms, 600);
  EXPECT_EQ(w[3]->start_ms, 700);
  EXPECT_EQ(w[3]->end_ms, 1000);  // "book" keeps its time; the dash takes none
  EXPECT_EQ(w[4]->start_ms, 1000);
  EXPECT_EQ(w[4]->end_ms, 1000);
  EXPECT_EQ(w[5]->start_ms, 1000);  // had/been split 3:4 of [1000, 1600)
  EXPECT_EQ(w[6]->start_ms, 1257);
  EXPECT_EQ(w[7]->start_ms, 1600);
}

TEST(Assemble, NoEventsOrLateEventsStillCoverTheAudio) {
  Chapter ch;
  ch.paragraphs.push_back(para("Silent words here."));
  ch.paragraphs.push_back(para("Late."));
  // No events at all for the first paragraph, an event past the end for the second.
  std::vector<ParagraphAudio> audio = {{{}, 1000}, {{{1, 5000}}, 400}};
  auto ps = assemble_timings(ch, audio);
  expect_well_formed(ps, 1400);
  auto w = all_words(ps);
  EXPECT_EQ(w[0]->start_ms, 0);
  EXPECT_GT(w[1]->start_ms, 0);  // shared by letters, not zero-length
  EXPECT_EQ(w[3]->start_ms, 1000);
  EXPECT_EQ(w[3]->end_ms, 1400);
}

}  // namespace
