#pragma once
// End-to-end test harness: runs the real zururirodo binary (or any program)
// with a controlled environment and standard input, captures its output and
// exit status, and drives the fake sibling CLI (route table in, invocation
// log out).
//
//   zrtest::FakeSibling fake;
//   fake.addRoute("GET", "/api/x", R"({"data":{"id":"1"}})");
//   zrtest::RunResult r = fake.run({"fetch", "GET", "/api/x"});
//   EXPECT_EQ(r.exitCode, 0);
//   auto calls = fake.invocations();
//   EXPECT_EQ(calls.at(0).argv, (std::vector<std::string>{"fetch", "GET", "/api/x"}));
//
// Every run starts from this process's environment without the variables
// that steer the tool or its sibling (VUZOZIR_*, NORVANE_*, CLIFETCH_*,
// ZURURIRODO_*, FAKE_VUZOZIR_*), with usage statistics off and a private
// configuration folder, then applies the run's own settings.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zrtest {

struct RunResult {
  int exitCode = -1;  // -1 when killed by a signal
  int signal = 0;     // the signal that ended the process, if any
  bool timedOut = false;
  std::string out;
  std::string err;
};

struct RunOptions {
  // KEY=VALUE entries set in the child (later entries win).
  std::vector<std::string> env{};
  // Variable names removed from the child's environment.
  std::vector<std::string> unsetEnv{};
  // Standard input; nullopt gives an empty input (/dev/null).
  std::optional<std::string> stdinData{};
  // Run with standard input closed.
  bool closeStdin = false;
  // Standard input opened from this path (read only) instead.
  std::string stdinFile{};
  // Working folder; empty: this process's.
  std::string cwd{};
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

// The environment a run gets: this process's less the steering variables,
// then opts.env and opts.unsetEnv applied.
std::vector<std::string> runEnvironment(const RunOptions& opts);

// Runs argv[0] (a path; no PATH lookup) with argv.
RunResult runProcess(const std::vector<std::string>& argv, const RunOptions& opts = {});

// The built binaries.
std::string zururirodoPath();
std::string fakeSiblingPath();

// Runs zururirodo with args (the program name is added).
RunResult runZururirodo(const std::vector<std::string>& args, const RunOptions& opts = {});

// A fresh folder under the system's temporary folder, removed with all its
// contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/name
  std::string file(std::string_view name) const;
  // Writes content to path()/name (folders created) and returns the path.
  std::string write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

// One run of the fake sibling, from its log.
struct Invocation {
  std::vector<std::string> argv;          // without the program name
  std::string stdinText;                  // what it read on standard input
  std::map<std::string, std::string> env; // its VUZOZIR_* and NORVANE_* variables
  nlohmann::json raw;                     // the whole log line
};

// The fake sibling CLI in a private folder: a route table the test fills and
// an invocation log it reads back. Route entries are objects such as
//   {"method":"GET","path":"/api/x","json":{...}}     answer with JSON
//   {"method":"*","path":"/api/","match":"prefix","stdout":"text","exit":0}
//   {"path":"/api/y","exit":1,"stderr":"boom","apiError":{...}}
//   {"path":"/api/z","sequence":[{...},{...}]}       one answer per call
// (see tests/fake-vuzozir/main.cpp for every field).
class FakeSibling {
 public:
  FakeSibling();

  // Replaces the whole table ({"routes":[...]}, optionally "batch").
  void setTable(const nlohmann::json& table);
  // Appends one route.
  void addRoute(const nlohmann::json& route);
  // Appends a route answering method+path with the JSON text body.
  void addRoute(std::string_view method, std::string_view path, std::string_view jsonBody);

  // VUZOZIR_PATH, FAKE_VUZOZIR_ROUTES, FAKE_VUZOZIR_LOG for a run.
  std::vector<std::string> env() const;
  // Runs zururirodo against this fake (opts.env is applied after env()).
  RunResult run(const std::vector<std::string>& args, RunOptions opts = {}) const;

  // Every run of the fake so far, in order.
  std::vector<Invocation> invocations() const;
  // Forgets the log.
  void clearLog() const;

  const TempDir& dir() const { return dir_; }
  std::string routesPath() const { return dir_.file("routes.json"); }
  std::string logPath() const { return dir_.file("invocations.jsonl"); }

 private:
  void flush() const;
  TempDir dir_;
  nlohmann::json table_;
};

// Runs args against fake and expects the command to fail with exactly
// "Error: <error>" on standard error, print nothing on standard output, and
// start no sibling run at all (the log is cleared first).
void expectStoppedBeforeSending(const FakeSibling& fake, const std::vector<std::string>& args,
                                const std::string& error, RunOptions opts = {});

}  // namespace zrtest
