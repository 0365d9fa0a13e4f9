/*
 * Implements the runtime's decisions from header bytes, arguments and strings alone, without
 * touching files or processes. Each result depends only on the inputs passed in.
 */
#include "decisions.h"

#include <stdio.h>
#include <string.h>

/* Reads little-endian from the last byte down, so the bytes {0x34, 0x12} give 0x1234. */
static uint64_t read_le(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

int64_t appimage_elf_size(const unsigned char* head, size_t len) {
  if (len < 64 || memcmp(head, "\177ELF", 4) != 0) return -1;
  if (head[4] != 2 /* ELFCLASS64 */ || head[5] != 1 /* ELFDATA2LSB */) return -1;
  /* In the 64-bit ELF header, e_shoff is at 0x28, e_shentsize at 0x3A and e_shnum at 0x3C. */
  const uint64_t shoff = read_le(head + 0x28, 8);
  const uint64_t shentsize = read_le(head + 0x3A, 2);
  const uint64_t shnum = read_le(head + 0x3C, 2);
  if (shoff == 0 || shnum == 0 || shentsize < 64) return -1;
  /* For example, an offset of 0x1000 with 30 entries of 64 bytes gives 4096 + 1920 = 6016. */
  const uint64_t table = shentsize * shnum;
  /* Sums beyond INT64_MAX are rejected, so the cast below stays non-negative. */
  if (shoff > (uint64_t)INT64_MAX - table) return -1;
  return (int64_t)(shoff + table);
}

bool appimage_has_magic(const unsigned char* head, size_t len) {
  return len >= 11 && head[8] == 'A' && head[9] == 'I' && head[10] == 2;
}

appimage_action appimage_parse_action(int argc, char* const* argv, const char* extract_and_run) {
  if (argc > 1 && strncmp(argv[1], "--appimage-", 11) == 0) {
    const char* opt = argv[1] + 11;
    if (strcmp(opt, "extract") == 0) return APPIMAGE_EXTRACT;
    if (strcmp(opt, "extract-and-run") == 0) return APPIMAGE_EXTRACT_AND_RUN;
    if (strcmp(opt, "offset") == 0) return APPIMAGE_PRINT_OFFSET;
    if (strcmp(opt, "help") == 0) return APPIMAGE_HELP;
    return APPIMAGE_UNKNOWN_OPTION;
  }
  /* The variable selects extract-and-run only when it is exactly "1". */
  if (extract_and_run && strcmp(extract_and_run, "1") == 0) return APPIMAGE_EXTRACT_AND_RUN;
  return APPIMAGE_RUN;
}

bool appimage_safe_relpath(const char* path) {
  if (!path || !*path || *path == '/') return false;
  const char* p = path;
  for (;;) {
    const char* end = strchr(p, '/');
    const size_t n = end ? (size_t)(end - p) : strlen(p);
    /* An empty component catches "a//b" and a trailing "/". */
    if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
    if (!end) return true;
    p = end + 1;
  }
}

bool appimage_mount_template(const char* tmpdir, const char* name, char* out, size_t out_size) {
  const char* base = (tmpdir && tmpdir[0] == '/') ? tmpdir : "/tmp";
  size_t base_len = strlen(base);
  while (base_len > 0 && base[base_len - 1] == '/') --base_len;
  /* %.6s copies at most six characters of the name. The trailing slashes were trimmed, so "/tmp/"
     still gives "/tmp/.mount_". */
  const int n = snprintf(out, out_size, "%.*s/.mount_%.6sXXXXXX", (int)base_len, base, name);
  /* snprintf returns the length it needed, so a result equal to or above out_size means the output
     was cut short. */
  return n > 0 && (size_t)n < out_size;
}
