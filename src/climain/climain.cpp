#include "climain/climain.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <exception>
#include <iostream>
#include <new>
#include <memory>
#include <optional>
#include <tuple>

#include "base/text.h"
#include "clifetch/clifetch.h"
#include "cobrax/cobrax.h"
#include "commands/root.h"

namespace zururirodo::climain {
namespace {

// TAB presses in a shell run the hidden completion request; they are not
// commands and must stay fast, so they produce no usage event.
bool isCompletionRequest(const cobrax::Command* cmd) {
  return cmd != nullptr && cmd->hidden && cmd->parent() != nullptr &&
         cmd->parent()->parent() == nullptr &&
         (cmd->name() == "__complete" || cmd->name() == "__completeNoDesc");
}

// A standard descriptor closed at start would be taken by the next file or
// pipe opened (the interrupt pipe, a child's pipes) and our output would
// land there; such descriptors get /dev/null instead.
void openMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

// The last resort for what escapes a command (allocation failure above
// all): an "Error: " line and a failed status instead of an abort.
Error uncaughtError(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::bad_alloc&) {
    return Error("内存不足，命令已中止");
  } catch (const std::exception& ex) {
    return Error(std::string("内部错误，命令已中止: ") + ex.what());
  } catch (...) {
    return Error("内部错误，命令已中止");
  }
}

int mainRoutine(std::string_view version, int argc, char** argv);

void printError(std::ostream& err, const Error& e) {
  err << "Error: " << text::escapeControls(e.message()) << "\n";
  err.flush();
}

}  // namespace

int run(std::string_view version, const std::vector<std::string>& args, commands::Context& ctx,
        const std::function<void(usagestats::Event)>& observe) {
  const auto start = std::chrono::steady_clock::now();

  std::unique_ptr<cobrax::Command> root;
  cobrax::Command* cmd = nullptr;
  Status status;
  try {
    root = commands::newRootCommand(ctx);
    root->setOut(*ctx.out);
    root->setErr(*ctx.err);
    root->setIn(*ctx.in);
    cobrax::RejectUnknownSubcommands(*root);
    std::tie(cmd, status) = root->ExecuteC(args);
  } catch (...) {
    cmd = nullptr;
    status = std::unexpected(uncaughtError(std::current_exception()));
    printError(*ctx.err, status.error());
  }

  if (!isCompletionRequest(cmd) && observe) {
    usagestats::Event event;
    event.Name = "zururirodo_command";
    event.AppVersion = std::string(version);
    event.Command = commands::usageStatsCommandPath(cmd);
    event.DurationMS = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    event.Success = status.has_value();
    event.ErrorCategory = usagestats::ErrorCategory(status ? nullptr : &status.error());
    // The output is complete: the reader gets it before the event is sent
    // (which may take up to half a second).
    ctx.out->flush();
    observe(std::move(event));
  }
  return status ? 0 : 1;
}

int Main(std::string_view version, int argc, char** argv) {
  try {
    return mainRoutine(version, argc, argv);
  } catch (...) {
    printError(std::cerr, uncaughtError(std::current_exception()));
    return 1;
  }
}

namespace {

int mainRoutine(std::string_view version, int argc, char** argv) {
  openMissingStandardDescriptors();
  std::ios::sync_with_stdio(false);
  clifetch::installInterruptHandling();
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  auto ctx = commands::Context::forProcess();
  if (!ctx) {
    // Only a malformed ZURURIRODO_FAKE_NOW gets here.
    printError(std::cerr, ctx.error());
    usagestats::Event event;
    event.Name = "zururirodo_command";
    event.AppVersion = std::string(version);
    event.Command = commands::usageStatsCommandPath(nullptr);
    event.ErrorCategory = usagestats::ErrorCategory(&ctx.error());
    usagestats::Observe(std::move(event));
    return 1;
  }
  int code = run(version, args, *ctx, usagestats::Observe);
  std::cout.flush();
  return code;
}

}  // namespace

}  // namespace zururirodo::climain
