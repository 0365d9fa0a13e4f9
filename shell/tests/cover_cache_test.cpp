#include "cover_cache.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>

namespace orvantide {
namespace {

TEST(CoverFile, OneFilePerWebAddressUnderTheCacheFolder) {
  const std::string dir = "/home/ada/.cache/com.orvantide.app/covers";
  auto a = cover_file(dir, "https://media.example/a.png");
  auto b = cover_file(dir, "http://media.example/a.png?size=2");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->rfind(dir + "/", 0), 0U) << *a;
  EXPECT_EQ(a->find('/', dir.size() + 1), std::string::npos) << *a;
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a, cover_file(dir, "https://media.example/a.png"));

  // Nothing the shell should read or fetch by itself.
  for (const char* url : {"", "file:///etc/passwd", "orvantide://localhost/a.png",
                          "data:image/png;base64,AA", "ftp://media.example/a.png", "/a.png"})
    EXPECT_FALSE(cover_file(dir, url).has_value()) << url;
}

TEST(CoverCache, ACachedCoverIsAnsweredAtOnceAsAFileUri) {
  g_autofree gchar* dir = g_dir_make_tmp("covers-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string url = "http://127.0.0.1:9/never-fetched.png";
  std::string path = *cover_file(dir, url);
  ASSERT_TRUE(g_file_set_contents(path.c_str(), "png", -1, nullptr));

  std::string got;
  CoverCache(dir).fetch(url, [&](const std::string& uri) { got = uri; });
  g_autofree gchar* expected = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  EXPECT_EQ(got, expected);

  g_remove(path.c_str());
  g_rmdir(dir);
}

}  // namespace
}  // namespace orvantide
