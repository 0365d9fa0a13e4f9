// The built runtime with a small fixture image appended: how it runs AppRun,
// what it hands over, what it leaves behind, and how it unpacks.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Prints what the runtime handed over, reads a file of the image, says
// whether it runs from a FUSE mount, and exits 7. With FIXTURE_WAIT set it
// waits for SIGTERM instead and answers it with status 3.
constexpr const char* kAppRun = R"sh(#!/bin/sh
if [ -n "$FIXTURE_WAIT" ]; then
  trap 'echo "$APPDIR" > "$FIXTURE_WAIT.term"; exit 3' TERM
  echo "$APPDIR" > "$FIXTURE_WAIT"
  while :; do sleep 0.05; done
fi
echo "APPIMAGE=$APPIMAGE"
echo "APPDIR=$APPDIR"
echo "ARGV0=$ARGV0"
for a in "$@"; do echo "arg=[$a]"; done
echo "data=$(cat "$APPDIR/share/data.txt")"
if awk -v d="$APPDIR" '$5 == d && $0 ~ / - fuse/' /proc/self/mountinfo | grep -q .; then
  echo mount=fuse
else
  echo mount=dir
fi
exit 7
)sh";

// Reads a whole file as bytes; a missing file gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The same access check appimage_mount makes before forking its server, so mounted cases are
// skipped exactly where the runtime would fall back.
bool fuse_usable() { return access("/dev/fuse", R_OK | W_OK) == 0; }

struct Outcome {
  int status = -1;  // exit code, or -1 when not a normal exit
  std::string out;
  std::string err;
};

class Runtime : public ::testing::Test {
 protected:
  // Each test gets its own root holding a private TMPDIR and a tree with an executable AppRun, a
  // 0640 data file and a relative link. The tree is packed with mksquashfs and appended to the
  // built runtime as Fixture.AppImage.
  void SetUp() override {
    g_autofree gchar* dir = g_dir_make_tmp("orvantide-runtime-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    root_ = dir;
    tmp_ = root_ + "/tmp";
    g_mkdir(tmp_.c_str(), 0700);
    const std::string tree = root_ + "/tree";
    g_mkdir_with_parents((tree + "/share").c_str(), 0755);
    write(tree + "/AppRun", kAppRun, 0755);
    write(tree + "/share/data.txt", "from the image", 0640);
    ASSERT_EQ(symlink("share/data.txt", (tree + "/.DirIcon").c_str()), 0);
    // The runtime is copied first and the image concatenated after it, so the image offset equals
    // the runtime's file size, as the offset test checks. -all-root makes the image's files owned
    // by root.
    ASSERT_EQ(sh("mksquashfs '" + tree + "' '" + root_ + "/image.sqfs' -comp zstd -quiet " +
                 "-noappend -all-root -no-progress >/dev/null && cat '" +
                 ORVANTIDE_APPIMAGE_RUNTIME "' '" + root_ + "/image.sqfs' > '" + root_ +
                 "/Fixture.AppImage' && chmod 755 '" + root_ + "/Fixture.AppImage'"),
              0);
  }
  // Also removes any squashfs-root or ready files a test wrote under the root.
  void TearDown() override { sh("rm -rf '" + root_ + "'"); }

  static int sh(const std::string& cmd) { return std::system(cmd.c_str()); }
  static void write(const std::string& path, const std::string& text, int mode) {
    std::ofstream(path, std::ios::binary) << text;
    g_chmod(path.c_str(), mode);
  }

  // Starts from this process's environment and points TMPDIR at the private folder, so anything
  // left there can be detected. APPIMAGE_EXTRACT_AND_RUN is removed so an outer setting cannot
  // change which path runs. The pairs in `set` are applied last and override both.
  gchar** env(const std::vector<std::pair<const char*, const char*>>& set) {
    gchar** envp = g_get_environ();
    envp = g_environ_setenv(envp, "TMPDIR", tmp_.c_str(), TRUE);
    envp = g_environ_unsetenv(envp, "APPIMAGE_EXTRACT_AND_RUN");
    for (const auto& [k, v] : set) envp = g_environ_setenv(envp, k, v, TRUE);
    return envp;
  }

  // Runs the fixture as "./Fixture.AppImage" from the test's folder.
  Outcome run(const std::vector<std::string>& args,
              const std::vector<std::pair<const char*, const char*>>& set = {},
              const std::string& program = "./Fixture.AppImage") {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    g_auto(GStrv) envp = env(set);
    g_autofree gchar* out = nullptr;
    g_autofree gchar* err = nullptr;
    gint wait = 0;
    g_autoptr(GError) error = nullptr;
    Outcome r;
    // G_SPAWN_SEARCH_PATH lets program be a bare name such as "unshare". The working directory is
    // the test root, so "./Fixture.AppImage" resolves there.
    if (!g_spawn_sync(root_.c_str(), argv.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                      &err, &wait, &error)) {
      ADD_FAILURE() << error->message;
      return r;
    }
    // A death by signal becomes -1, which never matches an expected exit code.
    r.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    r.out = out ? out : "";
    r.err = err ? err : "";
    return r;
  }

  // Returns the text after "key=" on the first line that starts with it, or "" when no line does.
  // rfind with position 0 tests only the prefix.
  static std::string field(const std::string& out, const std::string& key) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
  }

