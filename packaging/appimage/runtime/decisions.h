// Pure decisions of the AppImage runtime, apart from any file system or
// process work so that table tests reach them.
#ifndef ORVANTIDE_APPIMAGE_DECISIONS_H
#define ORVANTIDE_APPIMAGE_DECISIONS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Length of the ELF file whose header is `head` (the first `len` bytes of the
// file): the end of its section header table, where the appended image
// starts. -1 when `head` is not a 64-bit little-endian ELF header with
// section headers.
int64_t appimage_elf_size(const unsigned char* head, size_t len);

// True when the header carries the type-2 AppImage magic ("AI" 0x02 at 8).
bool appimage_has_magic(const unsigned char* head, size_t len);

typedef enum {
  APPIMAGE_RUN,              // mount the image and run AppRun
  APPIMAGE_EXTRACT_AND_RUN,  // copy the image to a temporary folder and run from there
  APPIMAGE_EXTRACT,          // write the image to ./squashfs-root
  APPIMAGE_PRINT_OFFSET,     // print where the image starts
  APPIMAGE_HELP,
  APPIMAGE_UNKNOWN_OPTION,
} appimage_action;

// What a run with these arguments does. Only the first argument can be a
// runtime option; `extract_and_run` is the APPIMAGE_EXTRACT_AND_RUN variable.
appimage_action appimage_parse_action(int argc, char* const* argv, const char* extract_and_run);

// True for a relative path of plain names ("usr/bin/x"): no empty, "." or
// ".." component and no leading "/". Extraction writes nothing else.
bool appimage_safe_relpath(const char* path);

// The mkdtemp template for mounting or unpacking the AppImage named `name`:
// "<tmp>/.mount_<first six characters of name>XXXXXX", with `tmpdir` when it
// is an absolute path and /tmp otherwise. False when `out` is too small.
bool appimage_mount_template(const char* tmpdir, const char* name, char* out, size_t out_size);

#ifdef __cplusplus
}
#endif

#endif
