/*
 * Supplies a command with its streams and clients. A Context puts its streams and a client factory
 * into env; CommandEnv::platform calls that factory on first use, and it goes through getAPIClient
 * and cliClient to a requester over the sibling CLI. Process input comes from one shared stream
 * and is read up to a size limit.
 */
#include "commands/internal/context.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "base/sys.h"
#include "base/text.h"
#include "commands/internal/api_client.h"

namespace zururirodo::commands {
namespace {

// Standard input read with read(2), so that a failing descriptor is told
// apart from the end of input and its errno survives for the message.
class FdInputBuf : public std::streambuf {
 public:
  explicit FdInputBuf(int fd) : fd_(fd) {}
  int lastErrno() const { return errno_; }

 protected:
  // Runs when the buffer is used up. Bytes are returned through to_int_type, so a 0xFF byte comes
  // out as 255 and is not mistaken for end of input.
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

// Static, so bytes already buffered survive between calls; buf comes first because in points to
// it.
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
  // A short last chunk sets failbit along with eofbit; the gcount test keeps its bytes from being
  // lost.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    // data.size() stays within the limit, so the subtraction below cannot wrap: with a limit of
    // 100000, 34464 remain after 65536 bytes and a chunk of 40000 is refused.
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

Context::Context(std::ostream& out, std::ostream& err, std::istream& in) {
  env.out = &out;
  env.err = &err;
  env.in = &in;
  // Captures this, so the Context must stay where it was constructed for as long as env.client is
  // used.
  env.client = [this] { return getAPIClient(*this); };
  newCLIClient = defaultCLIClient;
}

Context Context::forProcess() { return Context(std::cout, std::cerr, processStdin()); }

Result<clifetch::Client> Context::cliClient() const {
  auto client = newCLIClient ? newCLIClient(*this) : defaultCLIClient(*this);
  if (!client) {
    return fail(Error::wrap("初始化 CLI 客户端失败: " + client.error().message(), client.error(),
                            std::make_shared<cliClientUnavailable>()));
  }
  return client;
}

Result<std::shared_ptr<apiClient>> getAPIClient(const Context& ctx) {
  auto cli = ctx.cliClient();
  if (!cli) return std::unexpected(cli.error());
  return std::make_shared<apiClient>(std::make_shared<CliFetchRequester>(std::move(*cli)));
}

Result<std::string> readAllStdin(std::istream& in) { return readAll(in, "/dev/stdin"); }

Result<std::string> CommandEnv::readStdin() const { return readAllStdin(*in); }

// Keeps the first client for later calls; a failure is not kept, so the next call tries again.
Result<std::shared_ptr<apiClient>> CommandEnv::platform() {
  if (kept) return kept;
  auto made = client();
  if (!made) return std::unexpected(made.error());
  kept = std::move(*made);
  return kept;
}

std::string formatFlag(const cobrax::Command& cmd) {
  const cobrax::Flag* f = cmd.lookupFlag("format");
  // The cast below relies on this kind check; a missing or non-text flag yields the RootOptions
  // default.
  if (f == nullptr || f->kind != cobrax::FlagKind::Text) return RootOptions{}.format;
  return *static_cast<const std::string*>(f->target);
}


}  // namespace zururirodo::commands
