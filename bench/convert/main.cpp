// Converts a 20-page text PDF the way the service does and reports how long each stage took
// and how many seconds of audio one second of work produces.
//
//   orvantide-bench-convert [--pages N] [--voice WILL] [--threads 2] [--pipelined] [--out DIR]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "orvantide/convert.hpp"

using namespace orvantide::convert;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the seconds elapsed since `t` on the steady clock as a double, so stage times shorter
// than a second keep their fractions.
double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Appends each chapter depth-first, with a parent before its children, so `out` lists the whole
// tree in reading order. The pointers refer into `in` and stay valid only while that vector is
// left unchanged.
void flatten(const std::vector<Chapter>& in, std::vector<const Chapter*>& out) {
  for (const auto& c : in) {
    out.push_back(&c);
    flatten(c.children, out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int pages = 20;
  unsigned threads = 2;
  bool pipelined = false;
  std::string out_dir;
  Voice voice = kDefaultVoice;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as this option's value and advances `i` past it. When the option is
    // the last argument, the program exits with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--pages")
      pages = std::stoi(value());
    else if (a == "--threads")
      threads = static_cast<unsigned>(std::stoi(value()));
    else if (a == "--pipelined")
      pipelined = true;
    else if (a == "--out")
      out_dir = value();
    else if (a == "--voice") {
      // A name that parse_voice does not accept ends the run with status 2 before any work is
      // done.
      auto v = parse_voice(value());
      if (!v) {
        std::fprintf(stderr, "unknown voice\n");
        return 2;
      }
      voice = *v;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--pages N] [--voice NAME] [--threads N] [--pipelined] [--out DIR]\n",
                   argv[0]);
      return 2;
    }
  }

  auto t = Clock::now();
  // Building the sample PDF is timed on its own and is not counted in the conversion total below.
  std::vector<uint8_t> pdf = make_sample_pdf(sample_document(pages));
  double make_s = since(t);

  t = Clock::now();
  Document doc = extract(pdf, "application/pdf", "bench.pdf");
  double extract_s = since(t);
  std::vector<const Chapter*> chapters;
  // Each nested chapter is narrated and encoded on its own, so the tree is flattened first and
  // `chapters` gives the order used by `speech` and `mp3`.
  flatten(doc.chapters, chapters);

  // Narration runs one chapter at a time (the synthesizer is global); encoding uses the cores.
  t = Clock::now();
  std::vector<Speech> speech;
  for (const auto* c : chapters) speech.push_back(speak(*c, voice));
  double synth_s = since(t);

  t = Clock::now();
  // The vector is sized up front so that each worker writes only its own slot `mp3[i]` and no lock
  // is needed.
  std::vector<std::vector<uint8_t>> mp3(speech.size());
  {
    std::vector<std::thread> pool;
    std::atomic<std::size_t> next{0};
    // At least one thread runs, even with --threads 0. For example, with 2 threads and 5 chapters,
    // each thread keeps claiming the next index from `next` until an index reaches 5.
    for (unsigned k = 0; k < std::max(1u, threads); ++k)
      pool.emplace_back([&] {
        // The atomic post-increment hands out each index exactly once across all threads.
        for (std::size_t i; (i = next++) < speech.size();) mp3[i] = encode_mp3(speech[i]);
      });
    // All encodes must have finished before the clock stops and before `mp3` is read below.
    for (auto& th : pool) th.join();
  }
  double encode_s = since(t);

  int64_t audio_ms = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < speech.size(); ++i) {
    audio_ms += speech[i].duration_ms;
    bytes += mp3[i].size();
  }
  // The PDF build time is left out, so `work` covers only extraction, narration and encoding.
  double work = extract_s + synth_s + encode_s;
  double audio_s = audio_ms / 1000.0;

  // The page count comes from extraction and can differ from the number asked for, which is why
  // both are printed.
  std::printf(
      "document        %d pages (asked %d), %zu words, %zu chapters, PDF %.1f KiB (made in %.2f "
      "s)\n",
      doc.num_pages, pages, doc.word_count(), chapters.size(), pdf.size() / 1024.0, make_s);
  std::printf("audio           %.1f s (%.1f min), MP3 %.1f MiB, voice %s\n", audio_s, audio_s / 60,
              bytes / 1048576.0, std::string(voice_name(voice)).c_str());
  std::printf("extraction      %7.2f s\n", extract_s);
  std::printf("synthesis       %7.2f s  (%.0f s of audio per s)\n", synth_s, audio_s / synth_s);
  std::printf("encoding        %7.2f s  (%u threads, %.0f s of audio per s)\n", encode_s, threads,
              audio_s / encode_s);
  std::printf("conversion      %7.2f s  (goal <= 30 s): %.0f s of audio per s of work\n", work,
              audio_s / work);

  if (pipelined) {
    t = Clock::now();
    // The same chapters are converted again here. This time is printed on its own and is not added
    // to `work` or to the goal.
    auto results = synthesize_many(chapters, voice, threads);
    double s = since(t);
    std::printf("synthesize_many %7.2f s  (narration and encoding overlapped, %zu chapters)\n", s,
                results.size());
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // On Linux, ru_maxrss is reported in KiB, so dividing by 1024 gives MiB.
  std::printf("peak memory     %.0f MiB resident\n", ru.ru_maxrss / 1024.0);

  if (!out_dir.empty()) {
    std::ofstream(out_dir + "/bench.pdf", std::ios::binary)
        .write(reinterpret_cast<const char*>(pdf.data()), static_cast<std::streamsize>(pdf.size()));
    // Only the first chapter's MP3 is written out, as a sample.
    if (!mp3.empty())
      std::ofstream(out_dir + "/chapter1.mp3", std::ios::binary)
          .write(reinterpret_cast<const char*>(mp3[0].data()),
                 static_cast<std::streamsize>(mp3[0].size()));
  }
  // The goal is judged on the summed stage times of the serial run only.
  std::printf("goal            %s\n", work <= 30.0 ? "met" : "missed");
  return 0;
}
