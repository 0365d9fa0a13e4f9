#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "temp_root.hpp"
#include "updater/archive.hpp"
#include "updater/fd.hpp"
#include "updater/install.hpp"
#include "updater/staging.hpp"
#include "updater_fixtures.hpp"

namespace orvantide::updater {
namespace {

using testing::bytes;
using testing::make_targz;
using testing::TarEntry;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& content, mode_t mode) {
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// An AppImage at <root>/app/Orvantide.AppImage, and three places for a work
// directory, all on the test's file system unless a test says not.
class Install : public TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    for (const char* sub : {"/app", "/tmp", "/cache"}) ::mkdir((root_ + sub).c_str(), 0755);
    target_ = root_ + "/app/Orvantide.AppImage";
    write_file(target_, "old program", 0751);
    places_ = default_places(target_);
    places_.candidates = {root_ + "/tmp", root_ + "/cache", root_ + "/app"};
  }

  // Makes directories made in the listed places look like another file system.
  void on_other_device(std::vector<std::string> places) {
    auto real = places_.device_of;
    places_.device_of = [real, places, target = target_](const std::string& path) -> Result<dev_t> {
      for (const std::string& p : places)
        if (path != target && path.starts_with(p + "/")) return dev_t{0xdead};
      return real(path);
    };
  }

  // Nothing but the AppImage is left anywhere.
  void expect_no_leftovers() {
    EXPECT_EQ(list_dir(root_ + "/tmp"), std::vector<std::string>{});
    EXPECT_EQ(list_dir(root_ + "/cache"), std::vector<std::string>{});
    EXPECT_EQ(list_dir(root_ + "/app"), std::vector<std::string>{"Orvantide.AppImage"});
  }

  std::string target_;
  WorkPlaces places_;
};

TEST_F(Install, ReplacesTheAppImageWithTheFirstAppImageEntry) {
  std::string archive = make_targz({
      {.path = "README", .content = "read me"},
      {.path = "dir.AppImage", .type = AE_IFDIR, .mode = 0755},
      {.path = "link.AppImage", .type = AE_IFLNK, .mode = 0777},
      {.path = "bundle/Orvantide_0.2.0_amd64.AppImage", .content = "new program", .mode = 0644},
      {.path = "second.AppImage", .content = "not this one"},
  });
  auto installed = install_appimage(target_, bytes(archive));
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(read_file(target_), "new program");
  // The old file's bits, not the entry's: the program must stay executable.
  EXPECT_EQ(mode_of(target_), 0751u);
  expect_no_leftovers();
}

TEST_F(Install, KeepsTheOldAppImageOnEveryFailure) {
  std::string big = testing::random_bytes(256 * 1024);
  std::string whole = make_targz({{.path = "Orvantide.AppImage", .content = big}});
  struct Case {
    const char* name;
    std::string archive;
    std::string error;
  };
  const Case cases[] = {
      {"no AppImage entry",
       make_targz({{.path = "README", .content = "x"}, {.path = "app.appimage", .content = "x"}}),
       "Extraction error: the archive holds no AppImage"},
      {"parent dir component",
       make_targz({{.path = "ok/../../Orvantide.AppImage", .content = "evil"}}),
       "Extraction error: cannot extract path with parent dir component"},
      {"leading parent dir", make_targz({{.path = "../Orvantide.AppImage", .content = "evil"}}),
       "Extraction error: cannot extract path with parent dir component"},
      // Cut inside the entry's data: part of the new file was written.
      {"truncated gzip", whole.substr(0, whole.size() / 2), "Extraction error: damaged archive"},
      {"not an archive", "plain text, not gzip", "Extraction error: "},
      {"empty", "", "Extraction error: "},
  };
  for (const Case& c : cases) {
    auto installed = install_appimage(target_, bytes(c.archive));
    ASSERT_FALSE(installed) << c.name;
    EXPECT_TRUE(installed.error().message.starts_with(c.error))
        << c.name << ": " << installed.error().message;
    EXPECT_EQ(read_file(target_), "old program") << c.name;
    EXPECT_EQ(mode_of(target_), 0751u) << c.name;
    expect_no_leftovers();
  }
}

