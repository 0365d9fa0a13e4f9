// Serves every embedded file once per round through the request handler, as
// the web view would, and reports the median round.
//
//   orvantide-bench-handler [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvantide/assets.hpp"

int main(int argc, char** argv) {
  namespace assets = orvantide::assets;
  // With no argument, 15 rounds run. Zero, a negative number or text that atoi reads as 0 all give
  // 1 round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const auto& table = assets::embedded_table();

  std::vector<std::string> urls;
  // Each table key is appended to kOrigin, giving the full URL the web view would request.
  for (std::string_view key : table.keys())
    urls.push_back(std::string(assets::kOrigin) + std::string(key));

  std::vector<double> times;
  std::size_t bytes_per_round = 0;
  std::size_t failures = 0;
  for (int r = 0; r < rounds; ++r) {
    std::size_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (const auto& url : urls) {
      auto result = assets::handle_request(table, url.c_str());
      if (result) {
        bytes += result->body.size();
      } else {
        ++failures;
      }
    }
    auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    // This is overwritten every round, so the byte count printed is the one from the last round.
    bytes_per_round = bytes;
  }
  std::sort(times.begin(), times.end());
  // This picks the upper median of the sorted times: with 15 rounds it is times[7], and with 4
  // rounds it is times[2].
  const double median_ms = times[times.size() / 2];
  const double mb = bytes_per_round / 1e6;

  std::printf("files per round:   %zu (%d rounds, %zu failed requests)\n", urls.size(), rounds,
              failures);
  std::printf("median round:      %.2f ms\n", median_ms);
  std::printf("decompressed:      %.2f MB per round\n", mb);
  // Megabytes per round divided by the median round in seconds. For example, 50 MB in 25 ms gives
  // 2000 MB/s.
  std::printf("throughput:        %.0f MB/s\n", mb / (median_ms / 1e3));
  // A single failed request in any round makes the exit status 1.
  return failures ? 1 : 0;
}
