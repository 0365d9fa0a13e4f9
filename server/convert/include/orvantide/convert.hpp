// Document-to-speech pipeline of the local Orvantide service: fetch a document, pull out its
// text and chapter tree, narrate each chapter with word timings, and draw covers.
//
// Every call throws ConvertError with a cause fit for the logs when it cannot do its job.
// All functions may be called from any thread; speech synthesis is serialised internally
// because the synthesizer keeps global state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvantide::convert {

struct ConvertError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------
// Fetching

struct FetchLimits {
  std::size_t max_bytes = 50u << 20;
  std::chrono::milliseconds timeout{30000};  // for the whole fetch, redirects included
  int max_redirects = 5;
  // Loopback, private, link-local, multicast and reserved addresses are refused unless this
  // is set (tests, a purely local demo).
  bool allow_private = false;
  // Origins ("http://127.0.0.1:8787") trusted on any address, such as this service's own
  // storage. Compared as scheme://host:port with the default port filled in.
  std::vector<std::string> allowed_origins;
  std::string user_agent = "Orvantide-Converter/1.0";
};

struct FetchResult {
  std::vector<uint8_t> bytes;
  std::string content_type;  // as the server sent it, parameters included; may be empty
  std::string final_url;     // after redirects
};

// http and https only; each redirect is checked again like the first address. The address
// check happens on the address actually connected to, so a name that resolves differently on
// a second lookup cannot slip through.
FetchResult fetch_url(const std::string& url, const FetchLimits& limits);

// ---------------------------------------------------------------------------------------------
// Documents

struct Word {
  std::string text;  // as narrated and shown, punctuation kept ("world,")
  int page = 1;      // 1-based page of the source; 1 for documents without pages
};

struct Sentence {
  std::vector<Word> words;
  std::string text() const;  // words joined by one space
};

struct Paragraph {
  std::vector<Sentence> sentences;
  std::string text() const;  // sentences joined by one space
};

struct Chapter {
  std::string title;
  std::vector<Paragraph> paragraphs;  // the chapter's own text, never empty
  std::vector<Chapter> children;
  // The chapter's own text: paragraphs joined by a blank line ("\n\n"). Splitting it on
  // white space gives exactly the words of `paragraphs`, in order.
  std::string text() const;
  std::size_t word_count() const;  // own words only, children not counted
};

struct Document {
  std::string title;   // never empty: falls back to the name hint, then "Untitled"
  std::string author;  // empty when unknown
  int num_pages = 1;
  std::string document_type;  // "pdf", "html", "text", "markdown", "docx", "pptx", "epub", "rtf"
  // True when the chapters come from the document's outline or headings; false when the
  // text had no structure and was cut by length (a short one is then a single chapter).
  bool structured = false;
  std::vector<Chapter> chapters;   // reading order, at least one
  std::size_t word_count() const;  // the whole tree
};

// How far one document may make the extractors go. A document past a limit is refused with a
// ConvertError that names the limit; nothing here depends on how trusted the source is.
struct ExtractLimits {
  // Parts of a zip-based document (DOCX, PPTX, EPUB) are unpacked only when they hold text;
  // one part, and all of them together, may unpack to at most this much.
  std::size_t max_part_bytes = 64u << 20;
  std::size_t max_unpacked_bytes = 128u << 20;
  // Nesting of XML and HTML elements, PDF outline levels and RTF groups. The XML and HTML
  // parsers give up at 256 levels by themselves, so larger values act as 255.
  int max_depth = 200;
  // A run of more characters than this without a space is not a word anyone wants read out
  // letter by letter (encoded data, rules of dots, hashes): it is left out of the text.
  std::size_t max_word_chars = 100;
  // Words of the whole document (250,000 is about a day of narration).
  std::size_t max_words = 250000;
};

// Recognises the type from the bytes first, then the declared content type, then the name's
// extension. Converts PDF, HTML, plain text and markdown, DOCX, PPTX, EPUB and RTF; refuses
// .doc, .ppt and .mobi (and anything else) with a cause naming the type, and documents past
// `limits` with a cause naming the limit.
Document extract(std::span<const uint8_t> bytes, std::string_view content_type,
                 std::string_view name_hint, const ExtractLimits& limits = {});