// The program killed (or the power gone) at any point of an installation
// leaves a complete AppImage: the old one until the rename, then the new.
// What a killed installation leaves beside it (its lock file, its partial
// temporary file) neither blocks nor survives the next installation.
TEST_F(Install, AKillAtAnyStepLeavesACompleteOldOrNewAppImage) {
  const std::string fresh = "#!/bin/sh\n# new\n" + testing::random_bytes(512 * 1024);
  const std::string archive = make_targz({{.path = "Orvantide.AppImage", .content = fresh}});
  struct Case {
    InstallStep step;
    bool is_new;
  };
  const Case cases[] = {
      {InstallStep::Locked, false},  {InstallStep::Writing, false}, {InstallStep::Written, false},
      {InstallStep::Replaced, true}, {InstallStep::Synced, true},
  };
  for (const Case& c : cases) {
    const auto step = static_cast<int>(c.step);
    write_file(target_, "old program", 0751);
    InstallHooks die_there{.reached = [&c](InstallStep reached) {
      if (reached == c.step) ::raise(SIGKILL);
    }};
    EXPECT_EXIT((void)install_appimage(target_, bytes(archive), die_there),
                ::testing::KilledBySignal(SIGKILL), "")
        << step;
    // Compared whole, but not printed whole: the new file is large.
    const std::string now = read_file(target_);
    EXPECT_TRUE(now == (c.is_new ? fresh : "old program"))
        << step << ": " << now.size() << " bytes";
    EXPECT_EQ(mode_of(target_), 0751u) << step;
    if (c.step == InstallStep::Writing) {
      // Killed with part of the new file written beside the target.
      std::vector<std::string> names = list_dir(root_ + "/app");
      auto partial = std::find_if(names.begin(), names.end(), [](const std::string& n) {
        return n.starts_with(".Orvantide.AppImage.new-");
      });
      ASSERT_NE(partial, names.end()) << step;
      EXPECT_LT(read_file(root_ + "/app/" + *partial).size(), fresh.size()) << step;
    }
  }
  auto installed = install_appimage(target_, bytes(archive));
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_TRUE(read_file(target_) == fresh);
  expect_no_leftovers();
}

// Two copies of the program on different data folders may update the same
// AppImage; while one installs, the other is refused and changes nothing.
TEST_F(Install, AnInstallationUnderWayLocksOthersOut) {
  const std::string archive = make_targz({{.path = "x.AppImage", .content = "new program"}});
  {
    // The other copy: any process holding the lock beside the target.
    Fd other(::open(install_lock_path(target_).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(other);
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    auto refused = install_appimage(target_, bytes(archive));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "another copy of the program is installing an update of " + target_);
    EXPECT_EQ(read_file(target_), "old program");
    EXPECT_EQ(list_dir(root_ + "/app"),
              (std::vector<std::string>{".Orvantide.AppImage.update-lock", "Orvantide.AppImage"}));
  }
  // Let go without removing its file, as a killed copy would.
  auto installed = install_appimage(target_, bytes(archive));
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(read_file(target_), "new program");
  expect_no_leftovers();
}

TEST_F(Install, MissingAppImageFailsBeforeAnyChange) {
  std::string archive = make_targz({{.path = "x.AppImage", .content = "new"}});
  std::string missing = root_ + "/app/Gone.AppImage";
  auto installed = install_appimage(missing, bytes(archive));
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().message.find("Gone.AppImage"), std::string::npos);
  expect_no_leftovers();
}

TEST_F(Install, WorkDirectoryOnTheAppImagesFileSystem) {
  struct Case {
    std::vector<std::string> other_device;
    std::string chosen;  // "" when none qualifies
  };
  const Case cases[] = {
      {{}, "/tmp"},
      {{"/tmp"}, "/cache"},
      {{"/tmp", "/cache"}, "/app"},
      {{"/tmp", "/cache", "/app"}, ""},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh folder; the fixture removes the last one.
    TearDown();
    SetUp();
    std::vector<std::string> others;
    for (const std::string& p : c.other_device) others.push_back(root_ + p);
    on_other_device(others);
    auto work = make_work_dir(target_, places_);
    if (c.chosen.empty()) {
      ASSERT_FALSE(work);
      EXPECT_EQ(work.error().message,
                "temp directory is not on the same mount point as the AppImage");
    } else {
      ASSERT_TRUE(work) << work.error().message;
      std::string prefix = root_ + c.chosen + "/" + std::string(kWorkDirPrefix);
      EXPECT_TRUE(work->starts_with(prefix)) << *work;
      EXPECT_EQ(work->size(), prefix.size() + 6);
      EXPECT_EQ(mode_of(*work), 0700u);
      ::rmdir(work->c_str());
    }
    // Places that did not qualify keep no work directory.
    for (const std::string& p : others)
      for (const std::string& name : list_dir(p))
        EXPECT_FALSE(name.starts_with(kWorkDirPrefix)) << p << "/" << name;
  }
}

