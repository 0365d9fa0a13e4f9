#include "data_dir.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace orvantide {
namespace {

class DataDir : public ::testing::Test {
protected:
    void SetUp() override {
        gchar* dir = g_dir_make_tmp("orvantide-data-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        root_ = dir;
        g_free(dir);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string root_;
};

TEST_F(DataDir, PathIsTheIdentifierUnderTheUserDataDir) {
    EXPECT_EQ(data_dir_path("/home/ada/.local/share", "com.orvantide.app"), "/home/ada/.local/share/com.orvantide.app");
    EXPECT_EQ(data_dir_path("/srv/xdg/", "com.orvantide.app"), "/srv/xdg/com.orvantide.app");
}

TEST_F(DataDir, CreatedWithParentsAndKeptWhenPresent) {
    std::string dir = data_dir_path(root_ + "/no/such/share", "com.orvantide.app");
    ASSERT_NO_THROW(ensure_directory(dir));
    EXPECT_TRUE(g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR));

    // Existing contents (the page's stored state) survive the next start.
    std::ofstream(dir + "/state") << "kept";
    ASSERT_NO_THROW(ensure_directory(dir));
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
    try {
        ensure_directory(dir);
        FAIL() << "expected StartError";
    } catch (const StartError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find(dir), std::string::npos) << what;
        EXPECT_NE(what.find(g_strerror(ENOTDIR)), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << "the diagnostic is one line";
    }
}

}  // namespace
}  // namespace orvantide