  std::string root_;
  std::string tmp_;
};

TEST_F(Runtime, RunsAppRunMountedOrUnpackedAndCleansUp) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // runtime option ahead of the program's arguments
    std::vector<std::pair<const char*, const char*>> env;
    const char* mount;
    bool refuse_fuse = false;  // /dev/fuse replaced by /dev/null in a mount namespace
  };
  const std::vector<Case> cases = {
      {"mounted", {}, {}, "fuse"},
      {"unpacked by the variable", {}, {{"APPIMAGE_EXTRACT_AND_RUN", "1"}}, "dir"},
      {"unpacked by the option", {"--appimage-extract-and-run"}, {}, "dir"},
      {"unpacked when the mount is refused", {}, {}, "dir", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.mount) == "fuse" && !fuse_usable()) {
      std::cout << "[ SKIPPED  ] mounted case: /dev/fuse is not usable on this machine\n";
      continue;
    }
    std::vector<std::string> args = c.before;
    // A space, an empty string and a runtime option in second place must all reach AppRun
    // unchanged and in order, as the block checked below expects.
    args.insert(args.end(), {"one", "two words", "", "--appimage-extract"});
    Outcome r;
    if (c.refuse_fuse) {
      // unshare -m needs privileges, so a trial run decides whether the case can run at all.
      if (sh("unshare -m true 2>/dev/null") != 0) {
        std::cout << "[ SKIPPED  ] refused-mount case: needs a mount namespace (root)\n";
        continue;
      }
      // In a private mount namespace /dev/null is bound over /dev/fuse. The runtime's access check
      // passes but mounting fails, so it has to fall back. "$0" is the fixture path and "$@" the
      // remaining arguments.
      args.insert(args.begin(),
                  {"-m", "sh", "-c", "mount --bind /dev/null /dev/fuse && exec \"$0\" \"$@\"",
                   "./Fixture.AppImage"});
      r = run(args, c.env, "unshare");
      EXPECT_NE(r.err.find("FUSE is not usable here"), std::string::npos) << r.err;
    } else {
      r = run(args, c.env);
    }
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(field(r.out, "APPIMAGE"), root_ + "/Fixture.AppImage");
    EXPECT_EQ(field(r.out, "ARGV0"), "./Fixture.AppImage");
    const std::string appdir = field(r.out, "APPDIR");
    // The folder name starts with .mount_ followed by the first six characters of
    // "Fixture.AppImage".
    EXPECT_EQ(appdir.rfind(tmp_ + "/.mount_Fixtur", 0), 0u) << appdir;
    EXPECT_NE(r.out.find("arg=[one]\narg=[two words]\narg=[]\narg=[--appimage-extract]\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(field(r.out, "data"), "from the image");
    EXPECT_EQ(field(r.out, "mount"), c.mount);
    // Nothing is left mounted or unpacked.
    EXPECT_FALSE(g_file_test(appdir.c_str(), G_FILE_TEST_EXISTS)) << appdir;
    EXPECT_EQ(slurp("/proc/self/mountinfo").find(appdir), std::string::npos);
  }
}

