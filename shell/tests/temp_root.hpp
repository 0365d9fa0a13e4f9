// A test fixture with a fresh folder of its own, removed with everything in it afterwards.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace orvantide {

class TempRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_autofree gchar* dir = g_dir_make_tmp("orvantide-test-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    root_ = dir;
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(root_, error);
    ASSERT_FALSE(error) << error.message();
  }
  std::string root_;
};

}  // namespace orvantide
