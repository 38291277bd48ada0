#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "wire/proxy.h"

namespace zemvo {
namespace {

struct SettingRow {
  const char* text;
  bool valid;
  ProxyAccess::Mode mode;
  const char* server;  // proxyServer
  const char* user;
  const char* password;
};

void PrintTo(const SettingRow& row, std::ostream* os) { *os << '"' << row.text << '"'; }

class ProxySettingTable : public ::testing::TestWithParam<SettingRow> {};

TEST_P(ProxySettingTable, ReadsAsTheTableSays) {
  const SettingRow& row = GetParam();
  const std::optional<ProxyAccess> access = parseProxySetting(row.text);
  ASSERT_EQ(access.has_value(), row.valid);
  if (!access) return;
  EXPECT_EQ(access->mode, row.mode);
  EXPECT_EQ(proxyServer(*access), row.server);
  EXPECT_EQ(access->user, row.user);
  EXPECT_EQ(access->password, row.password);
}

constexpr auto kDirect = ProxyAccess::Mode::direct;
constexpr auto kSystem = ProxyAccess::Mode::system;
constexpr auto kGiven = ProxyAccess::Mode::given;

INSTANTIATE_TEST_SUITE_P(
    Rows, ProxySettingTable,
    ::testing::Values(
        SettingRow{"system", true, kSystem, "", "", ""},
        SettingRow{"DIRECT", true, kDirect, "", "", ""},
        SettingRow{"http://proxy.example:3128", true, kGiven, "proxy.example:3128", "", ""},
        SettingRow{"HTTP://proxy.example/", true, kGiven, "proxy.example:80", "", ""},
        SettingRow{"http://10.0.0.1:8080", true, kGiven, "10.0.0.1:8080", "", ""},
        SettingRow{"http://[::1]:3128", true, kGiven, "[::1]:3128", "", ""},
        SettingRow{"http://[fe80::1]", true, kGiven, "[fe80::1]:80", "", ""},
        // The password keeps its colons and at-signs when they are escaped; the last '@'
        // ends the user information.
        SettingRow{"http://me:p%40ss%3Aw@proxy:1", true, kGiven, "proxy:1", "me", "p@ss:w"},
        SettingRow{"http://me:a:b@proxy:1", true, kGiven, "proxy:1", "me", "a:b"},
        SettingRow{"http://me@proxy:1", true, kGiven, "proxy:1", "me", ""},
        SettingRow{"", false, kDirect, "", "", ""},
        SettingRow{"systems", false, kDirect, "", "", ""},
        SettingRow{"proxy.example:3128", false, kDirect, "", "", ""},
        SettingRow{"https://proxy.example:3128", false, kDirect, "", "", ""},
        SettingRow{"socks5://proxy.example:1080", false, kDirect, "", "", ""},
        SettingRow{"http://", false, kDirect, "", "", ""},
        SettingRow{"http://me:pw@", false, kDirect, "", "", ""},
        SettingRow{"http://proxy:0", false, kDirect, "", "", ""},
        SettingRow{"http://proxy:65536", false, kDirect, "", "", ""},
        SettingRow{"http://proxy:", false, kDirect, "", "", ""},
        SettingRow{"http://proxy:80x", false, kDirect, "", "", ""},
        SettingRow{"http://proxy/path", false, kDirect, "", "", ""},
        SettingRow{"http://pro xy:80", false, kDirect, "", "", ""},
        SettingRow{"http://[::1:80", false, kDirect, "", "", ""},
        SettingRow{"http://[zz::1]:80", false, kDirect, "", "", ""},
        SettingRow{"http://:pw@proxy:80", false, kDirect, "", "", ""},
        SettingRow{"http://me:p%4@proxy:80", false, kDirect, "", "", ""},
        SettingRow{"http://me:p%0Aw@proxy:80", false, kDirect, "", "", ""}));

TEST(ProxySetting, ShownWithoutItsPasswordAndBounded) {
  EXPECT_EQ(proxySettingText(*parseProxySetting("http://me:secret@proxy:3128")),
            "http://me:***@proxy:3128");
  EXPECT_EQ(proxySettingText(*parseProxySetting("http://proxy")), "http://proxy:80");
  EXPECT_EQ(proxySettingText(*parseProxySetting("System")), "system");
  EXPECT_FALSE(parseProxySetting("http://" + std::string(3000, 'a') + ":80"));
}

TEST(ProxyList, NamesTheServerForTheScheme) {
  EXPECT_EQ(proxyListServer("http=a:1", "http"), "a:1");
  EXPECT_EQ(proxyListServer("http=a:1", "https"), "");
  EXPECT_EQ(proxyListServer("http=", "http"), "");
  EXPECT_EQ(proxyListServer("https=b:2;http=a:1", "https"), "b:2");
  EXPECT_EQ(proxyListServer("c:3 http=a:1", "https"), "c:3");
  EXPECT_EQ(proxyListServer("", "http"), "");
}

}  // namespace
}  // namespace zemvo