TEST_F(Runtime, TermReachesAppRunAndItsStatusComesBack) {
  for (const bool unpacked : {false, true}) {
    SCOPED_TRACE(unpacked ? "unpacked" : "mounted");
    if (!unpacked && !fuse_usable()) continue;
    const std::string ready = root_ + (unpacked ? "/ready-unpacked" : "/ready-mounted");
    g_auto(GStrv) envp =
        env({{"FIXTURE_WAIT", ready.c_str()}, {"APPIMAGE_EXTRACT_AND_RUN", unpacked ? "1" : "0"}});
    const std::string program = root_ + "/Fixture.AppImage";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    GPid pid = 0;
    g_autoptr(GError) error = nullptr;
    // The child is left unreaped so that waitpid below can collect its status.
    ASSERT_TRUE(g_spawn_async(root_.c_str(), argv, envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                              nullptr, &pid, &error))
        << error->message;
    // AppRun writes the ready file only after setting its TERM trap. Polling for the file, for up
    // to 20 seconds, ensures the signal will be caught.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!g_file_test(ready.c_str(), G_FILE_TEST_EXISTS) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(g_file_test(ready.c_str(), G_FILE_TEST_EXISTS));
    std::string appdir = slurp(ready);
    // Drops the newline that echo added after the path.
    appdir.erase(appdir.find_last_not_of('\n') + 1);

    // The signal goes to the runtime, not to AppRun. forward passes it on, the trap writes the
    // .term file and exits 3, and finish hands that 3 back as the runtime's own code.
    kill(pid, SIGTERM);
    int wait = 0;
    ASSERT_EQ(waitpid(pid, &wait, 0), pid);
    ASSERT_TRUE(WIFEXITED(wait));
    EXPECT_EQ(WEXITSTATUS(wait), 3);
    EXPECT_TRUE(g_file_test((ready + ".term").c_str(), G_FILE_TEST_EXISTS));
    EXPECT_FALSE(g_file_test(appdir.c_str(), G_FILE_TEST_EXISTS)) << appdir;
  }
}

TEST_F(Runtime, ExtractWritesSquashfsRootKeepingModesAndLinks) {
  // A link where the image has a folder must not be written through.
  const std::string outside = root_ + "/outside";
  g_mkdir(outside.c_str(), 0755);
  // squashfs-root/share starts as a link to `outside`. Extraction replaces an existing link, so
  // share must end up a real folder.
  g_mkdir((root_ + "/squashfs-root").c_str(), 0755);
  ASSERT_EQ(symlink(outside.c_str(), (root_ + "/squashfs-root/share").c_str()), 0);

  for (int pass = 0; pass < 2; ++pass) {  // the second pass replaces the first
    const Outcome r = run({"--appimage-extract"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "squashfs-root\n");
  }
  const std::string out = root_ + "/squashfs-root";
  GStatBuf st;
  ASSERT_EQ(g_lstat((out + "/AppRun").c_str(), &st), 0);
  // Masking with 07777 compares only the permission bits, which extraction keeps from the tree
  // built in SetUp.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(g_lstat((out + "/share").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(g_lstat((out + "/share/data.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(slurp(out + "/share/data.txt"), "from the image");
  g_autofree gchar* target = g_file_read_link((out + "/.DirIcon").c_str(), nullptr);
  EXPECT_STREQ(target, "share/data.txt");
  // Nothing may have been written through the original link into `outside`.
  EXPECT_FALSE(g_file_test((outside + "/data.txt").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(Runtime, OptionsAndBrokenImages) {
  const Outcome offset = run({"--appimage-offset"});
  EXPECT_EQ(offset.status, 0);
  GStatBuf st;
  ASSERT_EQ(g_stat(ORVANTIDE_APPIMAGE_RUNTIME, &st), 0);
  // The offset equals the runtime binary's size because the image was appended right after it.
  EXPECT_EQ(offset.out, std::to_string(st.st_size) + "\n");

  const Outcome unknown = run({"--appimage-mount"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("unknown option --appimage-mount"), std::string::npos);

  // The runtime alone: no image follows it, in either way of running.
  sh("cp '" ORVANTIDE_APPIMAGE_RUNTIME "' '" + root_ + "/Bare.AppImage'");
  // With no image, both the mount path and the unpack path must fail, with a code that is neither
  // success nor AppRun's 7.
  for (const char* extract : {"0", "1"}) {
    const Outcome bare = run({}, {{"APPIMAGE_EXTRACT_AND_RUN", extract}}, "./Bare.AppImage");
    EXPECT_NE(bare.status, 0);
    EXPECT_NE(bare.status, 7);
  }
  // Nothing is left in the temporary directory by the failed runs.
  g_autoptr(GDir) dir = g_dir_open(tmp_.c_str(), 0, nullptr);
  ASSERT_NE(dir, nullptr);
  // An empty folder shows that both failed runs removed their mount point or unpacked copy.
  EXPECT_EQ(g_dir_read_name(dir), nullptr);
}

TEST(RuntimeBinary, CarriesTheTypeTwoMagic) {
  // Bytes 8 to 10 of the ELF ident carry the type-2 magic that appimage_has_magic looks for.
  const std::string head = slurp(ORVANTIDE_APPIMAGE_RUNTIME).substr(0, 11);
  ASSERT_EQ(head.size(), 11u);
  EXPECT_EQ(head.substr(0, 4), "\177ELF");
  EXPECT_EQ(head.substr(8, 3), std::string("AI\x02", 3));
}

}  // namespace
