/*
 * Expands the placeholders of an update endpoint URL in one left-to-right scan, trying the keys in
 * list order at each position. Inserted text is never scanned again, so a version containing
 * "{{arch}}" stays literal.
 */
#include "updater/endpoint.hpp"

#include <initializer_list>
#include <utility>

namespace orvantide::updater {

std::string fill_endpoint(std::string_view url, std::string_view current_version) {
  const std::initializer_list<std::pair<std::string_view, std::string_view>> values = {
      {"{{current_version}}", current_version}, {"{{target}}", kTarget}, {"{{arch}}", kArch}};
  std::string out;
  out.reserve(url.size());
  std::size_t i = 0;
  while (i < url.size()) {
    bool replaced = false;
    for (const auto& [key, value] : values) {
      if (url.substr(i, key.size()) == key) {
        out += value;
        i += key.size();
        replaced = true;
        break;
      }
    }
    // Unknown braces such as "{{os}}" are copied one character at a time.
    if (!replaced) out += url[i++];
  }
  return out;
}

}  // namespace orvantide::updater
