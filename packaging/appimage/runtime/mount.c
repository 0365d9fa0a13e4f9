// Serving the image read-only through FUSE from a child process, so the
// program started from it can be waited for and the mount taken down after.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "image.h"

#undef _POSIX_C_SOURCE
#include <squashfuse/ll.h>

static int serve(const char* appimage, size_t offset, const char* mountpoint, int ready) {
  sqfs_ll* ll = sqfs_ll_open(appimage, offset);
  if (!ll) return 1;
  struct fuse_lowlevel_ops ops;
  memset(&ops, 0, sizeof ops);
  ops.getattr = sqfs_ll_op_getattr;
  ops.opendir = sqfs_ll_op_opendir;
  ops.releasedir = sqfs_ll_op_releasedir;
  ops.readdir = sqfs_ll_op_readdir;
  ops.lookup = sqfs_ll_op_lookup;
  ops.open = sqfs_ll_op_open;
  ops.create = sqfs_ll_op_create;
  ops.release = sqfs_ll_op_release;
  ops.read = sqfs_ll_op_read;
  ops.readlink = sqfs_ll_op_readlink;
  ops.listxattr = sqfs_ll_op_listxattr;
  ops.getxattr = sqfs_ll_op_getxattr;
  ops.forget = sqfs_ll_op_forget;
  ops.statfs = stfs_ll_op_statfs;

  char* argv[] = {"orvantide-appimage", "-o", "ro,nodev,nosuid,subtype=appimage", NULL};
  struct fuse_args args = FUSE_ARGS_INIT(3, argv);
  sqfs_ll_chan ch;
  if (sqfs_ll_mount(&ch, mountpoint, &args, &ops, sizeof ops, ll) != SQFS_OK) return 1;
  // SIGTERM from the runtime (or its death) ends the loop; then unmount.
  fuse_set_signal_handlers(ch.session);
  if (write(ready, "1", 1) != 1) fuse_session_exit(ch.session);
  close(ready);
  fuse_session_loop(ch.session);
  fuse_remove_signal_handlers(ch.session);
  sqfs_ll_unmount(&ch, mountpoint);
  return 0;
}

pid_t appimage_mount(const char* appimage, size_t offset, const char* mountpoint) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) return -1;
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return -1;
  }
  if (pid == 0) {
    close(pipefd[0]);
    // Out of the terminal's process group, so Ctrl-C reaches the program and
    // not the file system it runs from; gone with the runtime.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    _exit(serve(appimage, offset, mountpoint, pipefd[1]));
  }
  close(pipefd[1]);
  char byte = 0;
  ssize_t n;
  do n = read(pipefd[0], &byte, 1);
  while (n < 0 && errno == EINTR);
  close(pipefd[0]);
  if (n == 1) return pid;
  while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

void appimage_unmount(pid_t server) {
  kill(server, SIGTERM);
  while (waitpid(server, NULL, 0) < 0 && errno == EINTR) {
  }
}
