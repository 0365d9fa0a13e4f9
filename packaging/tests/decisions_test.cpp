/*
 * Unit tests for the runtime's decisions that need no image. They cover where the appended image
 * starts, the type-2 magic in the ELF ident padding, which action the first argument and
 * APPIMAGE_EXTRACT_AND_RUN select, which relative paths count as plain names below a target, and
 * how the mount-point template is built from TMPDIR and a file name. Most tests walk a table of
 * cases and tag each failed expectation with the case that caused it.
 */
#include "decisions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A 64-byte ELF64 header with the given section header table.
std::array<unsigned char, 64> elf_header(uint64_t shoff, uint16_t shentsize, uint16_t shnum) {
  // Zero-filled, so every field not set below reads as zero.
  std::array<unsigned char, 64> h{};
  std::memcpy(h.data(), "\177ELF", 4);
  h[4] = 2;  // 64-bit
  h[5] = 1;  // little-endian
  // e_shoff at offset 0x28 is written least significant byte first, matching the little-endian
  // byte order set in h[5]. e_shentsize at 0x3A and e_shnum at 0x3C follow the same way, two bytes
  // each.
  for (int i = 0; i < 8; ++i) h[0x28 + i] = static_cast<unsigned char>(shoff >> (8 * i));
  h[0x3A] = static_cast<unsigned char>(shentsize);
  h[0x3B] = static_cast<unsigned char>(shentsize >> 8);
  h[0x3C] = static_cast<unsigned char>(shnum);
  h[0x3D] = static_cast<unsigned char>(shnum >> 8);
  return h;
}

TEST(AppImageElfSize, EndOfTheSectionHeaderTable) {
  struct Case {
    const char* name;
    std::array<unsigned char, 64> head;
    size_t len;
    int64_t want;
  };
  // Each variant differs from a valid header in exactly one ident byte, so its -1 can only come
  // from that byte.
  auto big_endian = elf_header(1000, 64, 3);
  big_endian[5] = 2;
  auto elf32 = elf_header(1000, 64, 3);
  elf32[4] = 1;
  auto not_elf = elf_header(1000, 64, 3);
  not_elf[1] = 'X';
  // Each wanted size is shoff + shentsize * shnum; for example 0x1234 + 64 * 29 = 4660 + 1856 =
  // 6516. The -1 cases cover a header shorter than 64 bytes, zero counts or offset, entries
  // smaller than 64 bytes, an offset that overflows when the table is added, and anything other
  // than little-endian ELF64.
  const std::vector<Case> cases = {
      {"plain", elf_header(0x1234, 64, 29), 64, 0x1234 + 64 * 29},
      {"high half of shoff is read", elf_header(0x100000000ULL, 64, 1), 64, 0x100000040LL},
      {"shnum above 255 is two bytes", elf_header(4096, 64, 300), 64, 4096 + 64 * 300},
      {"header cut short", elf_header(4096, 64, 3), 63, -1},
      {"no section headers", elf_header(4096, 64, 0), 64, -1},
      {"no section header offset", elf_header(0, 64, 3), 64, -1},
      {"entry smaller than an ELF64 section header", elf_header(4096, 40, 3), 64, -1},
      {"overflowing offset", elf_header(UINT64_MAX - 10, 64, 3), 64, -1},
      {"big-endian", big_endian, 64, -1},
      {"32-bit", elf32, 64, -1},
      {"not ELF", not_elf, 64, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appimage_elf_size(c.head.data(), c.len), c.want) << c.name;
  }
}

TEST(AppImageElfSize, MagicSitsInTheIdentPadding) {
  // A freshly built header has zeros at bytes 8 to 10, so it carries no magic.
  auto h = elf_header(4096, 64, 3);
  EXPECT_FALSE(appimage_has_magic(h.data(), h.size()));
  h[8] = 'A';
  h[9] = 'I';
  h[10] = 1;  // a type-1 image is not ours
  EXPECT_FALSE(appimage_has_magic(h.data(), h.size()));
  h[10] = 2;
  EXPECT_TRUE(appimage_has_magic(h.data(), h.size()));
  // The magic does not change where the image starts.
  EXPECT_EQ(appimage_elf_size(h.data(), h.size()), 4096 + 64 * 3);
}