// The download goes to a private file, not to memory, and nothing of it
// outlives the store.
TEST_F(Install, TheArchiveIsKeptInAPrivateFileThatGoesWithTheStore) {
  const std::string archive = testing::random_bytes(300 * 1024);
  auto store = stage_archive(target_, places_);
  ASSERT_TRUE(store) << store.error().message;
  for (std::size_t at = 0; at < archive.size(); at += 64 * 1024)
    ASSERT_TRUE((*store)->write(bytes(archive.substr(at, 64 * 1024))));
  std::vector<std::string> work = list_dir(root_ + "/tmp");
  ASSERT_EQ(work.size(), 1u);
  const std::string dir = root_ + "/tmp/" + work[0];
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{std::string(kArchiveName)});
  EXPECT_EQ(read_file(dir + "/" + std::string(kArchiveName)), archive);
  auto kept = (*store)->bytes();
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept->data()), kept->size()), archive);
  EXPECT_EQ(read_file(target_), "old program");
  store->reset();
  expect_no_leftovers();
}

TEST_F(Install, WithNoUsableWorkDirectoryNothingIsStaged) {
  on_other_device({root_ + "/tmp", root_ + "/cache", root_ + "/app"});
  auto store = stage_archive(target_, places_);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message, "temp directory is not on the same mount point as the AppImage");
  EXPECT_EQ(read_file(target_), "old program");
  expect_no_leftovers();
}

