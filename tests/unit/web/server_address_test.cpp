#include "web/server_address.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

TEST(ServerAddress, OnlyOurOwnNamesAndPort) {
  const std::pair<std::string_view, bool> cases[] = {
      {"127.0.0.1:49333", true},   {"127.0.0.1", true},         {"localhost:49333", true},
      {"localhost", true},         {"LocalHost:49333", true},   {"evil.example:49333", false},
      {"evil.example", false},     {"127.0.0.1:80", false},     {"127.0.0.1:49333:49333", false},
      {"localhost.:49333", false}, {"127.0.0.2:49333", false},  {"[::1]:49333", false},
      {"", false},                 {"127.0.0.1:049333", false}, {"localhost:", false},
      {"x.localhost:49333", false},
  };
  for (const auto& [host, ours] : cases) EXPECT_EQ(names_this_server(host), ours) << host;
}

}  // namespace
}  // namespace velmar
