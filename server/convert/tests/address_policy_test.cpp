// The address policy: which addresses and hosts a conversion may fetch, and how a URL's host
// is read. The fetch tests show the same decisions on redirects and connections.
#include "orvantide/address_policy.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <clocale>
#include <string>
#include <vector>

using namespace orvantide::convert;

namespace {

TEST(Addresses, OnlyPublicOnesAreFetchable) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"2606:4700::1111", true},
      {"127.0.0.1", false},
      {"127.255.0.9", false},
      {"10.0.0.5", false},
      {"172.16.3.4", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"169.254.169.254", false},
      {"100.64.0.1", false},
      {"0.0.0.0", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"198.18.0.1", false},
      {"::1", false},
      {"::", false},
      {"fe80::1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"ff02::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.1.1.1", false},
      {"::ffff:8.8.8.8", true},
      {"64:ff9b::7f00:1", false},
      {"2002:7f00:1::", false},
      {"2001:db8::1", false},
      // Each IPv4 range at its edges.
      {"0.1.2.3", false},
      {"1.0.0.1", true},
      {"9.255.255.255", true},
      {"10.255.255.255", false},
      {"11.0.0.0", true},
      {"100.63.255.255", true},
      {"100.127.255.255", false},
      {"100.128.0.0", true},
      {"126.255.255.255", true},
      {"127.255.255.255", false},
      {"128.0.0.0", true},
      {"169.253.255.255", true},
      {"169.254.0.0", false},
      {"169.255.0.0", true},
      {"172.15.255.255", true},
      {"172.31.255.255", false},
      {"192.0.0.8", false},
      {"192.0.2.1", false},
      {"192.0.3.1", true},
      {"192.88.99.1", false},
      {"192.88.98.1", true},
      {"192.167.255.255", true},
      {"192.168.255.255", false},
      {"192.169.0.0", true},
      {"198.17.255.255", true},
      {"198.19.255.255", false},
      {"198.20.0.0", true},
      {"198.51.100.7", false},
      {"203.0.113.9", false},
      {"203.0.114.1", true},
      {"223.255.255.255", true},
      {"239.255.255.250", false},
      {"240.0.0.1", false},
      // IPv6: what embeds or tunnels to an IPv4 address is judged by that address.
      {"::ffff:7f00:1", false},
      {"::ffff:c0a8:101", false},
      {"::7f00:1", false},
      {"::8.8.8.8", true},
      {"64:ff9b::808:808", true},
      {"64:ff9b::a00:1", false},
      {"64:ff9b::198.18.0.1", false},
      {"2002:808:808::1", true},
      {"2002:c0a8:101::1", false},
      {"2002:a9fe:a9fe::", false},
      {"2001:0:4136:e378:8000:63bf:3fff:fdd2", false},
      {"fec0::1", false},
      {"100::1", false},
      {"ff0e::1", false},
      {"2001:db8:85a3::8a2e:370:7334", false},
      {"4000::1", false},
      {"1fff::1", false},
      {"2a00:1450:4001::200e", true},
  };
  for (auto [ip, pub] : cases) EXPECT_EQ(is_public_ip(ip), std::optional<bool>(pub)) << ip;
  for (const char* name : {"example.com", "127.1", "2130706433", "[::1]", ""})
    EXPECT_EQ(is_public_ip(name), std::nullopt) << name;

  // The connection check gets socket addresses, not text.
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "198.51.100.7", &v4.sin_addr);
  EXPECT_FALSE(is_public_address(reinterpret_cast<sockaddr*>(&v4)));
  inet_pton(AF_INET, "8.8.4.4", &v4.sin_addr);
  EXPECT_TRUE(is_public_address(reinterpret_cast<sockaddr*>(&v4)));
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::ffff:169.254.169.254", &v6.sin6_addr);
  EXPECT_FALSE(is_public_address(reinterpret_cast<sockaddr*>(&v6)));
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  EXPECT_FALSE(is_public_address(reinterpret_cast<sockaddr*>(&local)));
  EXPECT_FALSE(is_public_address(nullptr));
}

