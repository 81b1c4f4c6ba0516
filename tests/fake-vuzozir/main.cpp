// fake-vuzozir: a scripted stand-in for the sibling CLI, used by the tests.
// It answers `fetch METHOD PATH [--stdin] [--header K=V]... [--output FILE]
// [--upload N=F]... [--field N=V]...` and `fetch --batch [--stop-on-error]`
// from the route table named by FAKE_VUZOZIR_ROUTES, and appends one JSON
// line per run to FAKE_VUZOZIR_LOG. See README.md for the route format.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "jsonx/jsonx.h"

// Plays back canned answers: a request is matched against a JSON route table, and the matching
// entry decides stdout, stderr, exit code and delay. main passes the arguments to runFetch, which
// answers one request through route, or hands stdin to runBatch, which calls route for the
// requests in it. The invocation is logged before the table is loaded, so an unreadable table
// still leaves a log line. Call counts live in a file between runs, which lets a sequence of
// answers move on from one process to the next.
extern char** environ;

namespace {

using nlohmann::json;
namespace jsonx = zururirodo::jsonx;

constexpr const char* kUsage =
    "Usage:\n"
    "  vuzozir fetch <method> <path> [flags]\n"
    "\n"
    "Flags:\n"
    "      --header stringArray   request header NAME=VALUE\n"
    "  -h, --help                 help for fetch\n"
    "      --output string        write the response body to a file\n"
    "      --stdin                read the request body from stdin\n";

std::string getenvStr(const char* key) {
  const char* v = std::getenv(key);
  // Building a std::string from a null pointer is undefined, so an unset variable becomes "".
  // Callers therefore can't tell unset from empty.
  return v ? v : "";
}

std::string readAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  // On failure out keeps its old content; nextCall relies on the false result to start from an
  // empty state.
  if (!in) return false;
  out = readAll(in);
  return true;
}

void writeOut(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  // Flushed at once because SIGKILL in runBatch discards whatever stdio still buffers; answers
  // already given must have left the process by then.
  std::fflush(stdout);
}

void writeErr(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

int usageError(const std::string& message) {
  writeErr("Error: " + message + "\n" + kUsage);
  return 1;
}

// ---- invocation log --------------------------------------------------------

void logInvocation(const std::vector<std::string>& args, const std::string& stdinText) {
  std::string path = getenvStr("FAKE_VUZOZIR_LOG");
  if (path.empty()) return;
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["argv"] = args;
  line["stdin"] = stdinText;
  json env = json::object();
  json entries = json::array();
  // env keeps one value per name, while envEntries keeps the raw strings in order, so a name
  // passed twice shows up only there.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (!entry.starts_with("VUZOZIR_") && !entry.starts_with("NORVANE_")) continue;
    auto eq = entry.find('=');
    env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    entries.push_back(entry);
  }
  line["env"] = env;
  line["envEntries"] = entries;
  auto text = jsonx::write(line);
  std::ofstream out(path, std::ios::app | std::ios::binary);
  // Text that can't be written as JSON becomes "{}", so the log still gains a line for this run.
  out << (text ? *text : std::string("{}")) << "\n";
}

// ---- routes ----------------------------------------------------------------

struct Answer {
  std::string out;
  std::string err;
  // Also decides where the body goes: only 0 lets --output write a file, and only 0 makes a batch
  // response ok.
  int exit = 0;
  std::optional<json> apiError;
  bool usage = false;
  int sleepMs = 0;
};

json loadRoutes() {
  std::string path = getenvStr("FAKE_VUZOZIR_ROUTES");
  if (path.empty()) return json::object();
  std::string data;
  if (!readFile(path, data)) {
    writeErr("Error: fake-vuzozir: cannot read " + path + "\n");
    // Exits with 2, the code main also uses for exceptions, which keeps a broken test setup apart
    // from usage errors, which return 1.
    std::exit(2);
  }
  auto parsed = jsonx::parse(data);
  if (!parsed || !parsed->is_object()) {
    writeErr("Error: fake-vuzozir: bad route file " + path + "\n");
    std::exit(2);
  }
  return *parsed;
}

// A field left out of the route matches anything. Methods compare without case, paths with case.
// With "match" set to "prefix", a route path of "/a" also takes "/ab", since no segment boundary
// is checked.
bool routeMatches(const json& route, const std::string& method, const std::string& path) {
  std::string m = route.value("method", "*");
  if (m != "*" && zururirodo::text::toUpper(m) != zururirodo::text::toUpper(method)) return false;
  std::string p = route.value("path", "*");
  if (p == "*") return true;
  if (route.value("match", "exact") == "prefix") return path.starts_with(p);
  return path == p;
}

