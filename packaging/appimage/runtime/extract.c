// Unpacking the image with libsquashfuse's reader.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decisions.h"
#include "image.h"

// squashfuse's config.h sets its own feature level.
#undef _POSIX_C_SOURCE
#include <squashfuse/squashfuse.h>

// Always returns false, so that callers can write "return step() || fail(...)". errno must still
// hold the value from the call that failed.
static bool fail(const char* what, const char* path) {
  fprintf(stderr, "AppImage: %s %s: %s\n", what, path, strerror(errno));
  return false;
}

// A directory of ours at `path`; anything else in its place (a link left by
// an earlier extraction, say) is removed, so nothing is written through it.
static bool make_dir(const char* path, mode_t mode) {
  struct stat st;
  // lstat is used instead of stat, so a symbolic link at `path` is seen as a link and removed, not
  // followed.
  if (lstat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return chmod(path, mode | S_IRWXU) == 0 || fail("cannot set mode of", path);
    if (unlink(path) != 0) return fail("cannot replace", path);
  }
  return mkdir(path, mode | S_IRWXU) == 0 || fail("cannot make", path);
}

static bool copy_file(sqfs* fs, sqfs_inode* inode, const char* path) {
  // Unlinking first, then opening with O_EXCL and O_NOFOLLOW, makes the open fail instead of
  // writing through anything that appears at `path` in between.
  if (unlink(path) != 0 && errno != ENOENT) return fail("cannot replace", path);
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot write", path);
  // The 128 KiB buffer is static, so it lives outside the stack and is shared by every call.
  static char buf[1 << 17];
  bool ok = true;
  const sqfs_off_t size = (sqfs_off_t)inode->xtra.reg.file_size;
  for (sqfs_off_t pos = 0; ok && pos < size;) {
    // Each chunk is the smaller of the bytes remaining and the buffer size.
    sqfs_off_t n = size - pos < (sqfs_off_t)sizeof buf ? size - pos : (sqfs_off_t)sizeof buf;
    // sqfs_read_range sets `n` to the bytes it read. A count of zero is treated as a failure, so
    // the loop cannot stall.
    if (sqfs_read_range(fs, inode, pos, &n, buf) != SQFS_OK || n <= 0) {
      fprintf(stderr, "AppImage: cannot read %s from the image\n", path);
      ok = false;
      break;
    }
    for (sqfs_off_t done = 0; ok && done < n;) {
      const ssize_t w = write(fd, buf + done, (size_t)(n - done));
      // A write interrupted by a signal is retried.
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = fail("cannot write", path);
      done += w > 0 ? w : 0;
    }
    pos += n;
  }
  // The image's mode is applied only after the contents are written, so the file stays 0600 while
  // it is being filled.
  if (ok && fchmod(fd, inode->base.mode & 07777) != 0) ok = fail("cannot set mode of", path);
  // An error from close is reported only if nothing failed earlier.
  if (close(fd) != 0 && ok) ok = fail("cannot write", path);
  return ok;
}

static bool copy_link(sqfs* fs, sqfs_inode* inode, const char* path) {
  // One extra byte is allocated for the terminating NUL that sqfs_readlink writes.
  size_t size = inode->xtra.symlink_size + 1;
  char* target = malloc(size);
  if (!target) return false;
  bool ok = sqfs_readlink(fs, inode, target, &size) == SQFS_OK;
  if (!ok) fprintf(stderr, "AppImage: cannot read link %s from the image\n", path);
  if (ok && unlink(path) != 0 && errno != ENOENT) ok = fail("cannot replace", path);
  if (ok && symlink(target, path) != 0) ok = fail("cannot make link", path);
  free(target);
  return ok;
}

bool appimage_extract(const char* appimage, size_t offset, const char* dest) {
  sqfs fs;
  if (sqfs_open_image(&fs, appimage, offset) != SQFS_OK) {
    fprintf(stderr, "AppImage: %s holds no readable image at offset %zu\n", appimage, offset);
    return false;
  }
  // The destination itself gets 0755, plus owner access, before any entry is written.
  bool ok = make_dir(dest, 0755);
  sqfs_traverse trv;
  if (ok && sqfs_traverse_open(&trv, &fs, sqfs_inode_root(&fs)) != SQFS_OK) ok = false;
  if (ok) {
    sqfs_err err = SQFS_OK;
    char* path = NULL;
    while (ok && sqfs_traverse_next(&trv, &err)) {
      // The entries that mark the end of a directory carry nothing to write.
      if (trv.dir_end) continue;
      // A single unsafe path stops the whole extraction, not just that entry.
      if (!appimage_safe_relpath(trv.path)) {
        fprintf(stderr, "AppImage: refusing the image path \"%s\"\n", trv.path);
        ok = false;
        break;
      }
      sqfs_inode inode;
      if (sqfs_inode_get(&fs, &inode, sqfs_dentry_inode(&trv.entry)) != SQFS_OK) {
        ok = false;
        break;
      }
      // The previous entry's path is freed before asprintf builds the next one.
      free(path);
      if (asprintf(&path, "%s/%s", dest, trv.path) < 0) {
        path = NULL;
        ok = false;
        break;
      }
      const mode_t mode = inode.base.mode;
      if (S_ISDIR(mode))
        ok = make_dir(path, mode & 07777);
      else if (S_ISREG(mode))
        ok = copy_file(&fs, &inode, path);
      else if (S_ISLNK(mode))
        ok = copy_link(&fs, &inode, path);
      // Devices, fifos and sockets have no place in an AppImage; skipped.
    }
    // sqfs_traverse_next returns false both at the end and on error, and `err` tells the two
    // apart.
    if (err != SQFS_OK) ok = false;
    free(path);
    sqfs_traverse_close(&trv);
  }
  sqfs_destroy(&fs);
  if (!ok) fprintf(stderr, "AppImage: extraction into %s failed\n", dest);
  return ok;
}

static int remove_one(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
  (void)st;
  (void)ftw;
  // FTW_DEPTH visits a directory's contents before the directory itself, so rmdir finds it empty.
  // Errors are ignored, and returning 0 keeps the walk going.
  if (flag == FTW_DP)
    rmdir(path);
  else
    unlink(path);
  return 0;
}

void appimage_remove_tree(const char* path) {
  // FTW_PHYS removes symbolic links themselves instead of following them. FTW_MOUNT keeps the walk
  // on one file system, so a still-mounted image is not entered. At most 16 descriptors are held
  // open.
  nftw(path, remove_one, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}
