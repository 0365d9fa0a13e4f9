// The real thing: a PDF made here, read back, narrated and encoded.
#include <gtest/gtest.h>

#include "outline.hpp"

#include <set>

#include "orvantide/convert.hpp"
#include "text.hpp"

using namespace orvantide::convert;

namespace {

// The PDF content the Pipeline suite reads back: two top-level chapters, the first with one child.
// It includes sentences with "e.g." and "Dr." that must not be split.
SamplePdfSpec small_sample() {
  SamplePdfSpec sample;
  sample.title = "Listening Notes";
  sample.author = "Test Writer";
  sample.chapters = {
      {"Sound in Rooms",
       {"Sound is a wave of pressure. It travels at about 343 metres per second in air.",
        "Hard walls send it back, e.g. in an empty hall. Curtains soak it up."},
       {{"Echoes",
         {"An echo that returns late is heard as a separate sound. Dr. Sabine measured them.",
          "Good rooms for speech are quiet and dull."},
         {}}}},
      {"Machines That Speak",
       {"The text 3.5 kg becomes three point five kilograms. Then it is spoken!"},
       {}},
  };
  return sample;
}

// Result of parse_mp3; valid stays false unless whole frames cover the buffer exactly.
struct Mp3Info {
  int frames = 0;
  int sample_rate = 0;
  double seconds = 0;
  bool valid = false;
};

// Walks MPEG-2 layer III frames from the first byte to the last.
Mp3Info parse_mp3(const std::vector<uint8_t>& b) {
  // MPEG-2 layer III bitrates in kbit/s, indexed by the 4-bit field in the header's third byte;
  // index 0 (free format) and 15 are refused below.
  static const int kBitrates[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  // MPEG-2 sample rates, indexed by the 2-bit field; index 3 is reserved and refused below.
  static const int kRates[] = {22050, 24000, 16000};
  Mp3Info info;
  std::size_t i = 0;
  // Each step needs a full 4-byte header. Any header that fails a check returns with valid still
  // false, so one bad frame rejects the whole file.
  while (i + 4 <= b.size()) {
    // Frame sync: the first eleven bits of the header must all be set.
    if (b[i] != 0xFF || (b[i + 1] & 0xE0) != 0xE0) return info;
    int version = (b[i + 1] >> 3) & 3, layer = (b[i + 1] >> 1) & 3;
    // A version field of 2 means MPEG-2 and a layer field of 1 means layer III.
    if (version != 2 || layer != 1) return info;  // MPEG-2, layer III
    int br = (b[i + 2] >> 4) & 0xF, sr = (b[i + 2] >> 2) & 3, pad = (b[i + 2] >> 1) & 1;
    if (br == 0 || br == 15 || sr == 3) return info;
    info.sample_rate = kRates[sr];
    // An MPEG-2 layer III frame is 72 * bitrate / sample rate bytes plus padding. For example, 32
    // kbit/s at 22050 Hz gives 2304000 / 22050 = 104 bytes, or 105 with the padding bit set.
    i += static_cast<std::size_t>(72 * kBitrates[br] * 1000 / info.sample_rate + pad);
    ++info.frames;
  }
  // The last frame must end exactly at the buffer's end, and there must be at least one frame; a
  // trailing partial frame leaves i short of the size.
  info.valid = i == b.size() && info.frames > 0;
  // Each MPEG-2 layer III frame carries 576 samples, so 100 frames at 22050 Hz are about 2.61
  // seconds.
  info.seconds = info.frames * 576.0 / info.sample_rate;
  return info;
}

// Builds the sample PDF and extracts it once for the whole suite; every test that reads doc_
// shares that one Document.
class Pipeline : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    pdf_ = new std::vector<uint8_t>(make_sample_pdf(small_sample()));
    doc_ = new Document(extract(*pdf_, "application/pdf", "notes.pdf"));
  }
  // Frees what SetUpTestSuite allocated, after the suite's last test.
  static void TearDownTestSuite() {
    delete doc_;
    delete pdf_;
  }
  static std::vector<uint8_t>* pdf_;
  static Document* doc_;
};
std::vector<uint8_t>* Pipeline::pdf_ = nullptr;
Document* Pipeline::doc_ = nullptr;