TEST(AppImageAction, FirstArgumentAndEnvironment) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    appimage_action want;
  };
  // Only the exact value "1" selects extract-and-run; "0", an empty string and "yes" all run
  // normally.
  const std::vector<Case> cases = {
      {{"app"}, nullptr, APPIMAGE_RUN},
      {{"app", "file.pdf"}, nullptr, APPIMAGE_RUN},
      {{"app"}, "1", APPIMAGE_EXTRACT_AND_RUN},
      {{"app"}, "0", APPIMAGE_RUN},
      {{"app"}, "", APPIMAGE_RUN},
      {{"app"}, "yes", APPIMAGE_RUN},
      {{"app", "--appimage-extract"}, nullptr, APPIMAGE_EXTRACT},
      // An explicit option wins over the variable.
      {{"app", "--appimage-extract"}, "1", APPIMAGE_EXTRACT},
      {{"app", "--appimage-extract-and-run", "x"}, nullptr, APPIMAGE_EXTRACT_AND_RUN},
      {{"app", "--appimage-offset"}, nullptr, APPIMAGE_PRINT_OFFSET},
      {{"app", "--appimage-help"}, nullptr, APPIMAGE_HELP},
      {{"app", "--appimage-mount"}, nullptr, APPIMAGE_UNKNOWN_OPTION},
      {{"app", "--appimage-extractx"}, nullptr, APPIMAGE_UNKNOWN_OPTION},
      // Only the first argument is the runtime's; later ones go to the program.
      {{"app", "file", "--appimage-extract"}, nullptr, APPIMAGE_RUN},
      {{"app", "--appimage"}, nullptr, APPIMAGE_RUN},
  };
  // argv is NULL-terminated like a real one, while argc counts only the strings.
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(appimage_parse_action(static_cast<int>(c.args.size()), argv.data(), c.env), c.want)
        << (c.args.size() > 1 ? c.args[1] : "(none)") << " env=" << (c.env ? c.env : "unset");
  }
}

TEST(AppImageSafeRelpath, OnlyPlainNamesBelowTheTarget) {
  // Accepted paths are non-empty and relative, with no empty, "." or ".." component. Names that
  // merely begin with dots, such as "..data" or "...", pass.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"AppRun", true},       {"usr/bin/orvantide", true},
      {".DirIcon", true},     {"..data", true},
      {"a/...", true},        {"", false},
      {"/etc/passwd", false}, {"..", false},
      {"../x", false},        {"usr/../../x", false},
      {"usr/..", false},      {"./AppRun", false},
      {"usr//bin", false},    {"usr/", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(appimage_safe_relpath(path), want) << path;
  // A null path must also be refused.
  EXPECT_FALSE(appimage_safe_relpath(nullptr));
}

TEST(AppImageMountTemplate, UnderTheTemporaryDirectory) {
  struct Case {
    const char* tmpdir;
    const char* name;
    const char* want;
  };
  // The wanted templates use TMPDIR only when it is absolute and non-empty, with trailing slashes
  // dropped, and fall back to /tmp otherwise. They keep at most the first six characters of the
  // name before the XXXXXX.
  const std::vector<Case> cases = {
      {nullptr, "Orvantide_0.1.4_x86_64.AppImage", "/tmp/.mount_OrvantXXXXXX"},
      {"/var/tmp", "Orvantide.AppImage", "/var/tmp/.mount_OrvantXXXXXX"},
      {"/var/tmp//", "Orvantide.AppImage", "/var/tmp/.mount_OrvantXXXXXX"},
      {"/", "Orvantide.AppImage", "/.mount_OrvantXXXXXX"},
      {"relative", "Orvantide.AppImage", "/tmp/.mount_OrvantXXXXXX"},
      {"", "Orvantide.AppImage", "/tmp/.mount_OrvantXXXXXX"},
      {"/tmp", "ab", "/tmp/.mount_abXXXXXX"},
  };
  for (const Case& c : cases) {
    char out[256];
    ASSERT_TRUE(appimage_mount_template(c.tmpdir, c.name, out, sizeof out)) << c.want;
    EXPECT_STREQ(out, c.want);
  }
  // "/tmp/.mount_OrvantXXXXXX" is 24 characters plus the terminator, 25 bytes, which does not fit
  // in 16. The call must fail rather than truncate.
  char small[16];
  EXPECT_FALSE(appimage_mount_template("/tmp", "Orvantide", small, sizeof small));
}

}  // namespace
