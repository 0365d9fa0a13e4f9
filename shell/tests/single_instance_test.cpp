#include "single_instance.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvantide {
namespace {

TEST(ApplicationId, OneIdPerDataDirectoryAlwaysValid) {
  const std::string base =
      application_id("com.orvantide.app", "/home/ada/.local/share/com.orvantide.app");
  EXPECT_EQ(base, application_id("com.orvantide.app", "/home/ada/.local/share/com.orvantide.app"));
  EXPECT_EQ(base.rfind("com.orvantide.app.", 0), 0U) << base;

  // Paths a user may really have: spaces, non-ASCII, digits first, a bare root.
  EXPECT_TRUE(g_application_id_is_valid(base.c_str())) << base;
  for (const char* dir :
       {"/home/ada/.local/share/com.orvantide.app/", "/srv/xdg 2/com.orvantide.app",
        "/home/zoë/données/com.orvantide.app", "/0/com.orvantide.app", "/", ""}) {
    std::string id = application_id("com.orvantide.app", dir);
    EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << dir << " -> " << id;
    EXPECT_LE(id.size(), 255U);
    EXPECT_NE(id, base) << dir;
  }
}

}  // namespace
}  // namespace orvantide