TEST_F(Pipeline, PdfOutlineGivesTheChapterTreeWithTextAndPages) {
  const Document& doc = *doc_;
  EXPECT_EQ(doc.document_type, "pdf");
  EXPECT_EQ(doc.title, "Listening Notes");
  EXPECT_EQ(doc.author, "Test Writer");
  EXPECT_TRUE(doc.structured);
  // outline_of indents each level by two spaces, so "  Echoes" is the child of "Sound in Rooms".
  EXPECT_EQ(outline_of(doc.chapters), "Sound in Rooms\n  Echoes\nMachines That Speak\n");
  const Chapter& rooms = doc.chapters[0];
  ASSERT_EQ(rooms.paragraphs.size(), 2u);
  // The first paragraph must come back word for word as it was written into the PDF.
  EXPECT_EQ(rooms.paragraphs[0].text(), small_sample().chapters[0].paragraphs[0]);
  EXPECT_EQ(rooms.paragraphs[1].sentences.size(), 2u);  // "e.g." does not end a sentence
  EXPECT_EQ(rooms.children[0].paragraphs[0].sentences.size(), 2u);  // nor does "Dr."
  // The page number in the footer is not part of any chapter.
  EXPECT_EQ(doc.chapters[1].text(),
            "The text 3.5 kg becomes three point five kilograms. Then it is spoken!");
  // Page numbers start at 1; this short sample's second chapter begins on the first page.
  EXPECT_EQ(doc.chapters[1].paragraphs[0].sentences[0].words[0].page, 1);
}

TEST_F(Pipeline, LongDocumentWordsCarryTheirPages) {
  // A generated sample long enough to span at least three pages.
  auto pdf = make_sample_pdf(sample_document(4));
  Document doc = extract(pdf, "", "long.pdf");
  EXPECT_GE(doc.num_pages, 3);
  std::set<int> pages;
  int last = 0;
  bool ordered = true;
  // Walks each chapter's own words before its children, which is reading order. Each word's page
  // must be no lower than the one before it, and the lambda takes itself as a parameter so it can
  // recurse.
  auto walk = [&](auto& self, const std::vector<Chapter>& cs) -> void {
    for (const auto& c : cs) {
      for (const auto& p : c.paragraphs)
        for (const auto& s : p.sentences)
          for (const auto& w : s.words) {
            pages.insert(w.page);
            ordered = ordered && w.page >= last;
            last = w.page;
          }
      self(self, c.children);
    }
  };
  walk(walk, doc.chapters);
  EXPECT_TRUE(ordered);
  // The words land on as many distinct pages as the document reports.
  EXPECT_EQ(static_cast<int>(pages.size()), doc.num_pages);
}

