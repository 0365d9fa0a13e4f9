/*
 * Turns a request URL on the private scheme into a decompressed file and its content type.
 * handle_request rejects a null URI and turns any standard exception from serve into kNotFound.
 * serve strips query and fragment, takes the path after the origin and percent-decodes it. It
 * tries the exact key before the fallbacks, and repairs HTML bodies that are not valid UTF-8
 * before choosing the type.
 */
#include <cstdio>
#include <exception>

#include "orvantide/assets.hpp"
#include "utf8.hpp"

namespace orvantide::assets {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Drops the first code point, not the first byte, so that an odd URL cannot
// leave a broken sequence at the front of the name.
std::string drop_first_char(const std::string& s) {
  std::size_t bad = 0;
  // When the first sequence is invalid, n is 0 and the length of the invalid subpart in bad is
  // dropped instead; serve never passes an empty string here.
  std::size_t n = utf8_sequence(as_bytes(s), 0, bad);
  return s.substr(n ? n : bad);
}

void warn_missing(const std::string& name) {
  std::string line = "Asset " + name + " not found; fallback to " + name + ".html\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Result<Response> serve(const AssetTable& table, std::string_view url, std::string_view origin) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  // A URL that does not begin with the origin leaves path empty and is answered with index.html.
  if (url.starts_with(origin)) path = url.substr(origin.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);

  const std::string name = decoded.empty() ? std::string("index.html") : drop_first_char(decoded);

  std::string key = "/" + name;
  auto bytes = table.get(key);
  if (!bytes) {
    warn_missing(name);
    // For a name "about" the keys tried are "/about.html", "/about/index.html" and finally
    // "/index.html".
    for (std::string candidate :
         {name + ".html", name + "/index.html", std::string("index.html")}) {
      key = "/" + candidate;
      bytes = table.get(key);
      if (bytes) break;
    }
  }
  if (!bytes) return Error{std::string(kNotFound)};

  std::vector<std::uint8_t> body = std::move(*bytes);
  if (key.ends_with(".html") && !valid_utf8(body)) {
    std::string text = utf8_lossy(body);
    body.assign(text.begin(), text.end());
  }
  // The type follows the requested name, not the key that matched: "about" served from
  // "/index.html" has no known extension, so unless sniffing finds something other than text/plain
  // it is text/html.
  std::string mime(choose_mime(name, body));
  return Response{std::move(body), std::move(mime)};
}

}  // namespace

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_sequence(bytes, i, bad);
    if (n) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
      i += n;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string raw;
  raw.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after the percent sign, so "%4" at the end or "%zz" is copied
    // through as written.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      raw.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      raw.push_back(s[i]);
    }
  }
  if (valid_utf8(as_bytes(raw))) return raw;
  return utf8_lossy(as_bytes(raw));
}

Result<Response> handle_request(const AssetTable& table, const char* uri, std::string_view origin) {
  if (uri == nullptr) return Error{std::string(kNoUri)};
  try {
    return serve(table, uri, origin);
  } catch (const std::exception&) {
    // Out of memory while decompressing: this request fails, the program goes on.
    return Error{std::string(kNotFound)};
  }
}

}  // namespace orvantide::assets
