/*
 * Checks that local_paths_from_uri_list turns a dropped URI list into decoded local paths, keeping
 * only file URIs for this machine and skipping comment lines, blank lines and everything else,
 * whether lines end in CRLF, a bare LF or nothing.
 */
#include "file_drop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvantide {
namespace {

TEST(FileDrop, LocalPathsFromAUriList) {
  // A file URI that names this machine's own host name counts as local, just as localhost does, so
  // this case is built at run time.
  std::string here = std::string("file://") + g_get_host_name() + "/srv/here.pdf";
  struct Case {
    std::string list;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"file:///home/ada/paper.pdf\r\n", {"/home/ada/paper.pdf"}},
      {"file:///a.pdf\r\nfile:///b%20c.pdf\r\n", {"/a.pdf", "/b c.pdf"}},
      {"file:///tmp/%C3%A9t%C3%A9.pdf", {"/tmp/\xc3\xa9t\xc3\xa9.pdf"}},  // last line without CRLF
      {"# a comment\r\nfile:///x.txt\n", {"/x.txt"}},
      {"file://localhost/y.txt\r\n", {"/y.txt"}},
      {here + "\r\n", {"/srv/here.pdf"}},
      // Not local files: remote hosts, web links, junk.
      {"file://elsewhere.example/z.txt\r\nhttps://example.org/a.pdf\r\nnot a uri\r\n", {}},
      {"\r\n\r\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(local_paths_from_uri_list(c.list), c.paths) << c.list;
}

}  // namespace
}  // namespace orvantide