TEST_F(Pipeline, NarrationTimingsFollowTheWordsAndTheMp3Decodes) {
  const Chapter& chapter = doc_->chapters[0];
  SynthResult r = synthesize(chapter, Voice::AMY);

  // The timing words are the chapter's words, in order, with their pages.
  EXPECT_EQ(r.text, chapter.text());
  // Splitting the narrated text gives the reference word list that the timings are checked
  // against.
  std::vector<std::string> text_words = detail::split_words(r.text);
  std::vector<const WordTiming*> timed;
  ASSERT_EQ(r.paragraphs.size(), chapter.paragraphs.size());
  for (std::size_t p = 0; p < r.paragraphs.size(); ++p) {
    ASSERT_EQ(r.paragraphs[p].sentences.size(), chapter.paragraphs[p].sentences.size());
    for (std::size_t s = 0; s < r.paragraphs[p].sentences.size(); ++s) {
      const auto& ws = r.paragraphs[p].sentences[s].words;
      ASSERT_EQ(ws.size(), chapter.paragraphs[p].sentences[s].words.size());
      for (std::size_t w = 0; w < ws.size(); ++w) {
        EXPECT_EQ(ws[w].page, chapter.paragraphs[p].sentences[s].words[w].page);
        timed.push_back(&ws[w]);
      }
    }
  }
  // The flattened timing words must match the text's words one for one, in order.
  ASSERT_EQ(timed.size(), text_words.size());
  for (std::size_t i = 0; i < timed.size(); ++i) EXPECT_EQ(timed[i]->text, text_words[i]);
  EXPECT_EQ(r.word_count, timed.size());

  // Monotonic, contiguous, covering, and actually spoken: most words get real time.
  int voiced = 0;
  // Each word must start exactly where the previous one ended, with no gap or overlap; words that
  // last at least 40 ms count as voiced.
  for (std::size_t i = 0; i < timed.size(); ++i) {
    EXPECT_LE(timed[i]->start_ms, timed[i]->end_ms);
    if (i > 0) EXPECT_EQ(timed[i]->start_ms, timed[i - 1]->end_ms);
    voiced += timed[i]->end_ms - timed[i]->start_ms >= 40;
  }
  // Timings start at zero and the last word ends at the total duration, so together they cover the
  // whole audio.
  EXPECT_EQ(timed.front()->start_ms, 0);
  EXPECT_EQ(timed.back()->end_ms, r.duration_ms);
  // At least nine in ten words must be voiced: voiced * 10 >= size * 9, so 27 of 30 passes and 26
  // fails.
  EXPECT_GE(voiced * 10, static_cast<int>(timed.size()) * 9);
  for (const auto& p : r.paragraphs) {
    EXPECT_EQ(p.start_ms, p.sentences.front().start_ms);
    EXPECT_EQ(p.end_ms, p.sentences.back().end_ms);
  }
  // Word lengths follow the speech: "pressure." takes longer than "a".
  auto find = [&](std::string_view t) {
    for (const auto* w : timed)
      if (w->text == t) return w->end_ms - w->start_ms;
    return int64_t{-1};
  };
  EXPECT_GT(find("pressure."), find("a"));

  // Two paragraphs of speech last seconds, and the MP3 holds exactly that much audio.
  EXPECT_GT(r.duration_ms, 4000);
  Mp3Info mp3 = parse_mp3(r.mp3);
  ASSERT_TRUE(mp3.valid) << "frames end mid-file or carry a bad header";
  EXPECT_EQ(mp3.sample_rate, 22050);
  // 150 ms tolerance between the audio in the frames and the reported duration; one frame at 22050
  // Hz is about 26 ms.
  EXPECT_NEAR(mp3.seconds * 1000, static_cast<double>(r.duration_ms), 150);
  // The estimate given before narration is in the right range.
  double ratio = static_cast<double>(estimate_audio_ms(r.word_count, Voice::AMY)) / r.duration_ms;
  EXPECT_GT(ratio, 0.6);
  EXPECT_LT(ratio, 1.5);
}

TEST_F(Pipeline, SeveralChaptersAtOnceKeepTheirOrder) {
  // Listed out of document order, with a child in the middle, so the results have to follow the
  // input order rather than the tree's.
  std::vector<const Chapter*> chapters = {&doc_->chapters[1], &doc_->chapters[0].children[0],
                                          &doc_->chapters[0]};
  auto results = synthesize_many(chapters, Voice::WILL, 2);
  ASSERT_EQ(results.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i].text, chapters[i]->text());
    EXPECT_TRUE(parse_mp3(results[i].mp3).valid);
  }
}

