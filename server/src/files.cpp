/*
 * Handles files under the data directory and the names and keys that point into it. TempFile
 * creates "<target><tag><8 hex digits>" exclusively, writes in a loop, and in commit() runs fsync,
 * close and rename; its destructor deletes the file unless committed. write_file_atomic and
 * copy_file_atomic are built on TempFile, and is_temp_file_name recognises its leftovers.
 * safe_file_name reduces client names to a fixed set of characters, and is_valid_storage_key uses
 * it as a fixed-point test. The rest covers percent-coding and mapping an extension to a content
 * type.
 */
#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "common.hpp"
#include "crypto.hpp"

namespace fs = std::filesystem;

namespace orvantide::server {

// Reads the whole file in binary mode. A file that cannot be opened throws std::runtime_error, and
// an empty file gives "".
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TempFile::TempFile(const fs::path& target, std::string_view tag, fs::perms perms)
    : target_(target), tmp_(target) {
  // Four random bytes give the 8 hex digits that is_temp_file_name looks for.
  tmp_ += std::string(tag) + hex(random_bytes(4));
  // O_EXCL makes a name clash fail instead of sharing a file. The mode is applied only when the
  // file is created.
  fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(perms));
  if (fd_ < 0) fail("cannot create", errno);
}

// Whatever happened, the descriptor is closed and an uncommitted temporary file is removed, so a
// throw from write or commit leaves the target untouched.
TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(tmp_.c_str());
}

// Errno values that mean a full disk become StorageFull, and all others become std::runtime_error.
// Both messages name the temporary path.
void TempFile::fail(const char* what, int err) {
  std::string msg = std::string(what) + " " + tmp_.string() + ": " + std::strerror(err);
  if (is_storage_full_errno(err)) throw StorageFull(msg);
  throw std::runtime_error(msg);
}

// Loops until every byte is written, because write may accept only part. EINTR is retried, and a
// zero return is reported as EIO so the loop cannot spin.
void TempFile::write(std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write", n < 0 ? errno : EIO);
    off += static_cast<size_t>(n);
  }
}

// committed_ is set only after the rename succeeds. A failure at any step therefore leaves the
// destructor to delete the temporary file.
void TempFile::commit() {
  // Some file systems report a lack of space only here.
  if (::fsync(fd_) != 0) fail("cannot write", errno);
  int rc = ::close(fd_);
  // Cleared before checking rc, so the destructor never closes the descriptor a second time.
  fd_ = -1;
  if (rc != 0) fail("cannot write", errno);
  // The temporary file sits beside the target, so the rename stays on one file system and replaces
  // the target in one step.
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) fail("cannot rename", errno);
  committed_ = true;
}

void write_file_atomic(const fs::path& p, std::string_view data, fs::perms perms) {
  TempFile f(p, ".tmp-", perms);
  f.write(data);
  f.commit();
}

