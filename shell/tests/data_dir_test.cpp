/*
 * Tests data_dir_path, which joins the user data folder and the identifier, and ensure_directory,
 * which creates that folder with its parents, keeps what is already in it and reports a failure as
 * one line naming the path and the system error.
 */
#include "data_dir.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "temp_root.hpp"

namespace orvantide {
namespace {

using DataDir = TempRootTest;

TEST_F(DataDir, PathIsTheIdentifierUnderTheUserDataDir) {
  EXPECT_EQ(data_dir_path("/home/ada/.local/share", "com.orvantide.app"),
            "/home/ada/.local/share/com.orvantide.app");
  // A trailing slash on the base folder must not produce a double slash.
  EXPECT_EQ(data_dir_path("/srv/xdg/", "com.orvantide.app"), "/srv/xdg/com.orvantide.app");
}

TEST_F(DataDir, CreatedWithParentsAndKeptWhenPresent) {
  std::string dir = data_dir_path(root_ + "/no/such/share", "com.orvantide.app");
  Result<void> made = ensure_directory(dir);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_TRUE(g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR));

  // Existing contents (the page's stored state) survive the next start.
  std::ofstream(dir + "/state") << "kept";
  Result<void> again = ensure_directory(dir);
  ASSERT_TRUE(again.has_value()) << again.error().message;
  std::ifstream in(dir + "/state");
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "kept");
}

TEST_F(DataDir, FailureNamesThePathAndTheReason) {
  // The user data dir points below a regular file.
  std::string file = root_ + "/plain-file";
  std::ofstream(file) << "x";
  std::string dir = data_dir_path(file + "/share", "com.orvantide.app");
  // Creating below a regular file fails with ENOTDIR; the message must carry both the path and
  // that error's text.
  Result<void> made = ensure_directory(dir);
  ASSERT_FALSE(made.has_value()) << "expected a failure";
  const std::string& what = made.error().message;
  EXPECT_NE(what.find(dir), std::string::npos) << what;
  EXPECT_NE(what.find(g_strerror(ENOTDIR)), std::string::npos) << what;
  EXPECT_EQ(what.find('\n'), std::string::npos) << "the diagnostic is one line";
}

}  // namespace
}  // namespace orvantide
