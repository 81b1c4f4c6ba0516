#include "climain/climain.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <iostream>

#include "base/program.h"
#include "base/text.h"

namespace zururirodo::climain {
namespace {

// A standard descriptor closed at start would be taken by the next file or
// pipe opened (the interrupt pipe, a child's pipes) and our output would
// land there; such descriptors get /dev/null instead. Standard output gets it
// read-only: a result printed there fails as on a full disk instead of
// vanishing with status 0.
void openMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

int mainRoutine(std::string_view version, int argc, char** argv,
                std::function<std::chrono::system_clock::time_point()> now) {
  openMissingStandardDescriptors();
  sys::noteStartName(argc > 0 ? argv[0] : nullptr);
  std::ios::sync_with_stdio(false);
  commands::installInterruptHandling();
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  commands::ContextPtr ctx = commands::newProcessContext(std::move(now));
  int code = run(version, args, *ctx, usagestats::Observe);
  std::cout.flush();
  return code;
}

}  // namespace

int run(std::string_view version, const std::vector<std::string>& args, commands::Context& ctx,
        const std::function<void(usagestats::Event)>& observe) {
  const auto start = std::chrono::steady_clock::now();
  commands::Outcome outcome = commands::Execute(ctx, args);

  if (!outcome.completionRequest && observe) {
    usagestats::Event event;
    event.Name = "zururirodo_command";
    event.AppVersion = std::string(version);
    event.Command = outcome.usageCommand;
    event.DurationMS = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    event.Success = outcome.status.has_value();
    event.ErrorCategory =
        usagestats::ErrorCategory(outcome.status ? nullptr : &outcome.status.error());
    observe(std::move(event));
  }
  return outcome.status ? 0 : 1;
}

int Main(std::string_view version, int argc, char** argv,
         std::function<std::chrono::system_clock::time_point()> now) {
  try {
    return mainRoutine(version, argc, argv, std::move(now));
  } catch (...) {
    const Error e = uncaughtError(std::current_exception());
    std::cerr << "Error: " << text::escapeControls(e.message()) << "\n";
    std::cerr.flush();
    return 1;
  }
}

}  // namespace zururirodo::climain
