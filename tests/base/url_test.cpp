// Percent-escaping as Go's net/url writes it.
#include "base/url.h"

#include <gtest/gtest.h>

#include <string>

namespace zururirodo::url {
namespace {

TEST(URLEscape, PathSegments) {
  struct Case {
    std::string in, want;
  };
  // Escaping goes byte by byte: 指 is the three bytes e6 8c 87. A slash is escaped too, so one name
  // stays one segment, and the % of %2F is escaped again, giving %252F.
  const Case cases[] = {
      {"m1", "m1"},
      {"m 1", "m%201"},
      {"指标", "%E6%8C%87%E6%A0%87"},
      {"-_.~$&+:=@", "-_.~$&+:=@"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"%2F", "%252F"},
      {";,", "%3B%2C"},
      {"\"'<>\\^`{|}!*()[]", "%22%27%3C%3E%5C%5E%60%7B%7C%7D%21%2A%28%29%5B%5D"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pathEscape(c.in), c.want) << c.in;
}

TEST(URLEscape, QueryValues) {
  struct Case {
    std::string in, want;
  };
  // A space is written as +, so a real + has to become %2B; & and = are escaped because they
  // separate query parameters.
  const Case cases[] = {
      {"p 1", "p+1"},
      {"销售", "%E9%94%80%E5%94%AE"},
      {"-_.~", "-_.~"},
      {"a+b&c=d", "a%2Bb%26c%3Dd"},
      {"$:@/?#%", "%24%3A%40%2F%3F%23%25"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(queryEscape(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zururirodo::url