// A download cut off by a kill leaves its work directory behind; the next
// one removes it, but never one that a running copy is still filling, nor
// anything it did not write itself.
TEST_F(Install, AbandonedDownloadsAreSweptAndLiveOnesKept) {
  const std::string archive(kArchiveName);
  auto work_dir = [&](const std::string& place, const std::string& suffix) {
    std::string dir = root_ + place + "/" + std::string(kWorkDirPrefix) + suffix;
    ::mkdir(dir.c_str(), 0700);
    return dir;
  };
  const std::string killed_tmp = work_dir("/tmp", "killed");
  write_file(killed_tmp + "/" + archive, "half a download", 0600);
  const std::string killed_cache = work_dir("/cache", "killed");
  write_file(killed_cache + "/" + archive, "half another", 0600);
  const std::string live = work_dir("/cache", "live");
  write_file(live + "/" + archive, "being received", 0600);
  Fd holder(::open((live + "/" + archive).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  const std::string old_layout = work_dir("/app", "oldcopy");
  write_file(old_layout + "/current_app.AppImage", "the only good copy", 0755);
  const std::string unrelated = root_ + "/tmp/unrelated";
  write_file(unrelated, "someone else's", 0600);

  auto store = stage_archive(target_, places_);
  ASSERT_TRUE(store) << store.error().message;

  std::vector<std::string> in_tmp = list_dir(root_ + "/tmp");
  EXPECT_EQ(in_tmp.size(), 2u);  // the new work directory and the unrelated file
  EXPECT_FALSE(std::count(in_tmp.begin(), in_tmp.end(), std::string(kWorkDirPrefix) + "killed"));
  EXPECT_EQ(list_dir(root_ + "/cache"),
            std::vector<std::string>{std::string(kWorkDirPrefix) + "live"});
  EXPECT_EQ(read_file(live + "/" + archive), "being received");
  EXPECT_EQ(read_file(old_layout + "/current_app.AppImage"), "the only good copy");
  EXPECT_EQ(read_file(unrelated), "someone else's");

  // The new store's own lock keeps it from a sweep by another copy.
  WorkPlaces tmp_only = places_;
  tmp_only.candidates = {root_ + "/tmp"};
  sweep_abandoned_downloads(tmp_only);
  EXPECT_EQ(list_dir(root_ + "/tmp").size(), 2u);
  store->reset();
  holder.reset();
  sweep_abandoned_downloads(places_);
  EXPECT_EQ(list_dir(root_ + "/tmp"), std::vector<std::string>{"unrelated"});
  EXPECT_EQ(list_dir(root_ + "/cache"), std::vector<std::string>{});
}

TEST(ReleaseArchive, AppImageNames) {
  const std::map<std::string, bool> cases = {
      {"Orvantide.AppImage", true}, {"a/b/c.AppImage", true}, {"x.y.AppImage", true},
      {"x.appimage", false},        {"x.APPIMAGE", false},    {"AppImage", false},
      {".AppImage", false},         {"dir/.AppImage", false}, {"x.AppImage.sig", false},
      {"x.AppImage/", false},       {"xAppImage", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_appimage_name(name), expected) << name;
}

TEST(ReleaseArchive, StopsAtTheFirstAppImageEntry) {
  std::string archive = make_targz({
      {.path = "notes.txt", .content = "notes"},
      {.path = "one.AppImage", .content = "first"},
      {.path = "two.AppImage", .content = testing::random_bytes(1 << 20)},
  });
  // Cut inside the third entry: it is never read, so this is no error.
  std::string cut_after = archive.substr(0, archive.size() / 2);
  for (const std::string& data : {archive, cut_after}) {
    std::string begun, written;
    auto extracted = extract_appimage(
        bytes(data), {.begin = [&](const std::string& path) -> Result<void> {
                        begun = path;
                        return {};
                      },
                      .write = [&](std::span<const std::uint8_t> block) -> Result<void> {
                        written.append(reinterpret_cast<const char*>(block.data()), block.size());
                        return {};
                      }});
    ASSERT_TRUE(extracted) << extracted.error().message;
    EXPECT_EQ(begun, "one.AppImage");
    EXPECT_EQ(written, "first");
  }
}

// In a child of a death test: extracts `archive`, whose AppImage is a hole
// of `hole` bytes and "tail", with too little address space to hold the
// hole, and exits 0 when the zeros and the tail arrived.
[[noreturn]] void extract_under_a_small_address_space(const std::string& archive, la_int64_t hole) {
  // 256 MiB more than the test program has mapped already.
  std::ifstream status("/proc/self/status");
  std::string line;
  rlim_t mapped = 0;
  while (std::getline(status, line))
    if (line.starts_with("VmSize:")) mapped = std::stoull(line.substr(7)) * 1024;
  const rlimit limit{mapped + (256u << 20), mapped + (256u << 20)};
  if (mapped == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  la_int64_t zeros = 0;
  std::string tail;
  auto extracted = extract_appimage(
      bytes(archive),
      {.begin = [](const std::string&) -> Result<void> { return {}; },
       .write = [&](std::span<const std::uint8_t> block) -> Result<void> {
         if (zeros < hole) {
           if (std::any_of(block.begin(), block.end(), [](auto b) { return b != 0; }))
             return Error{"not zeros"};
           zeros += static_cast<la_int64_t>(block.size());
         } else {
           tail.append(reinterpret_cast<const char*>(block.data()), block.size());
         }
         return {};
       }});
  std::_Exit(extracted && zeros == hole && tail == "tail" ? 0 : 1);
}

// A sparse entry's hole is written out as zeros without ever holding the
// hole in memory: here 1 GiB of hole under a 256 MiB address-space limit.
TEST(ReleaseArchive, ASparseHoleIsNotAllocated) {
  const la_int64_t hole = la_int64_t{1} << 30;
  std::string archive;
  {
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open(
        a, &archive, nullptr,
        +[](struct archive*, void* data, const void* block, size_t n) -> la_ssize_t {
          static_cast<std::string*>(data)->append(static_cast<const char*>(block), n);
          return static_cast<la_ssize_t>(n);
        },
        nullptr);
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "Orvantide.AppImage");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0755);
    archive_entry_set_size(entry, hole + 4);
    archive_entry_sparse_add_entry(entry, hole, 4);
    archive_write_header(a, entry);
    // The writer takes the whole file and stores only what is not hole.
    const std::string zeros(1 << 20, '\0');
    for (la_int64_t at = 0; at < hole; at += static_cast<la_int64_t>(zeros.size()))
      archive_write_data(a, zeros.data(), zeros.size());
    archive_write_data(a, "tail", 4);
    archive_entry_free(entry);
    archive_write_close(a);
    archive_write_free(a);
  }
  EXPECT_EXIT(extract_under_a_small_address_space(archive, hole), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvantide::updater