// Calls so far per route index, kept in a small state file so "sequence"
// answers advance across runs.
std::string statePath() {
  std::string p = getenvStr("FAKE_VUZOZIR_STATE");
  if (!p.empty()) return p;
  p = getenvStr("FAKE_VUZOZIR_LOG");
  return p.empty() ? "" : p + ".state";
}

// Returns how often this route was answered before this call and stores that number plus one.
// Without a state path it returns 0 every time, so a sequence stays on its first answer. The key
// is the route's position in the table, so reordering routes over an existing state file mixes up
// their counts.
int nextCall(std::size_t routeIndex) {
  std::string path = statePath();
  if (path.empty()) return 0;
  json state = json::object();
  std::string data;
  if (readFile(path, data)) {
    if (auto parsed = jsonx::parse(data); parsed && parsed->is_object()) state = *parsed;
  }
  std::string key = std::to_string(routeIndex);
  int n = state.value(key, 0);
  state[key] = n + 1;
  std::ofstream(path, std::ios::trunc | std::ios::binary) << jsonx::compact(state);
  return n;
}

// Turns a route, or one element of its sequence, into an Answer. The body sources override one
// another in the order json, stdout, echoStdin. A field of the wrong type makes the JSON library
// throw, which main turns into exit code 2.
Answer answerFrom(const json& a, const std::string& stdinText) {
  Answer ans;
  if (a.contains("json")) ans.out = jsonx::compact(a["json"]) + "\n";
  if (a.contains("stdout")) ans.out = a["stdout"].get<std::string>();
  if (a.value("echoStdin", false)) ans.out = stdinText;
  ans.err = a.value("stderr", "");
  ans.exit = a.value("exit", 0);
  if (a.contains("apiError")) ans.apiError = a["apiError"];
  ans.usage = a.value("usage", false);
  ans.sleepMs = a.value("sleepMs", 0);
  return ans;
}

Answer route(const json& table, const std::string& method, const std::string& path,
             const std::string& stdinText) {
  // The contains check must come first: operator[] on a const json has no defined result for a
  // missing key. The reference keeps the temporary made by the conditional alive.
  const json& routes = table.contains("routes") ? table["routes"] : json::array();
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const json& r = routes[i];
    // The first match wins, so specific routes belong before wildcards. A route that doesn't match
    // leaves its count alone.
    if (!routeMatches(r, method, path)) continue;
    if (r.contains("sequence") && r["sequence"].is_array() && !r["sequence"].empty()) {
      const json& seq = r["sequence"];
      std::size_t n = static_cast<std::size_t>(nextCall(i));
      // The last element repeats once the sequence is used up: with two elements, calls 0, 1, 2
      // and 3 get elements 0, 1, 1 and 1.
      return answerFrom(seq[std::min(n, seq.size() - 1)], stdinText);
    }
    return answerFrom(r, stdinText);
  }
  Answer miss;
  miss.exit = 1;
  miss.err = "Error: fake-vuzozir: no route for " + method + " " + path + "\n";
  return miss;
}

// The machine-readable line goes first, on a line of its own, and only when the caller asked for
// structured errors. Usage text follows, after a newline if the message lacks one.
std::string stderrText(const Answer& a, bool structured) {
  std::string err;
  if (a.apiError && structured) {
    err += "VUZOZIR_API_ERROR_V1:" + jsonx::compact(*a.apiError) + "\n";
  }
  err += a.err;
  if (a.usage) {
    if (!err.empty() && err.back() != '\n') err += '\n';
    err += kUsage;
  }
  return err;
}

void pause(const Answer& a) {
  if (a.sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.sleepMs));
}

// ---- fetch -----------------------------------------------------------------

