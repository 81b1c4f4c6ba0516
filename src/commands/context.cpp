#include "commands/context.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <streambuf>

#include "base/sys.h"
#include "base/text.h"
#include "commands/api_client.h"

namespace zururirodo::commands {
namespace {

// Standard input read with read(2), so that a failing descriptor is told
// apart from the end of input and its errno survives for the message.
class FdInputBuf : public std::streambuf {
 public:
  explicit FdInputBuf(int fd) : fd_(fd) {}
  int lastErrno() const { return errno_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (true) {
      ssize_t n = ::read(fd_, buf_, sizeof buf_);
      if (n > 0) {
        setg(buf_, buf_, buf_ + n);
        return traits_type::to_int_type(*gptr());
      }
      if (n == 0) return traits_type::eof();
      if (errno == EINTR) continue;
      errno_ = errno;
      // istream turns the exception into badbit.
      throw std::ios_base::failure("read error");
    }
  }

 private:
  int fd_;
  int errno_ = 0;
  char buf_[65536];
};

std::istream& processStdin() {
  static FdInputBuf buf(0);
  static std::istream in(&buf);
  return in;
}

Result<std::string> readAll(std::istream& in, std::string_view name) {
  auto limit = sys::readLimit();
  if (!limit) return std::unexpected(limit.error());
  std::string data;
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    const auto n = static_cast<std::size_t>(in.gcount());
    // Checked before appending, so the buffer never grows past the limit.
    if (n > *limit - data.size()) return fail(sys::tooLargeError("标准输入", *limit));
    data.append(chunk, n);
    if (in.eof() || in.bad()) break;
  }
  if (in.bad()) {
    int e = EIO;
    if (auto* fb = dynamic_cast<const FdInputBuf*>(in.rdbuf()); fb && fb->lastErrno() != 0) {
      e = fb->lastErrno();
    }
    return fail(fmt::format("read {}: {}", name, sys::errnoText(e)));
  }
  return data;
}

Result<clifetch::Client> defaultCLIClient(const Context& ctx) {
  return clifetch::New({clifetch::WithRequestMetadata("zururirodo", ctx.commandPath)});
}

}  // namespace


Clock fixedClock(std::chrono::system_clock::time_point t) {
  return [t] { return t; };
}

Result<std::chrono::system_clock::time_point> parseFakeNow(std::string_view value) {
  auto bad = [&] {
    return fail(fmt::format(
        "ZURURIRODO_FAKE_NOW 格式无效: {}（应为 YYYY-MM-DD 或 YYYY-MM-DDTHH:MM:SS）",
        text::quote(value)));
  };
  auto digits = [&](std::size_t pos, std::size_t n, int* out) {
    if (pos + n > value.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (value[i] < '0' || value[i] > '9') return false;
      v = v * 10 + (value[i] - '0');
    }
    *out = v;
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (value.size() != 10 && value.size() != 19) return bad();
  if (!digits(0, 4, &year) || value[4] != '-' || !digits(5, 2, &month) || value[7] != '-' ||
      !digits(8, 2, &day)) {
    return bad();
  }
  if (value.size() == 19) {
    if (value[10] != 'T' || !digits(11, 2, &hour) || value[13] != ':' ||
        !digits(14, 2, &minute) || value[16] != ':' || !digits(17, 2, &second)) {
      return bad();
    }
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::tm check = tm;
  std::time_t t = std::mktime(&check);
  // mktime normalises 2024-02-30 into March: a changed date means invalid.
  if (t == static_cast<std::time_t>(-1) || check.tm_year != tm.tm_year ||
      check.tm_mon != tm.tm_mon || check.tm_mday != tm.tm_mday || check.tm_hour != tm.tm_hour ||
      check.tm_min != tm.tm_min || check.tm_sec != tm.tm_sec) {
    return bad();
  }
  return std::chrono::system_clock::from_time_t(t);
}

Result<Context> Context::forProcess() {
  Context ctx = forStreams(std::cout, std::cerr, processStdin());
  if (const char* fake = std::getenv("ZURURIRODO_FAKE_NOW"); fake != nullptr && *fake != '\0') {
    auto t = parseFakeNow(fake);
    if (!t) return std::unexpected(t.error());
    ctx.now = fixedClock(*t);
  }
  return ctx;
}

Context Context::forStreams(std::ostream& out, std::ostream& err, std::istream& in) {
  Context ctx;
  ctx.out = &out;
  ctx.err = &err;
  ctx.in = &in;
  ctx.now = [] { return std::chrono::system_clock::now(); };
  ctx.newCLIClient = defaultCLIClient;
  return ctx;
}

Result<clifetch::Client> Context::cliClient() const {
  auto client = newCLIClient ? newCLIClient(*this) : defaultCLIClient(*this);
  if (!client) return failWrap("初始化 CLI 客户端失败: ", client.error());
  return client;
}

Result<apiClient> getAPIClient(const Context& ctx) {
  auto cli = ctx.cliClient();
  if (!cli) return std::unexpected(cli.error());
  return apiClient(std::make_shared<CliFetchRequester>(std::move(*cli)));
}

Result<std::shared_ptr<apiClient>> getSharedAPIClient(const Context& ctx) {
  auto api = getAPIClient(ctx);
  if (!api) return std::unexpected(api.error());
  return std::make_shared<apiClient>(std::move(*api));
}

CommandEnv CommandEnv::of(Context& ctx) {
  CommandEnv env;
  env.out = ctx.out;
  env.in = ctx.in;
  env.client = [&ctx] { return getSharedAPIClient(ctx); };
  return env;
}

Result<std::string> readAllStdin(std::istream& in) { return readAll(in, "/dev/stdin"); }

Result<std::string> Context::readStdin() const { return readAllStdin(*in); }


}  // namespace zururirodo::commands
