// The run context: the fake clock for end-to-end runs, file and input
// reading with the runtime's error wording, the client factory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/sys.h"
#include "commands/internal/api_client.h"
#include "commands/internal/context.h"
#include "support/fake_now.h"

namespace zururirodo::commands {
namespace {

using ::testing::StartsWith;

// Pins the process to UTC+8 so that the Unix times in the table hold on any machine, and puts the
// earlier zone back afterwards. tzset follows each change so that the C library takes up the new
// value.
class FixedZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied into a string because setenv may invalidate the pointer from getenv. An empty
    // optional means the variable was unset, which differs from set but empty.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(FixedZone, FakeNowIsLocalTime) {
  struct Case {
    std::string in;
    std::int64_t unix;  // -1: invalid
  };
  // Local midnight on 5 March is 16:00 UTC on the 4th, hence 1709568000; 13:14:15 adds 47655
  // seconds and gives 1709615655. The refused inputs cover a day missing from a common year, month
  // 13, hour 24, a one-digit month, a space for the T, absent seconds and empty text.
  const Case cases[] = {
      {"2024-03-05", 1709568000},           // 2024-03-05T00:00:00+08:00
      {"2024-03-05T13:14:15", 1709615655},
      {"2024-02-29", 1709136000},
      {"2023-02-29", -1},
      {"2024-13-01", -1},
      {"2024-03-05T24:00:00", -1},
      {"2024-3-5", -1},
      {"2024-03-05 13:14:15", -1},
      {"2024-03-05T13:14", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    auto t = zrtest::parseFakeNow(c.in);
    if (c.unix < 0) {
      ASSERT_FALSE(t) << c.in;
      // Just the start is compared; it must quote the input unchanged.
      EXPECT_THAT(t.error().message(), StartsWith("ZURURIRODO_FAKE_NOW 格式无效: \"" + c.in + "\""));
      continue;
    }
    ASSERT_TRUE(t) << c.in << ": " << t.error().message();
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*t), c.unix) << c.in;
  }
}

TEST(Context, ReadWholeFileErrorsReadLikeTheRuntime) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("zr-ctx-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "body.json";
  // The explicit length keeps the NUL, at which a plain C string would end. With the invalid UTF-8
  // byte and the final newline, it shows that the bytes come back untouched.
  const std::string content("a\0\xff\n", 4);
  // The temporary stream closes at the end of this statement, so the content is on disk before it
  // is read.
  std::ofstream(file, std::ios::binary) << content;
  auto ok = sys::readWholeFile(file.string());
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, content);

  auto missing = sys::readWholeFile((dir / "nope.json").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir / "nope.json").string() + ": no such file or directory");
  // Opening a directory for reading succeeds and the read then fails, hence "read" here where the
  // missing file says "open".
  auto isDir = sys::readWholeFile(dir.string());
  ASSERT_FALSE(isDir);
  EXPECT_EQ(isDir.error().message(), "read " + dir.string() + ": is a directory");
  fs::remove_all(dir);
}

TEST(Context, ReadStdinTakesEverything) {
  std::ostringstream out, err;
  // Large enough to need more than one small buffer; the newline and multi-byte text at the end
  // must survive as well.
  std::string big(200000, 'x');
  big += "\n末尾";
  std::istringstream in(big);
  Context ctx(out, err, in);
  auto got = ctx.env.readStdin();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, big);
}

TEST(Context, ClientFactoryFailureIsWrapped) {
  std::ostringstream out, err;
  std::istringstream in;
  Context ctx(out, err, in);
  ctx.commandPath = "fetch";
  std::string seenPath;
  // Records the path it sees, which proves that the factory is handed a context with commandPath
  // already filled in.
  ctx.newCLIClient = [&](const Context& c) -> Result<clifetch::Client> {
    seenPath = c.commandPath;
    return fail("找不到 vuzozir");
  };
  auto client = getAPIClient(ctx);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(), "初始化 CLI 客户端失败: 找不到 vuzozir");
  EXPECT_EQ(seenPath, "fetch");
}

TEST(Context, DefaultClientCarriesRequestMetadata) {
  std::ostringstream out, err;
  std::istringstream in;
  Context ctx(out, err, in);
  // The surrounding blanks must be gone from the metadata checked below.
  ctx.commandPath = " business-dict.list ";
  // Any executable stands in for the sibling here.
  ::setenv("VUZOZIR_PATH", "/bin/true", 1);
  auto client = ctx.cliClient();
  ::unsetenv("VUZOZIR_PATH");
  ASSERT_TRUE(client) << client.error().message();
  EXPECT_EQ(client->requestMetadata().Client, "zururirodo");
  EXPECT_EQ(client->requestMetadata().ClientVersion, "");
  EXPECT_EQ(client->requestMetadata().Command, "business-dict.list");
}

// The C library capitalises these texts; the error messages compared above rely on the lower-case
// form.
TEST(Context, ErrnoTextInLowerCase) {
  EXPECT_EQ(sys::errnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(sys::errnoText(EACCES), "permission denied");
  EXPECT_EQ(sys::errnoText(EISDIR), "is a directory");
}

}  // namespace
}  // namespace zururirodo::commands
