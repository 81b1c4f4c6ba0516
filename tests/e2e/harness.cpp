/*
 * Starts a child program under a filtered environment, exchanges data with it over pipes and
 * returns its output and exit status, and supplies the temporary folders and fake sibling that
 * tests build on. Runs of zururirodo go through runProcess, which takes its environment from
 * childEnv and serves the pipes in one poll loop until they close or time runs out. FakeSibling
 * talks to the child by files: it rewrites routes.json after a table change, names that file and
 * the log in environment variables, and parses the log when asked. Routes must therefore be set
 * before the run that needs them, and the log grows until clearLog is called.
 */
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include "jsonx/jsonx.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zrtest {
namespace {

namespace fs = std::filesystem;

// An entry shorter than the prefix is compared whole and cannot match, because substr clamps the
// length.
bool steeringVariable(std::string_view entry) {
  for (std::string_view prefix :
       {"VUZOZIR_", "NORVANE_", "CLIFETCH_", "ZURURIRODO_", "FAKE_VUZOZIR_"}) {
    if (entry.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

// An entry without '=' is taken whole as the name, since find then returns npos.
std::string nameOf(std::string_view entry) {
  return std::string(entry.substr(0, entry.find('=')));
}

// The private configuration folder every run gets by default (removed at
// exit).
const std::string& defaultConfigDir() {
  // Created on the first call and then shared by all runs of this test process, so files a run
  // leaves there are visible to later runs that do not override VUZOZIR_CONFIG_DIR.
  static const TempDir dir;
  return dir.path();
}

std::vector<std::string> childEnv(const RunOptions& opts) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    // The filter covers inherited entries only; a steering variable given in opts.env still
    // reaches the child.
    if (!steeringVariable(*e)) entries.emplace_back(*e);
  }
  // Defaults come first so that opts.env can replace them.
  std::vector<std::string> overrides = {"VUZOZIR_USAGE_STATS=0",
                                        "VUZOZIR_CONFIG_DIR=" + defaultConfigDir()};
  overrides.insert(overrides.end(), opts.env.begin(), opts.env.end());
  auto remove = [&](const std::string& name) {
    std::erase_if(entries, [&](const std::string& e) { return nameOf(e) == name; });
  };
  // Dropping the old entry before adding the new one leaves a single entry per name. With
  // VUZOZIR_CONFIG_DIR=/x in opts.env, the default folder is added first, then erased when /x is
  // added.
  for (const auto& o : overrides) {
    remove(nameOf(o));
    entries.push_back(o);
  }
  // Done last, so unsetEnv beats inherited values, the defaults and opts.env alike.
  for (const auto& n : opts.unsetEnv) remove(n);
  return entries;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::vector<std::string> runEnvironment(const RunOptions& opts) { return childEnv(opts); }

RunResult runProcess(const std::vector<std::string>& argv, const RunOptions& opts) {
  if (argv.empty()) throw std::invalid_argument("runProcess: empty argv");
  // A child that exits without reading its input must not take the test
  // process down with SIGPIPE.
  static const bool sigpipeIgnored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)sigpipeIgnored;
  // closeStdin takes precedence over stdinFile, and either one means stdinData is not used.
  const bool stdinPipe = !opts.closeStdin && opts.stdinFile.empty();
  int inPipe[2] = {-1, -1}, outPipe[2], errPipe[2];
  // O_CLOEXEC keeps the original pipe ends out of the child. If it inherited the write end of its
  // own input, it would never see end of file. The dup2 copies made below do not carry the flag.
  if (stdinPipe && pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (opts.closeStdin) {
    posix_spawn_file_actions_addclose(&fa, 0);
  } else if (!opts.stdinFile.empty()) {
    posix_spawn_file_actions_addopen(&fa, 0, opts.stdinFile.c_str(), O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  }
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // File actions run in the order added, so a relative stdinFile is opened from this process's
  // folder before the child changes to cwd.
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());

  // The test process may ignore SIGPIPE; the child gets default handling.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The signal set above takes effect only when this flag is set.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env = childEnv(opts);
  std::vector<char*> envp;
  // envp and argp point into the strings of env and args, so neither vector may change before
  // posix_spawn has returned.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0].c_str(), &fa, &attr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent must drop the child's ends: while it held a write end of the output pipes, read
  // would never report end of file and the loop would run to its deadline.
  if (stdinPipe) close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  // posix_spawn returns the error number itself, so strerror gets rc and not errno. No child
  // exists here, so nothing is waited for.
  if (rc != 0) {
    if (stdinPipe) close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("posix_spawn " + args[0] + ": " + std::strerror(rc));
  }

  RunResult result;
  const std::string input = opts.stdinData.value_or("");
  std::size_t written = 0;
  int inFd = stdinPipe ? inPipe[1] : -1;
  if (inFd >= 0) {
    // A blocking write of a large input could deadlock: the child may be stuck writing output that
    // nobody is reading.
    setNonBlocking(inFd);
    // Closing the write end at once gives the child an immediate end of file.
    if (input.empty()) {
      close(inFd);
      inFd = -1;
    }
  }
  setNonBlocking(outPipe[0]);
  setNonBlocking(errPipe[0]);
  int outFd = outPipe[0], errFd = errPipe[0];
  const auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  char buf[65536];

  while (outFd >= 0 || errFd >= 0 || inFd >= 0) {
    std::vector<pollfd> fds;
    if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so less than 1 ms left counts as expired. The
    // killed child is still reaped below.
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    // On a timeout every revents is zero, so the next pass finds the deadline reached and ends the
    // loop.
    int n = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    for (const pollfd& p : fds) {
      // Hang-up and error events are handled too: the read or write that follows then reports end
      // of file or the error.
      if (p.revents == 0) continue;
      if (p.fd == inFd) {
        ssize_t w = write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // Counting the input as fully written makes the next check close the pipe. A child that
        // stops reading early is not an error.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();  // reader gone
        if (written >= input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      std::string& sink = p.fd == outFd ? result.out : result.err;
      ssize_t r = read(p.fd, buf, sizeof buf);
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(p.fd);
        (p.fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  // Only the timeout path leaves descriptors open here.
  for (int fd : {inFd, outFd, errFd}) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Either exitCode or signal is filled in; the other keeps its default of -1 or 0.
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string zururirodoPath() { return ZR_BINARY_DIR "/zururirodo"; }
std::string fakeSiblingPath() { return ZR_BINARY_DIR "/fake-vuzozir"; }

RunResult runZururirodo(const std::vector<std::string>& args, const RunOptions& opts) {
  std::vector<std::string> argv = {zururirodoPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, opts);
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "zr-e2e-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, hence the writable copy.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const {
  return (fs::path(path_) / std::string(name)).string();
}

std::string TempDir::write(std::string_view name, std::string_view content) const {
  fs::path p = fs::path(path_) / std::string(name);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
  return p.string();
}

// A missing file reads as empty, which lets invocations() return an empty list when the sibling
// never ran.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes the empty table at once, so routes.json exists even if no route is added.
FakeSibling::FakeSibling() : table_({{"routes", nlohmann::json::array()}}) { flush(); }

void FakeSibling::setTable(const nlohmann::json& table) {
  table_ = table;
  flush();
}

void FakeSibling::addRoute(const nlohmann::json& route) {
  // If setTable stored an object without "routes", the new null member becomes an array here.
  table_["routes"].push_back(route);
  flush();
}

void FakeSibling::addRoute(std::string_view method, std::string_view path,
                           std::string_view jsonBody) {
  addRoute(nlohmann::json{{"method", method},
                          {"path", path},
                          {"json", nlohmann::json::parse(jsonBody)}});
}

void FakeSibling::flush() const { dir_.write("routes.json", zururirodo::jsonx::compact(table_)); }

std::vector<std::string> FakeSibling::env() const {
  return {"VUZOZIR_PATH=" + fakeSiblingPath(), "FAKE_VUZOZIR_ROUTES=" + routesPath(),
          "FAKE_VUZOZIR_LOG=" + logPath()};
}

RunResult FakeSibling::run(const std::vector<std::string>& args, RunOptions opts) const {
  std::vector<std::string> env = this->env();
  // Caller entries go after env(), so they win in childEnv and can even replace VUZOZIR_PATH.
  env.insert(env.end(), opts.env.begin(), opts.env.end());
  opts.env = std::move(env);
  return runZururirodo(args, opts);
}

std::vector<Invocation> FakeSibling::invocations() const {
  std::vector<Invocation> out;
  std::istringstream lines(readFile(logPath()));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    Invocation inv;
    // Each non-empty line must be a complete JSON value; a malformed one throws and fails the
    // test.
    inv.raw = nlohmann::json::parse(line);
    inv.argv = inv.raw.value("argv", std::vector<std::string>{});
    inv.stdinText = inv.raw.value("stdin", "");
    if (inv.raw.contains("env") && inv.raw["env"].is_object()) {
      for (const auto& [k, v] : inv.raw["env"].items()) inv.env[k] = v.get<std::string>();
    }
    out.push_back(std::move(inv));
  }
  return out;
}

void FakeSibling::clearLog() const {
  std::error_code ec;
  fs::remove(logPath(), ec);
  fs::remove(logPath() + ".state", ec);
}

void expectStoppedBeforeSending(const FakeSibling& fake, const std::vector<std::string>& args,
                                const std::string& error, RunOptions opts) {
  // Without this, calls logged by an earlier step of the same test would be counted against this
  // command.
  fake.clearLog();
  RunResult r = fake.run(args, std::move(opts));
  EXPECT_EQ(r.exitCode, 1) << error;
  EXPECT_EQ(r.out, "") << error;
  EXPECT_EQ(r.err, "Error: " + error + "\n");
  EXPECT_TRUE(fake.invocations().empty()) << error;
}

}  // namespace zrtest