TEST(Voices, NamesRoundTripAndEachVoiceSoundsDifferent) {
  // All five voices; each name must parse back to the same voice.
  const std::vector<Voice> all = {Voice::AMY, Voice::DAN, Voice::LIV, Voice::SCARLETT, Voice::WILL};
  for (Voice v : all) EXPECT_EQ(parse_voice(voice_name(v)), v);
  // Matching is exact: a lowercase name, an empty string, an unknown name and a trailing space all
  // give nullopt.
  for (const char* bad : {"amy", "", "BOB", "WILL "})
    EXPECT_EQ(parse_voice(bad), std::nullopt) << bad;

  Chapter c;
  c.title = "Hello";
  Paragraph p;
  // One sentence of four words, all on page 1, built directly rather than extracted.
  p.sentences.push_back({{{"Hello,", 1}, {"this", 1}, {"is", 1}, {"me.", 1}}});
  c.paragraphs.push_back(p);
  // Holds distinct PCM buffers; five entries after the loop means no two voices produced identical
  // samples.
  std::set<std::vector<int16_t>> sounds;
  for (Voice v : all) {
    Speech s = speak(c, v);
    EXPECT_GT(s.duration_ms, 500) << voice_name(v);
    sounds.insert(s.pcm);
  }
  EXPECT_EQ(sounds.size(), all.size());
}

TEST(Cover, PngOfTheAskedSizeThatDependsOnTheTitle) {
  auto a = render_cover_png("Sound, Print and the Reader", "PDF", 256);
  auto b = render_cover_png("Another Title", "PDF", 256);
  auto long_title =
      render_cover_png(std::string(400, 'W') + " and a great many more words", "", 512);
  for (const auto* png : {&a, &b, &long_title}) {
    // 33 bytes covers the 8-byte signature and the IHDR chunk (4 length + 4 type + 13 data + 4
    // CRC) that holds the width and height.
    ASSERT_GT(png->size(), 33u);
    EXPECT_EQ(std::string(png->begin(), png->begin() + 8), "\x89PNG\r\n\x1A\n");
  }
  // Reads a big-endian 32-bit integer; a PNG stores its width at byte 16 and its height at byte
  // 20, inside IHDR.
  auto dim = [](const std::vector<uint8_t>& png, int at) {
    return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
  };
  EXPECT_EQ(dim(a, 16), 256);
  EXPECT_EQ(dim(a, 20), 256);
  EXPECT_EQ(dim(long_title, 16), 512);
  // Different titles must give different images.
  EXPECT_NE(a, b);
}

TEST(SamplePdf, TwentyPagesReadBackWordForWordWithOrWithoutAnOutline) {
  auto sample = sample_document(20);
  // Generating twice must give identical bytes, so the sample output is deterministic.
  EXPECT_EQ(make_sample_pdf(sample), make_sample_pdf(sample))
      << "the same sample gives the same bytes";
  // The same sample is read once with an outline in the PDF and once without, where the chapters
  // must come from heading sizes.
  for (bool outline : {true, false}) {
    SCOPED_TRACE(outline ? "chapters from the outline" : "chapters from heading sizes");
    sample.outline = outline;
    Document doc = extract(make_sample_pdf(sample), "application/pdf", "bench.pdf");
    EXPECT_EQ(doc.num_pages, 20);
    EXPECT_EQ(doc.title, sample.title);
    EXPECT_TRUE(doc.structured);

    // Every chapter title and every word comes back, in order and nested as written
    // (paragraphs that end exactly at a page's foot may join the next one, so words are
    // compared, not paragraphs).
    std::vector<std::string> want, got, want_titles, got_titles;
    // Prefixes each title with its depth, so a title at the wrong level fails the comparison, for
    // example "1Echoes" against "0Echoes".
    auto from_sample = [&](auto& self, const std::vector<SampleChapter>& cs, int depth) -> void {
      for (const auto& c : cs) {
        want_titles.push_back(std::to_string(depth) + c.title);
        for (const auto& p : c.paragraphs)
          for (auto& w : detail::split_words(p)) want.push_back(w);
        self(self, c.children, depth + 1);
      }
    };
    auto from_doc = [&](auto& self, const std::vector<Chapter>& cs, int depth) -> void {
      for (const auto& c : cs) {
        got_titles.push_back(std::to_string(depth) + c.title);
        for (auto& w : detail::split_words(c.text())) got.push_back(w);
        self(self, c.children, depth + 1);
      }
    };
    from_sample(from_sample, sample.chapters, 0);
    from_doc(from_doc, doc.chapters, 0);
    EXPECT_EQ(got_titles, want_titles);
    EXPECT_EQ(got, want);
  }
}

}  // namespace
