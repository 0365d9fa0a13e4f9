// Prose for sample documents: a few topics of plain English sentences, arranged into chapters
// and sections of whatever length a test, the demo or the benchmark needs.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "orvantide/convert.hpp"

namespace orvantide::convert {

namespace {

// A topic supplies one chapter title, exactly two section titles and a pool of sentences that
// build_sample cycles through.
struct Topic {
  const char* chapter;
  std::array<const char*, 2> sections;
  std::vector<const char*> sentences;
};

// Built on first call as a function-local static and shared after that; C++ makes that first
// initialisation thread-safe. Its six entries cap the number of chapters.
const std::vector<Topic>& topics() {
  static const std::vector<Topic> k = {
      {"The Printed Page",
       {"Movable Type", "Books for Everyone"},
       {"The history of printing shows how a simple idea can change the way people share "
        "knowledge.",
        "Early presses were slow, yet each page they made could travel farther than any speaker's "
        "voice.",
        "A printer set every line by hand, letter by letter, and read it backwards before inking "
        "it.",
        "Within fifty years of the first press, printing shops had opened in more than two hundred "
        "towns.",
        "Over three centuries, the cost of a book fell to a small fraction of what it had been.",
        "Readers in small towns gained access to works that had once belonged only to monasteries "
        "and courts.",
        "Cheap pamphlets carried news, sermons and arguments from one city to the next in a matter "
        "of days.",
        "Spelling settled slowly, because printers wanted the same word to look the same on every "
        "page.",
        "Dr. Johnson's dictionary of 1755 listed about 42,000 words, each with quotations showing "
        "its use.",
        "Newspapers appeared once a week at first, then daily, and by 1900 some printed several "
        "editions a day.",
        "Public libraries lent books to people who could never have bought them.",
        "Is it any wonder that literacy rose wherever the presses went?"}},
      {"How Sound Travels",
       {"Waves in the Air", "Rooms and Echoes"},
       {"Sound is a wave of pressure that moves through air, water and solid matter.",
        "In air at room temperature it travels at roughly 343 metres per second.",
        "A voice sets the air near the mouth moving, and that motion spreads outward in every "
        "direction.",
        "The ear turns those tiny changes in pressure into signals that the brain hears as speech.",
        "Low notes have long waves that bend around corners; high notes travel in straighter "
        "lines.",
        "A hard, empty room sends sound back from every wall, and words begin to blur into one "
        "another.",
        "Curtains, carpets and shelves of books soak up reflections and make speech easier to "
        "follow.",
        "Concert halls are shaped so that the echoes arrive early enough to sound like part of the "
        "music.",
        "An echo that returns more than a tenth of a second late is heard as a separate sound.",
        "Engineers measure how long a room rings after a sharp noise, and they call this the "
        "reverberation time.",
        "Quiet matters too: a steady hum of 40 decibels is enough to tire a listener over an hour.",
        "Good recordings of speech are made close to the speaker, in rooms that are deliberately "
        "dull."}},
      {"Voices Made by Machines",
       {"Early Talking Machines", "Modern Synthesis"},
       {"People have tried to build machines that speak for more than two hundred years.",
        "One early device pushed air through reeds and leather tubes that an operator shaped by "
        "hand.",
        "Electrical speech synthesis began in the 1930s with a keyboard that controlled filters "
        "and a buzzer.",
        "Later systems stored rules for how each sound of a language should be shaped over time.",
        "A rule-based synthesizer is small and fast, and it never mispronounces a word the same "
        "way twice by accident.",
        "It reads numbers, dates and abbreviations by first spelling them out as ordinary words.",
        "The text 3.5 kg, for example, becomes three point five kilograms before any sound is "
        "made.",
        "Sentence melody comes from punctuation: a question mark lifts the end of a line, a full "
        "stop lowers it.",
        "Pauses at commas and paragraph breaks give the listener time to follow the argument.",
        "Modern voices are smoother, but the old principle remains: text first, then sounds, then "
        "audio.",
        "Every word the machine says can be tied to the moment it begins, so the text can be "
        "marked as it is read.",
        "When the words light up in time with the voice, a listener can look back at a phrase "
        "without losing the thread."}},
      {"Reading With the Ears",
       {"Listening Habits", "Attention and Memory"},
       {"Many people now listen to articles on the way to work, while cooking or while walking the "
        "dog.",
        "Listening lets the eyes rest after a long day in front of a screen.",
        "A good narration keeps a steady pace, so the listener can predict where each sentence is "
        "going.",
        "Some listeners speed the voice up to one and a half times its normal rate once they are "
        "used to it.",
        "Others slow it down for dense material, such as legal text or a paper full of formulas.",
        "Studies of comprehension suggest that listening and reading lead to similar understanding "
        "of plain prose.",
        "Difficult passages are different: readers go back and reread, and listeners need a way to "
        "do the same.",
        "Chapters help, because they break a long document into pieces that fit into a single "
        "journey.",
        "Seeing the text while hearing it helps with names, numbers and unfamiliar words.",
        "Notes taken while listening tend to be short, and they are most useful when they keep the "
        "exact sentence.",
        "A week later, a single captured sentence can bring back the whole argument around it.",
        "Listening is not a replacement for reading; it is another door into the same room."}},
      {"Keeping Notes",
       {"Why We Write Things Down", "Notes That Last"},
       {"A note is a promise to your future self that something was worth remembering.",
        "The act of writing slows the mind down just enough to notice what matters.",
        "Good notes record where an idea came from, so that it can be found again.",
        "Copying a whole page is rarely useful; a sentence and a few words of comment usually are.",
        "Some people keep one long notebook, while others file each note under a subject.",
        "Either way, a note is only valuable if it can be found when it is needed.",
        "Searching by a word is often faster than remembering which book or article held an idea.",
        "Exported notes can be shared with colleagues, pasted into a report or printed for a "
        "meeting.",
        "A note that names the document and the moment in the audio lets anyone return to the "
        "source.",
        "Over months, a collection of notes becomes a map of what you have read and heard.",
        "Reviewing that map now and then turns scattered reading into lasting knowledge.",
        "The best system is the one you keep using, even when you are tired."}},
      {"Libraries and Their Keepers",
       {"Order on the Shelves", "The Open Stacks"},
       {"A library is more than a room full of books; it is a system for finding them.",
        "Early catalogues were handwritten lists, arranged by the order in which books arrived.",
        "Later, librarians sorted books by subject so that related works stood side by side.",
        "A reader who finds one useful book on a shelf often finds two more beside it.",
        "Card catalogues let readers search by author, by title and by subject.",
        "In many libraries, readers once asked for books at a desk and waited while staff fetched "
        "them.",
        "Open stacks changed that, and browsing became part of how people discovered ideas.",
        "Today most catalogues are searched on a screen, but the shelves still follow the old "
        "order.",
        "Libraries also keep newspapers, maps, recordings and letters that exist nowhere else.",
        "Preserving them takes care, because paper yellows, ink fades and tape loses its signal.",
        "Digital copies protect the originals from wear, and they let readers anywhere see them.",
        "A library's quiet is the sound of many people thinking at once."}},
  };
  return k;
}

// Roughly what one page of make_sample_pdf holds.
constexpr int kWordsPerPage = 410;

// Counts runs of characters other than ' ', so repeated spaces add no words: "A  b c" gives 3, and
// an empty string gives 0. Only the space character separates words.
int words_in(const std::string& s) {
  int n = 0;
  bool in = false;
  for (char c : s) {
    bool space = c == ' ';
    if (!space && !in) ++n;
    in = !space;
  }
  return n;
}

}  // namespace

namespace {

// Builds the chapter tree for a document of roughly pages pages, at words_per_page words per page,
// with title on the first page.
SamplePdfSpec build_sample(int pages, int words_per_page, const std::string& title) {
  SamplePdfSpec sample;
  sample.title = title;
  sample.author = "The Orvantide Team";
  const auto& ts = topics();
  // Clamped to the number of topics and to at least 2, e.g. 1 page gives 2 chapters, 10 pages give
  // 3, and 40 pages give 11, which is cut down to 6.
  int chapters = std::clamp(pages / 4 + 1, 2, static_cast<int>(ts.size()));
  // The 60 words held back stand for the space the title and author take. Example: 10 pages at 410
  // words gives 4040.
  int target = pages * words_per_page - 60;
  // Each chapter: an opening paragraph and two sections; the sections take the rest.
  int per_section = std::max(40, (target / chapters - 90) / 2);

  // One cursor serves every paragraph of every chapter, so consecutive paragraphs move on through
  // a topic's sentences instead of repeating its first ones; the modulo wraps it around each pool.
  unsigned cursor = 0;
  auto paragraph = [&](const Topic& t, int sentences) {
    std::string p;
    for (int i = 0; i < sentences; ++i) {
      if (!p.empty()) p += ' ';
      p += t.sentences[(cursor++) % t.sentences.size()];
    }
    return p;
  };
  for (int c = 0; c < chapters; ++c) {
    // c stays below chapters, which the clamp keeps within ts.size(), so the index is in range.
    const Topic& t = ts[static_cast<std::size_t>(c)];
    SampleChapter ch;
    ch.title = std::to_string(c + 1) + " " + t.chapter;
    ch.paragraphs.push_back(paragraph(t, 4));
    for (int s = 0; s < 2; ++s) {
      SampleChapter sec;
      sec.title = std::to_string(c + 1) + "." + std::to_string(s + 1) + " " +
                  t.sections[static_cast<std::size_t>(s)];
      int words = 0, k = 0;
      // Paragraphs of 3, 4, 5, 3, ... sentences are added until the section reaches per_section
      // words, so a section overshoots by at most one paragraph. Since per_section is at least 40,
      // each section gets at least one paragraph.
      while (words < per_section) {
        sec.paragraphs.push_back(paragraph(t, 3 + (k++ % 3)));
        words += words_in(sec.paragraphs.back());
      }
      ch.children.push_back(std::move(sec));
    }
    sample.chapters.push_back(std::move(ch));
  }
  return sample;
}

}  // namespace

namespace detail {
// Declares the renderer from sample_pdf.cpp, so that trial layouts can report their page counts
// here.
std::vector<uint8_t> render_sample_pdf(const SamplePdfSpec& sample, int* pages);
}

// Clamps pages to 1..500, then adjusts the word budget per page across up to six trial renders
// until the rendered page count equals the request. It returns the spec, not the PDF.
SamplePdfSpec sample_document(int pages, std::string title) {
  pages = std::clamp(pages, 1, 500);
  // Page breaks before chapters make the page count jumpy; a few trial layouts settle it.
  int wpp = kWordsPerPage;
  SamplePdfSpec best = build_sample(pages, wpp, title);
  for (int attempt = 0; attempt < 6; ++attempt) {
    int got = 0;
    // Renders only to count pages; the bytes are discarded.
    detail::render_sample_pdf(best, &got);
    if (got == pages) break;
    // Each step moves the budget by the page error times max(8, 410 / (2 * pages)). For 10 pages
    // rendered as 9 the step is 20 and wpp becomes 430; for 1 page rendered as 2 it drops by 205;
    // at 100 pages the floor of 8 applies.
    wpp += (pages - got) * std::max(8, kWordsPerPage / (2 * pages));
    // Keeps the budget at 60 words per page or more, however many corrections push it down.
    wpp = std::max(wpp, 60);
    best = build_sample(pages, wpp, title);
  }
  return best;
}

}  // namespace orvantide::convert