// Read errors name the source and throw std::runtime_error, while write errors come from TempFile.
// The Close guard shuts the input on every exit. Reading uses a 65536-byte buffer until read
// returns 0.
void copy_file_atomic(const fs::path& from, const fs::path& to, fs::perms perms) {
  auto unreadable = [&from](int err) {
    return std::runtime_error("cannot read " + from.string() + ": " + std::strerror(err));
  };
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw unreadable(errno);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_in{in};
  TempFile out(to, ".tmp-", perms);
  std::vector<char> buf(1u << 16);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw unreadable(errno);
    if (n == 0) break;
    out.write(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  out.commit();
}

// Checks the last tag length plus 8 bytes. For example, "a.pdf.tmp-0a1b2c3d" ends in ".tmp-" plus
// 8 hex digits and returns true. The name must be longer than that tail, so ".tmp-0a1b2c3d" alone
// returns false.
bool is_temp_file_name(std::string_view name) {
  for (std::string_view tag : {".tmp-", ".part-"}) {
    if (name.size() <= tag.size() + 8) continue;
    std::string_view tail = name.substr(name.size() - tag.size() - 8);
    if (tail.substr(0, tag.size()) != tag) continue;
    if (std::all_of(tail.begin() + static_cast<ptrdiff_t>(tag.size()), tail.end(),
                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
      return true;
  }
  return false;
}

// Takes the part after the last slash or backslash, then keeps letters, digits, dot, dash,
// underscore and space. Bytes 0x80 and above and "(),+" each become '_', and everything else is
// dropped. For example, "C:\docs\Report (v2)+.pdf" becomes "Report _v2__.pdf". Leading dots and
// spaces are trimmed, which also turns ".." into "" and so into "file".
std::string safe_file_name(std::string_view name) {
  // Keep only the last path component of whatever the client called it.
  auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ' ')
      out += static_cast<char>(c);
    else if (c >= 0x80 || c == '(' || c == ')' || c == ',' || c == '+')
      out += '_';
  }
  auto trim = [&out] {
    while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(out.begin());
    while (!out.empty() && out.back() == ' ') out.pop_back();
  };
  trim();
  constexpr size_t kMax = 120;
  // A 130-byte name ending ".pdf" keeps its first 116 bytes plus ".pdf", exactly 120. Extensions
  // over 16 bytes, or no dot, are simply cut at 120. Trimming runs again because a cut can leave a
  // trailing space.
  if (out.size() > kMax) {
    // Shorten the stem and keep a short extension, which tells the file's type.
    auto dot = out.rfind('.');
    size_t ext = dot == std::string::npos ? 0 : out.size() - dot;
    if (ext > 0 && ext <= 16)
      out = out.substr(0, kMax - ext) + out.substr(dot);
    else
      out.resize(kMax);
    trim();
  }
  if (out.empty() || out == "." || out == "..") out = "file";
  return out;
}

// The key must have at most 300 bytes and exactly four '/'-separated parts. The first is
// "uploads", the middle two must pass is_valid_id, and the last must come back unchanged from
// safe_file_name. That rules out "..", backslashes and control bytes in the name.
bool is_valid_storage_key(std::string_view key) {
  if (key.size() > 300) return false;
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = key.find('/', start);
    parts.push_back(key.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 4 || parts[0] != "uploads") return false;
  if (!is_valid_id(parts[1]) || !is_valid_id(parts[2])) return false;
  return safe_file_name(parts[3]) == parts[3];
}

// Returns the second segment, so "uploads/u1/x/a.pdf" gives "u1". It expects a key that already
// passed is_valid_storage_key.
std::string storage_key_user(std::string_view key) {
  auto a = key.find('/');
  auto b = key.find('/', a + 1);
  return std::string(key.substr(a + 1, b - a - 1));
}

// Letters, digits, "/-_.~" pass through, and every other byte becomes %XX in uppercase hex. A
// space becomes "%20", and each byte of a multi-byte character is encoded separately.
std::string encode_path(std::string_view path) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Any '%' without two hex digits after it makes the whole result nullopt, so "%2" and "%zz" both
// fail. '+' is kept as is, and "%2F" yields a '/' in the result.
std::optional<std::string> decode_percent(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
      return std::nullopt;
    out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// Matches the lowercased suffix, so "REPORT.PDF" gives application/pdf. Unknown extensions give
// application/octet-stream.
std::string content_type_for_name(std::string_view name) {
  std::string n(name);
  for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto ends = [&](std::string_view ext) {
    return n.size() >= ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0;
  };
  if (ends(".pdf")) return "application/pdf";
  if (ends(".docx"))
    return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  if (ends(".doc")) return "application/msword";
  if (ends(".epub")) return "application/epub+zip";
  if (ends(".mobi")) return "application/x-mobipocket-ebook";
  if (ends(".html") || ends(".htm")) return "text/html";
  if (ends(".txt")) return "text/plain";
  if (ends(".pptx"))
    return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  if (ends(".ppt")) return "application/vnd.ms-powerpoint";
  if (ends(".rtf")) return "application/rtf";
  if (ends(".mp3")) return "audio/mpeg";
  if (ends(".png")) return "image/png";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".webp")) return "image/webp";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace orvantide::server
