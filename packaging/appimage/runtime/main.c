// Type-2 AppImage runtime: this ELF followed by a squashfs image. Mounts the
// image (or unpacks it when FUSE cannot be had), runs its AppRun with our
// arguments and hands back its exit status.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "decisions.h"
#include "image.h"

// Pid of the running AppRun, read by the signal handler. It is zero whenever none is running, so a
// signal that arrives before the fork or after the wait is dropped; kill with pid 0 would signal
// the runtime's whole process group instead.
static volatile pid_t g_child = 0;

// Passes a caught signal on to AppRun. The runtime itself keeps running and learns how AppRun
// ended from waitpid.
static void forward(int sig) {
  if (g_child > 0) kill(g_child, sig);
}

static const int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Runs <dir>/AppRun with `args` and returns its wait status, or -1.
static int run_apprun(const char* dir, const char* self, const char* argv0, int argc, char** args) {
  char* apprun = NULL;
  if (asprintf(&apprun, "%s/AppRun", dir) < 0) return -1;
  if (access(apprun, X_OK) != 0) {
    fprintf(stderr, "AppImage: the image has no runnable AppRun\n");
    free(apprun);
    return -1;
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) setenv("OWD", cwd, 1);
  setenv("APPIMAGE", self, 1);
  setenv("APPDIR", dir, 1);
  setenv("ARGV0", argv0, 1);

  // Holds argc + 2 slots: AppRun's path, the argc arguments, and a final NULL that calloc has
  // already zeroed. With argc 3 that is five slots.
  char** child_argv = calloc((size_t)argc + 2, sizeof *child_argv);
  if (!child_argv) return -1;
  child_argv[0] = apprun;
  for (int i = 0; i < argc; ++i) child_argv[i + 1] = args[i];

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = forward;
  // Interrupted system calls resume after the handler runs. The waitpid loop below still retries
  // on EINTR in case one does not.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < sizeof kForwarded / sizeof *kForwarded; ++i)
    sigaction(kForwarded[i], &sa, NULL);

  // Held back until the child's pid is known, so none is lost on the way.
  sigset_t block, old;
  sigemptyset(&block);
  for (size_t i = 0; i < sizeof kForwarded / sizeof *kForwarded; ++i)
    sigaddset(&block, kForwarded[i]);
  sigprocmask(SIG_BLOCK, &block, &old);
  const pid_t pid = fork();
  // The child resets the handlers before it restores the mask. A signal arriving between the
  // restore and execv then acts on the child itself. Without the reset, forward would run with the
  // child's copy of g_child still zero and the signal would be swallowed.
  if (pid == 0) {
    for (size_t i = 0; i < sizeof kForwarded / sizeof *kForwarded; ++i)
      signal(kForwarded[i], SIG_DFL);
    sigprocmask(SIG_SETMASK, &old, NULL);
    execv(apprun, child_argv);
    fprintf(stderr, "AppImage: cannot start %s: %s\n", apprun, strerror(errno));
    // 127 follows the shell's convention for a command that could not be started.
    _exit(127);
  }
  // g_child is set while the four signals are still blocked, so forward never runs without a pid
  // to pass a signal to.
  g_child = pid;
  sigprocmask(SIG_SETMASK, &old, NULL);
  int status = -1;
  // When fork failed, pid is -1 and status stays -1, which finish reports as 127.
  if (pid > 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  g_child = 0;
  free(child_argv);
  free(apprun);
  return status;
}

// Ends the runtime as AppRun ended: the same code, or the same signal.
static int finish(int status) {
  // -1 means AppRun never ran or could not be waited for.
  if (status == -1) return 127;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    // Restores the default action and raises the same signal, so whoever waits for the runtime
    // sees a death by that signal. The 128 + n return is reached only when raising does not end
    // the process; for SIGTERM (15) that is 143.
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  return 1;
}

static int extract_and_run(const char* self, size_t offset, const char* argv0, int argc,
                           char** args) {
  char dir[PATH_MAX];
  // Builds a template ending in XXXXXX from TMPDIR and the file's base name. mkdtemp then creates
  // a folder with a unique suffix, for example /tmp/.mount_OrvantAbC123.
  if (!appimage_mount_template(getenv("TMPDIR"), basename((char*)self), dir, sizeof dir) ||
      !mkdtemp(dir)) {
    fprintf(stderr, "AppImage: cannot make a temporary folder: %s\n", strerror(errno));
    return 1;
  }
  int status = -1;
  // The tree is removed whether extraction or AppRun failed, since either may leave a partly
  // written folder behind. A failed extraction leaves status at -1, so the runtime exits 127.
  if (appimage_extract(self, offset, dir)) status = run_apprun(dir, self, argv0, argc, args);
  appimage_remove_tree(dir);
  return finish(status);
}

static int mount_and_run(const char* self, size_t offset, const char* argv0, int argc,
                         char** args) {
  char dir[PATH_MAX];
  if (!appimage_mount_template(getenv("TMPDIR"), basename((char*)self), dir, sizeof dir) ||
      !mkdtemp(dir)) {
    fprintf(stderr, "AppImage: cannot make a mount point: %s\n", strerror(errno));
    return 1;
  }
  const pid_t server = appimage_mount(self, offset, dir);
  if (server < 0) {
    // The empty mount point is removed before falling back. The unpacked copy makes its own
    // folder, so none is left behind.
    rmdir(dir);
    fprintf(stderr,
            "AppImage: FUSE is not usable here; running from an unpacked copy "
            "(APPIMAGE_EXTRACT_AND_RUN=1 skips this attempt)\n");
    return extract_and_run(self, offset, argv0, argc, args);
  }
  const int status = run_apprun(dir, self, argv0, argc, args);
  // Unmounting happens only after AppRun has exited. The folder can be removed only once the mount
  // is gone.
  appimage_unmount(server);
  rmdir(dir);
  return finish(status);
}

int main(int argc, char** argv) {
  char self[PATH_MAX];
  // /proc/self/exe resolves to the running file, which is the AppImage itself because the runtime
  // is its leading ELF.
  if (!realpath("/proc/self/exe", self)) {
    perror("AppImage: cannot find its own file");
    return 1;
  }
  unsigned char head[64];
  const int fd = open(self, O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd >= 0 ? read(fd, head, sizeof head) : -1;
  if (fd >= 0) close(fd);
  // The image starts where the ELF section header table ends, worked out from the first 64 bytes.
  // A failed open, an empty read or a header that is not ELF64 gives -1.
  const int64_t offset = got > 0 ? appimage_elf_size(head, (size_t)got) : -1;
  if (offset < 0) {
    fprintf(stderr, "AppImage: %s is not a readable ELF file\n", self);
    return 1;
  }
  // argv[0] can be NULL when the runtime is started with an empty argument list. The resolved path
  // is used in its place.
  const char* argv0 = argv[0] ? argv[0] : self;
  switch (appimage_parse_action(argc, argv, getenv("APPIMAGE_EXTRACT_AND_RUN"))) {
    case APPIMAGE_HELP:
      printf(
          "Runtime options (first argument only):\n"
          "  --appimage-extract          unpack the image into ./squashfs-root\n"
          "  --appimage-extract-and-run  run from an unpacked temporary copy\n"
          "  --appimage-offset           print where the image starts\n"
          "  --appimage-help             this text\n"
          "APPIMAGE_EXTRACT_AND_RUN=1 runs from an unpacked copy without trying FUSE.\n");
      return 0;
    case APPIMAGE_UNKNOWN_OPTION:
      fprintf(stderr, "AppImage: unknown option %s (see --appimage-help)\n", argv[1]);
      return 1;
    case APPIMAGE_PRINT_OFFSET:
      printf("%lld\n", (long long)offset);
      return 0;
    case APPIMAGE_EXTRACT:
      if (!appimage_extract(self, (size_t)offset, "squashfs-root")) return 1;
      printf("squashfs-root\n");
      return 0;
    case APPIMAGE_EXTRACT_AND_RUN:
      // When the option chose this path, both the program name and the option are skipped. When
      // the environment variable chose it, only the program name is skipped, so the first argument
      // still reaches AppRun.
      if (argc > 1 && strcmp(argv[1], "--appimage-extract-and-run") == 0)
        return extract_and_run(self, (size_t)offset, argv0, argc - 2, argv + 2);
      return extract_and_run(self, (size_t)offset, argv0, argc - 1, argv + 1);
    case APPIMAGE_RUN:
      break;
  }
  return mount_and_run(self, (size_t)offset, argv0, argc - 1, argv + 1);
}
