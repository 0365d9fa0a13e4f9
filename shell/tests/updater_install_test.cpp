#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "temp_root.hpp"
#include "updater/archive.hpp"
#include "updater/install.hpp"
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

// An AppImage at <root>/app/Orvantide.AppImage and three places for the
// work directory, all on the test's file system unless a test says not.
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
  InstallPlaces places_;
};

TEST_F(Install, ReplacesTheAppImageWithTheFirstAppImageEntry) {
  std::string archive = make_targz({
      {.path = "README", .content = "read me"},
      {.path = "dir.AppImage", .type = AE_IFDIR, .mode = 0755},
      {.path = "link.AppImage", .type = AE_IFLNK, .mode = 0777},
      {.path = "bundle/Orvantide_0.2.0_amd64.AppImage", .content = "new program", .mode = 0644},
      {.path = "second.AppImage", .content = "not this one"},
  });
  auto installed = install_appimage(target_, bytes(archive), places_);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(read_file(target_), "new program");
  // The old file's bits, not the entry's: the program must stay executable.
  EXPECT_EQ(mode_of(target_), 0751u);
  expect_no_leftovers();
}

TEST_F(Install, RestoresTheOldAppImageOnEveryFailure) {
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
    auto installed = install_appimage(target_, bytes(c.archive), places_);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_TRUE(installed.error().message.starts_with(c.error))
        << c.name << ": " << installed.error().message;
    EXPECT_EQ(read_file(target_), "old program") << c.name;
    EXPECT_EQ(mode_of(target_), 0751u) << c.name;
    expect_no_leftovers();
  }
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

TEST_F(Install, WithNoUsableWorkDirectoryNothingIsTouched) {
  on_other_device({root_ + "/tmp", root_ + "/cache", root_ + "/app"});
  std::string archive = make_targz({{.path = "x.AppImage", .content = "new"}});
  auto installed = install_appimage(target_, bytes(archive), places_);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message,
            "temp directory is not on the same mount point as the AppImage");
  EXPECT_EQ(read_file(target_), "old program");
  expect_no_leftovers();
}

TEST_F(Install, MissingAppImageFailsBeforeAnyChange) {
  std::string archive = make_targz({{.path = "x.AppImage", .content = "new"}});
  std::string missing = root_ + "/app/Gone.AppImage";
  auto installed = install_appimage(missing, bytes(archive), places_);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().message.find("Gone.AppImage"), std::string::npos);
  expect_no_leftovers();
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

}  // namespace
}  // namespace orvantide::updater