// What is refused before any name is looked up.
TEST(Addresses, HostsKnownPrivateWithoutResolving) {
  struct Case {
    const char* host;
    bool is_private;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.8.9.10", true},
      {"10.0.0.1", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.32.0.1", false},
      {"192.168.1.1", true},
      {"169.254.169.254", true},
      {"100.64.0.1", true},
      {"0.0.0.0", true},
      {"224.0.0.1", true},
      {"255.255.255.255", true},
      {"[::1]", true},
      {"[::]", true},
      {"[fd00::1]", true},
      {"[fe80::1]", true},
      {"[ff02::1]", true},
      {"[::ffff:10.0.0.1]", true},
      {"[2001:db8::1]", true},
      {"localhost", true},
      {"LOCALHOST.", true},
      {"a.localhost", true},
      {"2130706433", true},
      {"0x7f000001", true},
      {"017700000001", true},
      {"8.8.8.8", false},
      {"example.org", false},
      {"1e100.net", false},
      {"93.184.216.34", false},
      {"deadbeef.com", false},
      // Shortened, octal and hex forms, and a trailing dot.
      {"127.1", true},
      {"0x7f.1", true},
      {"0177.0.0.1", true},
      {"0", true},
      {"127.0.0.1.", true},
      {"0xdeadbeef", false},
      {"a.b.localhost.", true},
      {"localhost.example.org", false},
      {"notlocalhost", false},
      // Ranges only one of the former lists had.
      {"198.18.0.1", true},
      {"192.0.2.1", true},
      {"198.51.100.1", true},
      {"203.0.113.1", true},
      {"192.0.0.1", true},
      {"192.88.99.1", true},
      {"[fec0::1]", true},
      {"[100::1]", true},
      {"[64:ff9b::7f00:1]", true},
      {"[2002:7f00:1::]", true},
      {"[2001:0:4136:e378::1]", true},
      {"[fe80::1%eth0]", true},
      {"fe80::1%eth0", true},
      {"[::7f00:1]", true},
      {"[2606:4700::1111]", false},
      {"[::ffff:8.8.8.8]", false},
  };
  for (auto& c : cases) EXPECT_EQ(is_private_host(c.host), c.is_private) << c.host;
}

enum class Verdict { kNotValid, kPrivate, kAllowed };

Verdict judge(const std::string& url, std::string* host = nullptr) {
  auto p = parse_web_address(url);
  if (!p) return Verdict::kNotValid;
  if (host) *host = p->host;
  return is_private_host(p->host) ? Verdict::kPrivate : Verdict::kAllowed;
}

// A URL is judged by the host the fetch would connect to, however it is written.
TEST(Addresses, UrlsAreJudgedByTheHostTheFetchUses) {
  using V = Verdict;
  struct Case {
    const char* url;
    Verdict verdict;
    const char* host;  // as read, when it matters
  } cases[] = {
      {"http://127.0.0.1/", V::kPrivate, "127.0.0.1"},
      {"http://127.1/", V::kPrivate, "127.0.0.1"},
      {"http://0x7f.1/", V::kPrivate, "127.0.0.1"},
      {"http://2130706433/", V::kPrivate, "127.0.0.1"},
      {"http://0177.0.0.1/", V::kPrivate, "127.0.0.1"},
      {"http://017700000001/", V::kPrivate, "127.0.0.1"},
      {"http://0x7f000001:8080/", V::kPrivate, "127.0.0.1"},
      {"http://0/", V::kPrivate, "0.0.0.0"},
      {"http://%31%32%37.0.0.1/", V::kPrivate, "127.0.0.1"},
      {"http://127.0.0.1./", V::kPrivate, nullptr},
      {"http://LocalHost/", V::kPrivate, "localhost"},
      {"http://localhost./", V::kPrivate, nullptr},
      {"http://a.b.localhost:8787/", V::kPrivate, "a.b.localhost"},
      {"http://[::1]:8080/", V::kPrivate, "::1"},
      {"http://[::ffff:127.0.0.1]/", V::kPrivate, nullptr},
      {"http://[0:0:0:0:0:ffff:7f00:1]/", V::kPrivate, nullptr},
      {"http://[64:ff9b::127.0.0.1]/", V::kPrivate, "64:ff9b::7f00:1"},
      {"http://[2002:c0a8:101::1]/", V::kPrivate, nullptr},
      {"http://[2001:0:4136:e378:8000:63bf:3fff:fdd2]/", V::kPrivate, nullptr},
      {"http://[fe80::1%25eth0]/", V::kPrivate, "fe80::1"},
      {"http://[2001:db8::1]/", V::kPrivate, nullptr},
      {"http://[fec0::1]/", V::kPrivate, nullptr},
      {"http://100.64.0.1/", V::kPrivate, nullptr},
      {"http://198.18.0.1/", V::kPrivate, nullptr},
      {"http://192.0.2.1/", V::kPrivate, nullptr},
      {"http://255.255.255.255/", V::kPrivate, nullptr},
      {"http://224.0.0.251/", V::kPrivate, nullptr},
      {"https://169.254.169.254/latest/meta-data/", V::kPrivate, nullptr},
      // Everything before the last "@" of the authority is a user name, never the host.
      {"http://example.com@127.0.0.1/", V::kNotValid, nullptr},
      {"http://user:pw@example.org/", V::kNotValid, nullptr},
      {"http://@example.org/", V::kNotValid, nullptr},
      {"http://:pw@example.org/", V::kNotValid, nullptr},
      {"http://example.org\\@127.0.0.1/", V::kNotValid, nullptr},
      // An "@" after the authority is not a user name.
      {"http://example.org#@127.0.0.1/", V::kAllowed, "example.org"},
      {"http://example.org?@127.0.0.1/", V::kAllowed, "example.org"},
      {"http://example.org/@127.0.0.1/", V::kAllowed, "example.org"},
      {"http://93.184.216.34/", V::kAllowed, nullptr},
      {"http://[::ffff:8.8.8.8]/", V::kAllowed, nullptr},
      {"http://[64:ff9b::8.8.8.8]/", V::kAllowed, nullptr},
      {"http://0xdeadbeef/", V::kAllowed, "222.173.190.239"},
      {"http://1e100.net/", V::kAllowed, nullptr},
      {"http://localhost.example.org/", V::kAllowed, nullptr},
      {"http://xn--bcher-kva.example/", V::kAllowed, "xn--bcher-kva.example"},
      {"HTTP://Example.ORG./x", V::kAllowed, "example.org."},
      // Not an address with a host.
      {"http:/example.org", V::kNotValid, nullptr},
      {"http:///example.org", V::kNotValid, nullptr},
      {"http:example.org", V::kNotValid, nullptr},
      {"http:\\\\example.org", V::kNotValid, nullptr},
      {"//example.org/a.pdf", V::kNotValid, nullptr},
      {"example.org/a.pdf", V::kNotValid, nullptr},
      {"http://", V::kNotValid, nullptr},
      {"http://exa mple.org/", V::kNotValid, nullptr},
      {"http://a!b.example/", V::kNotValid, nullptr},
  };
  for (auto& c : cases) {
    std::string host;
    EXPECT_EQ(judge(c.url, &host), c.verdict) << c.url;
    if (c.host) EXPECT_EQ(host, c.host) << c.url;
  }
  // The fetcher accepts credentials, and judges the host that follows them.
  const std::vector<std::pair<const char*, const char*>> with_credentials = {
      {"http://example.com@127.0.0.1/", "127.0.0.1"},
      {"http://user:pw@example.org/", "example.org"},
      {"http://user:p%40ss@0x7f.1:8080/", "127.0.0.1"},
      {"http://a@b@localhost/", nullptr},  // which "@" ends the name is left unguessed
  };
  for (auto [url, host] : with_credentials) {
    std::optional<std::string> read;
    if (auto p = parse_web_address(url, Credentials::kAccept)) read = p->host;
    EXPECT_EQ(read, host ? std::optional<std::string>(host) : std::nullopt) << url;
  }
}

// An international name is judged in the ASCII form the fetch resolves. Where the locale cannot
// convert it, the fetch cannot connect to it either, and it is not valid.
TEST(Addresses, InternationalNamesAreJudgedInTheirAsciiForm) {
  const char* disguised[] = {"http://ⓛⓞⓒⓐⓛⓗⓞⓢⓣ/", "http://ＬＯＣＡＬＨＯＳＴ/",
                             "http://a.ⓛⓞⓒⓐⓛⓗⓞⓢⓣ/", "http://１２７.０.０.１/",
                             "http://127。0。0。1/"};
  for (const char* url : disguised) EXPECT_EQ(judge(url), Verdict::kNotValid) << url;
  EXPECT_EQ(judge("http://bücher.example/"), Verdict::kNotValid);

  std::string before = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no UTF-8 locale";
  const std::vector<std::pair<const char*, const char*>> mapped = {
      {"http://ⓛⓞⓒⓐⓛⓗⓞⓢⓣ/", "localhost"},     {"http://ＬＯＣＡＬＨＯＳＴ/", "localhost"},
      {"http://a.ⓛⓞⓒⓐⓛⓗⓞⓢⓣ/", "a.localhost"}, {"http://１２７.０.０.１/", "127.0.0.1"},
      {"http://127。0。0。1/", "127.0.0.1"},
  };
  for (auto [url, ascii] : mapped) {
    std::string host;
    EXPECT_EQ(judge(url, &host), Verdict::kPrivate) << url;
    EXPECT_EQ(host, ascii) << url;
  }
  std::string host;
  EXPECT_EQ(judge("http://Bücher.example/", &host), Verdict::kAllowed);
  EXPECT_EQ(host, "xn--bcher-kva.example");
  std::setlocale(LC_ALL, before.c_str());
}

// The service reads an address of its own storage from disk instead of fetching it; this
// computer answers to any of its private names, so those all count as the same host.
TEST(Addresses, SameServiceIsTheSameHostAndPort) {
  struct Case {
    const char* url;
    const char* own;
    bool same;
  } cases[] = {
      {"http://127.0.0.1:8787/storage/k", "http://127.0.0.1:8787", true},
      {"http://localhost:8787/storage/k", "http://127.0.0.1:8787", true},
      {"http://[::1]:8787/", "http://localhost:8787", true},
      {"http://192.168.1.5:8787/", "http://127.0.0.1:8787", true},
      {"http://2130706433:8787/", "http://127.0.0.1:8787", true},
      {"http://Example.ORG/a", "http://example.org", true},
      {"http://example.org:80/a", "http://example.org", true},
      {"https://example.org/a", "https://example.org", true},  // both on 443
      {"http://example.org:443/a", "https://example.org", true},
      {"http://127.0.0.1:8788/", "http://127.0.0.1:8787", false},
      {"http://127.0.0.1/", "http://127.0.0.1:8787", false},
      {"https://example.org/", "http://example.org", false},  // 443 is not 80
      {"http://example.com/", "http://example.org", false},
      {"http://www.example.org/", "http://example.org", false},
      {"http://127.0.0.1/", "http://example.org", false},
      {"http://example.org:8787/", "http://127.0.0.1:8787", false},
      {"http://93.184.216.34:8787/", "http://127.0.0.1:8787", false},
  };
  for (auto& c : cases) {
    auto a = parse_web_address(c.url), own = parse_web_address(c.own);
    ASSERT_TRUE(a && own) << c.url << " " << c.own;
    EXPECT_EQ(names_same_service(*a, *own), c.same) << c.url << " against " << c.own;
  }
}

TEST(Addresses, UrlParts) {
  auto p = parse_web_address("HTTPS://Example.org:8443/a/b.pdf?x=1#frag");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scheme, "https");
  EXPECT_EQ(p->host, "example.org");
  EXPECT_EQ(p->port, 8443);
  EXPECT_EQ(p->path, "/a/b.pdf");
  EXPECT_EQ(p->query, "x=1");
  EXPECT_EQ(p->origin(), "https://example.org:8443");
  auto v6 = parse_web_address("http://[::1]:80");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->path, "/");
  EXPECT_EQ(v6->origin(), "http://[::1]:80");
  EXPECT_EQ(parse_web_address("https://example.org")->port, 443);
  EXPECT_EQ(parse_web_address("http://example.org:/")->port, 80);
  // The path as sent: the service decides on "/storage/" by what the user wrote.
  EXPECT_EQ(parse_web_address("http://h/storage/a/../../x%2F?q")->path, "/storage/a/../../x%2F");
  // Other schemes are read, so that a refusal can name them.
  EXPECT_EQ(parse_web_address("ftp://example.org/a.pdf")->scheme, "ftp");
  for (const char* bad :
       {"example.org", "http://", "http://a@b/", "http://h:99999/", "http://h:x/", "http://[::1/",
        "http://h:+80/", "http://h:80:80/", "http://[::1]x/", "file:///etc/passwd"})
    EXPECT_FALSE(parse_web_address(bad)) << bad;
  EXPECT_FALSE(parse_web_address(std::string("http://example.org\0.127.0.0.1/", 30)));
}

}  // namespace
