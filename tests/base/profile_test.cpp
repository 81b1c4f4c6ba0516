// The active profile among config.json's profiles.
#include "base/profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zururirodo::profile {
namespace {

TEST(SelectedProfileName, NameThenDefaultMarkThenDefaultNameThenFirst) {
  struct Case {
    std::string name;
    std::vector<Mark> profiles;
    std::string want;
  };
  const Case cases[] = {
      {"  prod ", {{"dev", true}}, "prod"},  // given names need not exist
      {"", {{"b", false}, {"a", false}}, "a"},
      {"", {{"b", false}, {"default", false}, {"a", false}}, "default"},
      {"", {{"b", false}, {"default", false}, {"prod", true}}, "prod"},
      {"", {{"zeta", false}, {"default", false}, {"alpha", false}}, "default"},
      // Several marked: the first in byte order, whatever the input order.
      {"", {{"zeta", true}, {"Beta", true}, {"alpha", true}}, "Beta"},
      {"", {{"alpha", true}, {"zeta", true}}, "alpha"},
      {"", {{"b", true}, {"a", true}, {"default", false}}, "a"},
      {"", {{"测试", false}, {"z", false}}, "z"},
      {"", {}, "default"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selectedProfileName(c.name, c.profiles), c.want) << c.name;
  }
}

}  // namespace
}  // namespace zururirodo::profile
