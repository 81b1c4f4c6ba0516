// Random and damaged inputs: the readers must answer every one with a value
// or an error, never crash, throw or hang, and agree with each other.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jsonx/jsonx.h"

namespace zururirodo::jsonx {
namespace {

const std::vector<std::string> kSeeds = {
    R"j({"code":0,"data":{"list":[{"id":"m_1","name":"销售额","value":1734163200000,"rate":0.125},{"id":"m_2","name":"订单量\n(日)","value":-3,"tags":[]}],"total":2},"success":true})j",
    R"j([1,-0.5,1e21,1E-7,12345678901234567890,-9223372036854775808,true,false,null,"\u4e2d\ud83d\ude00\"\\\/\b\f\n\r\t"])j",
    R"({"a":{"b":{"c":{"d":[[[{"e":"<>&\u2028"}]]]}}},"":{},"x":[]})",
    "{\"id\":\"1\",\"ok\":true,\"body\":\"{\\\"a\\\":1}\"}\n{\"id\":\"2\",\"ok\":false,\"error\":\"boom\"}\n",
    R"("plain text")",
    "  42  ",
    "{\"k\xff\":\"\xe4\xb8\xad\xe4\"}",
};

const std::string kAlphabet = "{}[]\":,\\-+.0123456789eEtrufalsn \n\tu\xe4\xb8\xad\xff";

class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : rng_(seed) {}

  std::string next() {
    std::string s = kSeeds[pick(kSeeds.size())];
    const int rounds = 1 + static_cast<int>(pick(4));
    for (int r = 0; r < rounds; ++r) mutate(s);
    return s;
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  char randomChar() {
    if (pick(4) == 0) return static_cast<char>(pick(256));
    return kAlphabet[pick(kAlphabet.size())];
  }

  void mutate(std::string& s) {
    const std::size_t at = s.empty() ? 0 : pick(s.size());
    switch (pick(8)) {
      case 0:  // truncate
        s.resize(at);
        break;
      case 1:  // replace a byte
        if (!s.empty()) s[at] = randomChar();
        break;
      case 2:  // insert a byte
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), randomChar());
        break;
      case 3:  // delete a byte
        if (!s.empty()) s.erase(at, 1);
        break;
      case 4: {  // duplicate a slice
        const std::size_t len = pick(16) + 1;
        s.insert(at, s.substr(at, len));
        break;
      }
      case 5:  // deep prefix
        s.insert(0, std::string(pick(2000), pick(2) ? '[' : '{'));
        break;
      case 6: {  // random bytes
        std::string r(pick(64), '\0');
        for (char& c : r) c = static_cast<char>(pick(256));
        s = r;
        break;
      }
      default:  // a second value after the first
        s += pick(2) ? " " : "";
        s += kSeeds[pick(kSeeds.size())];
        break;
    }
  }

  std::mt19937 rng_;
};

TEST(FuzzTest, ReadersSurviveDamagedInput) {
  Mutator m(20240611);
  int accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string text = m.next();
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << text.substr(0, 200));

    auto v = parse(text);
    auto o = parseOrdered(text);
    auto obj = parseObject(text);
    auto seq = parseSequence(text);

    ASSERT_EQ(v.has_value(), o.has_value());
    if (seq) {
      for (const auto& e : *seq) EXPECT_TRUE(write(e).has_value());
    } else {
      EXPECT_FALSE(seq.error().message().empty());
    }
    if (!v) {
      EXPECT_FALSE(v.error().message().empty());
      EXPECT_EQ(v.error().message(), o.error().message());
      EXPECT_FALSE(obj.has_value());
      continue;
    }
    ++accepted;
    // What was read writes, and reads back to the same text.
    auto once = write(*v);
    ASSERT_TRUE(once.has_value()) << once.error().message();
    auto again = parse(*once);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(write(*again).value(), *once);
    EXPECT_TRUE(write(*v, true).has_value());
    EXPECT_TRUE(write(*o, true).has_value());
    // One value alone is a sequence of one.
    ASSERT_TRUE(seq.has_value()) << seq.error().message();
    ASSERT_EQ(seq->size(), 1u);
    EXPECT_EQ(compact(seq->front()), *once);
    EXPECT_EQ(obj.has_value(), v->is_object() || v->is_null());
  }
  // The mutations must leave some inputs readable, or the checks above
  // would not have run.
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace zururirodo::jsonx
