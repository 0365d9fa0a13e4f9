/*
 * Tests how downloads get their final names and places: download_file_name sanitises a suggested
 * name and numbers copies, is_own_download accepts only the interface's own origin, and a download
 * is staged in a private hidden folder, placed under the first free name in the download folder
 * and then discarded; each placement test runs once per PlaceMode.
 */
#include "downloads.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_root.hpp"

namespace orvantide {
namespace {

TEST(DownloadName, SanitisedAndNumbered) {
  struct Case {
    std::string suggested;
    unsigned copy;
    std::string name;
  };
  // copy 0 leaves the name as is; any other copy inserts " (n)" before the last extension only, so
  // archive.tar.gz becomes archive.tar (1).gz.
  const Case cases[] = {
      {"notes-export.txt", 0, "notes-export.txt"},
      {"notes-export.txt", 1, "notes-export (1).txt"},
      {"notes-export.txt", 12, "notes-export (12).txt"},
      {"README", 2, "README (2)"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      // A dotted title is not an extension.
      {"v1.0 release notes for everyone", 1, "v1.0 release notes for everyone (1)"},
      // Never a path: separators and control characters become "_".
      {"../../etc/passwd", 0, "_.._etc_passwd"},
      {"a\\b.txt", 0, "a_b.txt"},
      {"/tmp/x.txt", 1, "_tmp_x (1).txt"},
      {"line\nbreak\t.txt", 0, "line_break_.txt"},
      {std::string("nul\0byte.txt", 12), 0, "nul_byte.txt"},
      // Never hidden, never "." or "..", never empty.
      {".bashrc", 0, "bashrc"},
      {".hidden.txt", 1, "hidden (1).txt"},
      {" . .x", 0, "x"},
      {"x. ", 0, "x"},
      {"..", 0, "download"},
      {"", 0, "download"},
      {"   ", 1, "download (1)"},
      // Text stays text.
      {"caf\xe9.txt", 0, "caf\xef\xbf\xbd.txt"},
      {"\xc3\xbc"
       "ber.txt",
       1,
       "\xc3\xbc"
       "ber (1).txt"},
  };
  // Worked through, "../../etc/passwd" has its slashes turned into "_" and its leading dots
  // dropped, leaving "_.._etc_passwd"; a name left empty, as ".." or only spaces, becomes
  // "download" before any number is added.
  for (const Case& c : cases)
    EXPECT_EQ(download_file_name(c.suggested, c.copy), c.name) << c.suggested;
}

TEST(DownloadName, LongNamesFitTheFileSystemAndKeepTheExtension) {
  // Each e_acute is two bytes, so 200 of them make 400 bytes and a cut must fall between those
  // pairs for the result to stay valid UTF-8.
  std::string e_acute = "\xc3\xa9";
  std::string multibyte;
  for (int i = 0; i < 200; ++i) multibyte += e_acute;
  struct Case {
    std::string suggested;
    unsigned copy;
    std::string ending;
  };
  const Case cases[] = {
      {std::string(300, 'a') + ".txt", 0, "a.txt"},
      {std::string(300, 'a') + ".txt", 999, "a (999).txt"},
      {multibyte + ".txt", 3, e_acute + " (3).txt"},  // cut between characters
  };
  for (const Case& c : cases) {
    std::string name = download_file_name(c.suggested, c.copy);
    // Names are cut to at most 255 bytes but by no more than needed, within five bytes of the
    // limit, while the extension and copy suffix stay at the end.
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_GE(name.size(), 250u) << name;
    EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) << name;
    ASSERT_GE(name.size(), c.ending.size());
    EXPECT_EQ(name.substr(name.size() - c.ending.size()), c.ending);
  }
}

TEST(DownloadOrigin, OnlyTheInterfacesOwnFiles) {
  constexpr std::string_view kOrigin = "orvantide://localhost";
  struct Case {
    const char* uri;
    bool own;
  };
  // Our origin must match as a whole host: localhost followed by more letters or by another domain
  // is a different origin, and file and https addresses are never our own.
  const Case cases[] = {
      {"blob:orvantide://localhost/6a1f0c2e-1b1b-4c1e-9d57-0d2b7c9d1a10", true},
      {"orvantide://localhost/robots.txt", true},
      // Blobs of other origins, including look-alikes of ours.
      {"blob:https://example.org/6a1f", false},
      {"blob:orvantide://localhost.example.org/6a1f", false},
      {"blob:orvantide://localhostx/6a1f", false},
      {"blob:null/6a1f", false},
      {"orvantide://elsewhere/x.txt", false},
      // Whose page made a data: URL cannot be told.
      {"data:text/plain,hello", false},
      {"https://example.org/file.txt", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_own_download(c.uri, kOrigin), c.own) << c.uri;
}

// downloads_ is a path under the temporary root that need not exist yet; staging creates it.
class DownloadFiles : public TempRootTest {
 protected:
  void SetUp() override {
    TempRootTest::SetUp();
    downloads_ = root_ + "/Downloads";
  }

  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Sorted names in `dir`, hidden ones included.
  static std::vector<std::string> list(const std::string& dir) {
    std::vector<std::string> names;
    if (g_autoptr(GDir) d = g_dir_open(dir.c_str(), 0, nullptr)) {
      while (const gchar* n = g_dir_read_name(d)) names.emplace_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Stages a download and writes its bytes as WebKit would.
  Staging staged(std::string_view suggested, const std::string& bytes) {
    // On failure the test is marked failed and an empty Staging is returned for the caller to go
    // on with.
    Result<Staging> s = stage_download(downloads_, suggested);
    if (!s) {
      ADD_FAILURE() << s.error().message;
      return {};
    }
    write(s->file, bytes);
    return *s;
  }

  std::string downloads_;
};

// Each placement test runs under both modes and must give the same results.
constexpr PlaceMode kModes[] = {PlaceMode::RenameNoReplace, PlaceMode::ClaimThenRename};

TEST_F(DownloadFiles, StagingIsAPrivateFolderInsideTheDownloadFolder) {
  // The download folder is made on first use, with its parents.
  downloads_ = root_ + "/home/ada/Downloads";
  Staging s = staged("notes-export.txt", "x");
  EXPECT_TRUE(g_file_test(downloads_.c_str(), G_FILE_TEST_IS_DIR));
  // The staging folder sits directly in the download folder but starts with a dot, which sanitised
  // names never do, so it cannot clash with a placed file.
  EXPECT_EQ(s.dir, downloads_);
  g_autofree char* parent = g_path_get_dirname(s.folder.c_str());
  EXPECT_EQ(std::string(parent), downloads_);
  g_autofree char* base = g_path_get_basename(s.folder.c_str());
  EXPECT_EQ(base[0], '.') << "hidden, so no download name can meet it";
  struct stat st {};
  ASSERT_EQ(stat(s.folder.c_str(), &st), 0);
  // Permission bits 0700: only the user can reach the download while it is staged.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(s.file, s.folder + "/notes-export.txt");
}

TEST_F(DownloadFiles, PlacedUnderTheFirstFreeNameWithoutTouchingOtherFiles) {
  for (PlaceMode mode : kModes) {
    SCOPED_TRACE(mode == PlaceMode::RenameNoReplace ? "rename" : "claim");
    // The folder is removed and made again so the second mode starts from the same state as the
    // first.
    ASSERT_EQ(std::system(("rm -rf '" + downloads_ + "'").c_str()), 0);
    ASSERT_EQ(g_mkdir_with_parents(downloads_.c_str(), 0755), 0);
    // Taken names: files, a folder and a dangling link.
    write(downloads_ + "/notes-export.txt", "old");
    write(downloads_ + "/notes-export (1).txt", "older");
    ASSERT_EQ(g_mkdir((downloads_ + "/notes-export (2).txt").c_str(), 0755), 0);
    // A name counts as taken whatever holds it, a folder or a link to nothing included, so the
    // first free number here is 4.
    ASSERT_EQ(symlink((root_ + "/nowhere").c_str(), (downloads_ + "/notes-export (3).txt").c_str()),
              0);

    Staging s = staged("notes-export.txt", "Title,Body\n");
    Result<Placed> placed = place_download(s, mode);
    discard_staging(s);
    ASSERT_TRUE(placed.has_value()) << placed.error().message;
    EXPECT_EQ(placed->name, "notes-export (4).txt");
    EXPECT_EQ(placed->path, downloads_ + "/notes-export (4).txt");
    EXPECT_EQ(read(placed->path), "Title,Body\n");

    EXPECT_EQ(read(downloads_ + "/notes-export.txt"), "old");
    EXPECT_EQ(read(downloads_ + "/notes-export (1).txt"), "older");
    // Had placement followed the dangling link at copy 3, the link's target would now exist.
    EXPECT_FALSE(g_file_test((root_ + "/nowhere").c_str(), G_FILE_TEST_EXISTS))
        << "the link was followed";
    EXPECT_EQ(list(downloads_),
              (std::vector<std::string>{"notes-export (1).txt", "notes-export (2).txt",
                                        "notes-export (3).txt", "notes-export (4).txt",
                                        "notes-export.txt"}));
  }
}

TEST_F(DownloadFiles, DownloadsOfOneNameRunningTogetherKeepEveryFile) {
  for (PlaceMode mode : kModes) {
    SCOPED_TRACE(mode == PlaceMode::RenameNoReplace ? "rename" : "claim");
    ASSERT_EQ(std::system(("rm -rf '" + downloads_ + "'").c_str()), 0);
    // All three are under way before the first one ends, so all three
    // saw "x.txt" free when they started.
    Staging a = staged("x.txt", "first");
    Staging b = staged("x.txt", "second");
    Staging c = staged("x.txt", "third");
    std::vector<std::string> names;
    // Placed in the order b, a, c: names go by placement, not by staging, so b, placed first, gets
    // x.txt.
    for (Staging* s : {&b, &a, &c}) {
      Result<Placed> placed = place_download(*s, mode);
      discard_staging(*s);
      ASSERT_TRUE(placed.has_value()) << placed.error().message;
      names.push_back(placed->name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"x.txt", "x (1).txt", "x (2).txt"}));
    EXPECT_EQ(read(downloads_ + "/x.txt"), "second");
    EXPECT_EQ(read(downloads_ + "/x (1).txt"), "first");
    EXPECT_EQ(read(downloads_ + "/x (2).txt"), "third");
    EXPECT_EQ(list(downloads_), (std::vector<std::string>{"x (1).txt", "x (2).txt", "x.txt"}));
  }
}

TEST_F(DownloadFiles, DiscardingLeavesNoPartialFiles) {
  Staging s = staged("big.txt", "half of it");
  // A partial file with .wkdownload appended must be removed along with the staged file and its
  // folder.
  write(s.file + ".wkdownload", "partial");
  discard_staging(s);
  EXPECT_EQ(list(downloads_), std::vector<std::string>{});
  discard_staging(s);  // again, as failure and end both clean up
  EXPECT_EQ(list(downloads_), std::vector<std::string>{});
}

TEST_F(DownloadFiles, FailuresNameTheFolderAndTheReason) {
  // The download folder would be below a regular file.
  write(root_ + "/plain-file", "x");
  std::string blocked = root_ + "/plain-file/Downloads";
  Result<Staging> s = stage_download(blocked, "x.txt");
  // On an unexpected success the message prints the folder that was made.
  ASSERT_FALSE(s.has_value()) << s->folder;
  const std::string& error = s.error().message;
  EXPECT_NE(error.find(blocked), std::string::npos) << error;
  EXPECT_NE(error.find(g_strerror(ENOTDIR)), std::string::npos) << error;
  Staging never_made;
  never_made.dir = blocked;
  never_made.suggested = "x.txt";
  discard_staging(never_made);  // nothing to do, and harmless

  // The finished file is gone (removed behind our back).
  for (PlaceMode mode : kModes) {
    Staging gone = staged("y.txt", "y");
    g_unlink(gone.file.c_str());
    // Placing a staged file that no longer exists must fail with ENOENT and the file's name in the
    // message.
    Result<Placed> placed = place_download(gone, mode);
    discard_staging(gone);
    ASSERT_FALSE(placed.has_value()) << placed->path;
    const std::string& message = placed.error().message;
    EXPECT_NE(message.find("y.txt"), std::string::npos) << message;
    EXPECT_NE(message.find(g_strerror(ENOENT)), std::string::npos) << message;
    EXPECT_EQ(list(downloads_), std::vector<std::string>{}) << "no placeholder is left behind";
  }
}

}  // namespace
}  // namespace orvantide