// ---------------------------------------------------------------------------------------------
// Voices and speech

enum class Voice { AMY, DAN, LIV, SCARLETT, WILL };
inline constexpr Voice kDefaultVoice = Voice::WILL;

std::optional<Voice> parse_voice(std::string_view name);  // "AMY" … "WILL", exact
std::string_view voice_name(Voice voice);

struct WordTiming {
  int64_t start_ms = 0, end_ms = 0;
  std::string text;
  int page = 1;
};
struct SentenceTiming {
  int64_t start_ms = 0, end_ms = 0;
  std::vector<WordTiming> words;
};
struct ParagraphTiming {
  int64_t start_ms = 0, end_ms = 0;
  std::vector<SentenceTiming> sentences;
};

// Raw narration of one chapter: 16-bit mono PCM and its timings.
struct Speech {
  int sample_rate = 0;
  std::vector<int16_t> pcm;
  int64_t duration_ms = 0;
  std::vector<ParagraphTiming> paragraphs;
};

// Timings mirror the chapter: one ParagraphTiming per paragraph, one SentenceTiming per
// sentence, one WordTiming per word with the word's text and page. Word starts come from the
// synthesizer's own word events. Times are milliseconds from the start of the chapter's audio;
// intervals are [start_ms, end_ms), never overlap, never go backwards, and together cover the
// whole audio, so a position t is in exactly one word except where a word was not voiced
// (a lone dash): that word gets start_ms == end_ms.
struct SynthResult {
  std::vector<uint8_t> mp3;
  int64_t duration_ms = 0;  // of the narration, measured from the samples
  std::vector<ParagraphTiming> paragraphs;
  std::string text;  // Chapter::text()
  std::size_t word_count = 0;
};

// Thrown when one chapter's narration passes `max_ms`; the caller knows which limit that was.
struct NarrationTooLong : ConvertError {
  using ConvertError::ConvertError;
};

// `max_ms` (0: none) stops a chapter whose narration grows past it, paragraph by paragraph, so
// a hostile text cannot fill memory with audio before anyone looks at its length.
Speech speak(const Chapter& chapter, Voice voice, int64_t max_ms = 0);  // serialised: one at a time
std::vector<uint8_t> encode_mp3(const Speech& speech);                  // thread-safe
SynthResult synthesize(const Chapter& chapter, Voice voice,
                       int64_t max_ms = 0);  // speak + encode_mp3

// Several chapters at once: narration stays one at a time while finished chapters are encoded
// on up to `threads` threads. Results are in the order of `chapters`. The first failure is
// rethrown after the running work stops. `max_ms` applies to each chapter.
std::vector<SynthResult> synthesize_many(std::span<const Chapter* const> chapters, Voice voice,
                                         unsigned threads = 2, int64_t max_ms = 0);

// What the narration of `words` words will probably last, before it exists.
int64_t estimate_audio_ms(std::size_t words, Voice voice = kDefaultVoice);

// ---------------------------------------------------------------------------------------------
// Pictures and sample documents

// Square cover picture (PNG) with the title written on a blue gradient. `label` is a short
// caption at the bottom, such as "PDF"; empty for none.
std::vector<uint8_t> render_cover_png(std::string_view title, std::string_view label = {},
                                      int size = 512);

struct SampleChapter {
  std::string title;
  std::vector<std::string> paragraphs;
  std::vector<SampleChapter> children;
};
struct SamplePdfSpec {
  std::string title;
  std::string author;
  std::vector<SampleChapter> chapters;
  bool outline = true;       // write the chapter tree into the PDF's outline
  bool page_numbers = true;  // footer with the page number
};

// A text PDF laid out on A4 pages: the title, then every chapter with its heading (larger
// type for higher levels) and paragraphs.
std::vector<uint8_t> make_sample_pdf(const SamplePdfSpec& spec);

// Chapters of real English prose, nested two deep, sized so that make_sample_pdf fills
// `pages` pages (two at least). The same arguments always give the same text.
SamplePdfSpec sample_document(int pages, std::string title = "Sound, Print and the Reader");

}  // namespace orvantide::convert