int runBatch(const json& table, bool stopOnError, const std::string& input) {
  // A "batch" entry replaces the whole protocol with one raw answer; the input isn't parsed, so a
  // test can return malformed output or a failing exit code.
  if (table.contains("batch")) {
    Answer raw = answerFrom(table["batch"], input);
    pause(raw);
    writeOut(raw.out);
    writeErr(stderrText(raw, false));
    return raw.exit;
  }
  auto requests = jsonx::parseSequence(input);
  if (!requests) {
    writeErr("Error: invalid batch input: " + requests.error().message() + "\n");
    return 1;
  }
  // FAKE_VUZOZIR_BATCH_DIE_AFTER=k: the sibling is killed once k answers
  // are out, as a crash or an OOM kill would end it.
  const std::string dieAfter = getenvStr("FAKE_VUZOZIR_BATCH_DIE_AFTER");
  // -1 means never. With 2, requests 0 and 1 are answered and the process dies before request 2; a
  // value at or above the request count has no effect.
  const long answersBeforeDeath = dieAfter.empty() ? -1 : std::stol(dieAfter);
  // One-based position of the first failed request, with 0 for none, so it can go straight into
  // the skip message.
  std::size_t failedAt = 0;
  for (std::size_t i = 0; i < requests->size(); ++i) {
    if (answersBeforeDeath >= 0 && static_cast<long>(i) == answersBeforeDeath) {
      ::kill(::getpid(), SIGKILL);
    }
    const json& req = (*requests)[i];
    nlohmann::ordered_json resp = nlohmann::ordered_json::object();
    resp["id"] = req.value("id", "");
    // Skipped requests never reach route, so they don't advance any sequence count.
    if (stopOnError && failedAt != 0) {
      resp["ok"] = false;
      resp["skipped"] = true;
      resp["error"] = "skipped: aborted after request " + std::to_string(failedAt) + " failed";
    } else {
      Answer a = route(table, req.value("method", ""), req.value("path", ""), req.value("body", ""));
      pause(a);
      if (a.exit == 0) {
        // Trailing newlines are dropped, including the one answerFrom adds to json answers. Both
        // the response and the output file get the stripped body, whereas a single fetch writes
        // its file unstripped.
        std::string body = a.out;
        while (!body.empty() && body.back() == '\n') body.pop_back();
        std::string output = req.value("output", "");
        if (!output.empty()) {
          std::ofstream(output, std::ios::binary) << body;
          body.clear();
        }
        resp["ok"] = true;
        resp["body"] = body;
      } else {
        std::string err(zururirodo::text::trimSpace(a.err));
        // Drops the 7 characters of "Error: ", so "Error: boom" is reported as "boom".
        if (err.starts_with("Error: ")) err.erase(0, 7);
        resp["ok"] = false;
        resp["error"] = err;
        if (a.apiError) resp["apiError"] = *a.apiError;
        if (failedAt == 0) failedAt = i + 1;
      }
    }
    auto line = jsonx::write(resp);
    writeOut((line ? *line : std::string("{}")) + "\n");
  }
  // Failed requests show only in their response lines; the batch itself still ends with 0.
  return 0;
}

int runFetch(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  bool readStdin = false, batch = false, stopOnError = false;
  std::string output;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like, and moves i past it so the loop doesn't read
    // it again as a flag.
    auto needValue = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    std::string ignored;
    if (a == "--stdin") {
      readStdin = true;
    } else if (a == "--batch") {
      if (getenvStr("FAKE_VUZOZIR_NO_BATCH") == "1") {
        logInvocation(args, "");
        return usageError("unknown flag: --batch");
      }
      batch = true;
    } else if (a == "--stop-on-error") {
      stopOnError = true;
    } else if (a == "--output") {
      if (!needValue(output)) return usageError("flag needs an argument: --output");
    } else if (a == "--header" || a == "--upload" || a == "--field") {
      // The value is skipped here but stays visible to tests through argv in the log.
      if (!needValue(ignored)) return usageError("flag needs an argument: " + a);
    } else if (a.starts_with("-") && a.size() > 1) {
      logInvocation(args, "");
      return usageError("unknown flag: " + a);
    } else {
      positional.push_back(a);
    }
  }
  std::string input;
  // Stdin is read only on request, since otherwise a run could block on an input nobody closes.
  if (readStdin || batch) input = readAll(std::cin);
  logInvocation(args, input);
  json table = loadRoutes();

  if (batch) {
    if (!positional.empty()) return usageError("--batch takes no arguments");
    return runBatch(table, stopOnError, input);
  }
  if (positional.size() != 2) {
    return usageError("accepts 2 arg(s), received " + std::to_string(positional.size()));
  }
  Answer a = route(table, positional[0], positional[1], input);
  pause(a);
  // On failure the body goes to stdout even with --output, and no file is created.
  if (a.exit == 0 && !output.empty()) {
    std::ofstream(output, std::ios::binary) << a.out;
  } else {
    writeOut(a.out);
  }
  writeErr(stderrText(a, getenvStr("VUZOZIR_STRUCTURED_ERROR") == "1"));
  return a.exit;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // FAKE_VUZOZIR_RUN_MS: what every run costs before it answers anything
  // (on a user's machine: an npm launcher, a native start, a TLS handshake).
  if (const std::string ms = getenvStr("FAKE_VUZOZIR_RUN_MS"); !ms.empty()) {
    // Text that isn't a number gives 0 here, hence no delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(ms.c_str(), nullptr, 10)));
  }
  // Leaves out the program name, so args[0] is the command and runFetch starts at index 1.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "fetch") {
    logInvocation(args, "");
    return usageError(args.empty() ? "no command given"
                                   : "unknown command \"" + args[0] + "\" for \"vuzozir\"");
  }
  try {
    return runFetch(args);
  } catch (const std::exception& e) {
    writeErr(std::string("Error: fake-vuzozir: ") + e.what() + "\n");
    return 2;
  }
}
