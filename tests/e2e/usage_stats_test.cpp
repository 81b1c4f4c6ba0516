// Usage statistics through the real binary, with a loopback HTTP server
// standing in for the collection service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "e2e/harness.h"

namespace {

using ::testing::HasSubstr;
using Strings = std::vector<std::string>;

// One request as parse() cut it from the raw bytes. A header sent twice keeps its last value,
// because parse() assigns into the map.
struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// An HTTP/1.1 server on 127.0.0.1 that records every request. It either
// answers 204 at once or never answers (holding the connection open). Its
// one thread runs only between construction and destruction, and never
// longer than a minute.
class LoopbackCollector {
 public:
  // Silent still reads and records the request; it only leaves out the reply and keeps the socket
  // open, so the client sees a server that accepted the data and then hangs.
  enum class Mode { Answer, Silent };

  // Throws when a socket or pipe call fails. By the time the thread starts at the end of the body,
  // every member it uses has been initialised, including those declared after thread_.
  explicit LoopbackCollector(Mode mode) : mode_(mode) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one at bind. getsockname must come
    // after bind, as it overwrites addr with the port really chosen, which url() then hands out.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
      throw std::runtime_error("loopback server: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  // The byte in the pipe makes poll() return and loop() end. The join has to come before the
  // closes, or the thread could poll or accept on descriptors that are already gone. If the loop
  // has already reached its deadline, the byte is simply left unread.
  ~LoopbackCollector() {
    [[maybe_unused]] auto n = ::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  // The thread holds this and the object owns its descriptors, so a copy would close them twice.
  LoopbackCollector(const LoopbackCollector&) = delete;
  LoopbackCollector& operator=(const LoopbackCollector&) = delete;

  std::string url(std::string_view pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
  }
  // Returns a copy taken under the lock, since the server thread may still be appending.
  std::vector<HttpRequest> requests() {
    std::lock_guard lock(m_);
    return requests_;
  }
  // Waits until n requests have arrived or timeout passed.
  bool waitFor(std::size_t n, std::chrono::milliseconds timeout) {
    // The count runs from construction, not from this call: requests that came earlier satisfy it
    // at once. The result is false only if fewer than n are there when the timeout ends.
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
  }

 private:
  struct Conn {
    int fd;
    std::string data;
    bool done = false;
  };

  // A complete request in data, or nullopt.
  static std::optional<HttpRequest> parse(const std::string& data) {
    // The blank line ends the headers. Until it has arrived the result is nullopt, and loop()
    // keeps the bytes and reads on.
    const std::size_t end = data.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    HttpRequest r;
    std::size_t lineEnd = data.find("\r\n");
    const std::string first = data.substr(0, lineEnd);
    // For "POST /mp/collect HTTP/1.1" the spaces are at 4 and 16, so the target is the 11
    // characters from position 5.
    const std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    r.method = first.substr(0, sp1);
    r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = lineEnd + 2;
    // The last header's own line break starts at end, so after it pos is end + 2 and the loop
    // stops. A request without headers starts at end + 2 and skips the loop.
    while (pos < end) {
      lineEnd = data.find("\r\n", pos);
      std::string line = data.substr(pos, lineEnd - pos);
      pos = lineEnd + 2;
      const std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      std::string value = line.substr(colon + 1);
      // A value of nothing but spaces becomes empty: find_first_not_of gives npos, and erase then
      // removes it all.
      value.erase(0, value.find_first_not_of(' '));
      r.headers[name] = value;
    }
    // Without a Content-Length the body counts as empty, and the request is complete as soon as
    // its headers are.
    const std::size_t length =
        r.headers.contains("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    // The 4 steps over the blank line. With end at 100 and a length of 20, 124 bytes must be there
    // before the request counts as complete.
    if (data.size() < end + 4 + length) return std::nullopt;
    r.body = data.substr(end + 4, length);
    return r;
  }

  // Runs on the server thread. It alone touches the connections, so they need no lock; only
  // requests_ is shared with the test.
  void loop() {
    std::vector<Conn> conns;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      // Finished connections keep their slot with no events asked for, so that fds[i] stays paired
      // with conns[i - 2] below.
      for (const Conn& c : conns) fds.push_back({c.fd, static_cast<short>(c.done ? 0 : POLLIN), 0});
      // The 100 ms limit lets the deadline be checked even when nothing happens. After an
      // interrupted poll the revents are still 0, so the round does nothing and the loop goes on.
      if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) break;
      if (fds[1].revents & POLLIN) {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        // The new connection has no entry in this round's fds. The loop below is bounded by
        // fds.size(), so it is first read in the next round.
        if (fd >= 0) conns.push_back({fd, {}});
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        Conn& c = conns[i - 2];
        if (c.done || fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::read(c.fd, buf, sizeof buf);
        // The peer closed or the read failed before a whole request was there; nothing is
        // recorded.
        if (n <= 0) {
          c.done = true;
          continue;
        }
        // A request may come in several reads, so the bytes pile up and are parsed again from the
        // start each time.
        c.data.append(buf, static_cast<std::size_t>(n));
        if (auto req = parse(c.data)) {
          c.done = true;
          {
            // Recorded before the answer is written, so a client that has its 204 is already
            // counted. The lock ends before notify_all, so a woken waiter need not wait for it.
            std::lock_guard lock(m_);
            requests_.push_back(std::move(*req));
          }
          cv_.notify_all();
          if (mode_ == Mode::Answer) {
            static constexpr std::string_view kAnswer =
                "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] auto w = ::write(c.fd, kAnswer.data(), kAnswer.size());
          }
        }
      }
      // Answered connections are closed; silent ones stay open until the end.
      std::erase_if(conns, [&](const Conn& c) {
        // The predicate runs once for each element, so closing the descriptor inside it happens
        // once per dropped connection.
        const bool drop = c.done && mode_ == Mode::Answer;
        if (drop) ::close(c.fd);
        return drop;
      });
    }
    // What remains here are the silent connections and those whose request never became complete.
    for (const Conn& c : conns) ::close(c.fd);
  }

  Mode mode_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<HttpRequest> requests_;
};

// Uses the system's sha256sum as an independent check on the hash. It prints 64 hex digits before
// the file name, and only those are kept.
std::string sha256Hex(const std::string& data) {
  auto r = zrtest::runProcess({"/usr/bin/sha256sum"}, {.stdinData = data});
  return r.out.substr(0, 64);
}

class UsageStats : public ::testing::Test {
 protected:
  // Statistics on, sent to server, with this test's configuration folder.
  Strings onEnv(const LoopbackCollector& server, std::string endpointPath = "/mp/collect") const {
    // Tests append further entries to this list, either new names or names already set here.
    return {"VUZOZIR_USAGE_STATS=1",
            "VUZOZIR_CONFIG_DIR=" + config.path(),
            "ZURURIRODO_USAGE_STATS_ENDPOINT=" + server.url(endpointPath),
            "ZURURIRODO_USAGE_STATS_MEASUREMENT_ID=G-TEST000001",
            "ZURURIRODO_USAGE_STATS_API_SECRET=AbCdEfGhIjKlMnOpQrStUv"};
  }
  std::string configFile() const { return config.file("config.json"); }

  zrtest::TempDir config;
  zrtest::FakeSibling fake;
};

TEST_F(UsageStats, OneEventWithSortedQueryHeadersAndBody) {
  // The upper-case host, the port, the spaces around the name and the 23-digit number each feed a
  // check below: normalised domain, trimmed name, and a file rewritten without loss.
  config.write("config.json",
               R"({"profiles": {"work": {"base_url": "https://BI.Example.com:8443/", "is_default": true,
                   "usage_stats_user_name": "  张三  "}}, "theme": "dark", "n": 12345678901234567890123})");
  LoopbackCollector server(LoopbackCollector::Mode::Answer);
  zrtest::RunOptions opts;
  // The endpoint already has a query in unsorted order, so the test sees that the added parameters
  // are merged with it and the whole is sorted by name.
  opts.env = onEnv(server, "/mp/collect?z=1&a=2");
  auto r = zrtest::runZururirodo({"--help"}, opts);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(server.waitFor(1, std::chrono::seconds(2)));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  HttpRequest q = reqs[0];
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.target,
            "/mp/collect?a=2&api_secret=AbCdEfGhIjKlMnOpQrStUv&measurement_id=G-TEST000001&z=1");
  EXPECT_EQ(q.headers["content-type"], "application/json");
  EXPECT_EQ(q.headers["content-length"], std::to_string(q.body.size()));

  // The identity and session kept in the sibling's file, every other key
  // still there.
  const std::string file = zrtest::readFile(configFile());
  // Compared as raw text, because the number exceeds 64 bits and parsing would round it to a
  // double and hide lost digits.
  EXPECT_THAT(file, HasSubstr("\"n\": 12345678901234567890123"));
  EXPECT_THAT(file, HasSubstr("\"theme\": \"dark\""));
  auto cfg = nlohmann::json::parse(file);
  const std::string anon = cfg["usage_stats"]["anonymous_id"];
  const std::int64_t session = cfg["usage_stats"]["session_id"];

  // ordered_json keeps keys as they came, so the three lists below check the order on the wire.
  // Plain json would sort them and prove nothing.
  auto body = nlohmann::ordered_json::parse(q.body);
  EXPECT_EQ(q.body, body.dump());  // compact
  Strings top, event, params;
  for (const auto& [k, v] : body.items()) top.push_back(k);
  for (const auto& [k, v] : body["events"][0].items()) event.push_back(k);
  for (const auto& [k, v] : body["events"][0]["params"].items()) params.push_back(k);
  EXPECT_EQ(top, (Strings{"client_id", "events"}));
  EXPECT_EQ(event, (Strings{"name", "params"}));
  EXPECT_EQ(params, (Strings{"app_version", "command", "duration_ms", "engagement_time_msec",
                             "error_category", "service_domain", "session_id", "success",
                             "user_name"}));
  // The hash covers the lower-cased host without port 8443, joined to the stored anonymous id by a
  // colon, and is cut to its first 32 hex digits.
  EXPECT_EQ(body["client_id"], sha256Hex("bi.example.com:" + anon).substr(0, 32));
  const auto& p = body["events"][0]["params"];
  EXPECT_EQ(body["events"][0]["name"], "zururirodo_command");
  EXPECT_EQ(p["app_version"], "0.1.17");
  EXPECT_EQ(p["command"], "zururirodo");
  EXPECT_EQ(p["success"], true);
  EXPECT_EQ(p["error_category"], "none");
  EXPECT_EQ(p["service_domain"], "bi.example.com");
  EXPECT_EQ(p["session_id"], session);
  EXPECT_EQ(p["engagement_time_msec"], 1);
  EXPECT_EQ(p["user_name"], "张三");
  EXPECT_GE(p["duration_ms"].get<std::int64_t>(), 0);
}

TEST_F(UsageStats, NoRequestAndNoFileWhenOffOrNotConfigured) {
  // One server serves all the cases, so a single stray request from any of them fails the final
  // check.
  LoopbackCollector server(LoopbackCollector::Mode::Answer);
  const Strings cases[] = {
      {"VUZOZIR_USAGE_STATS= off "},
      {"VUZOZIR_USAGE_STATS=FALSE"},
      {"ZURURIRODO_USAGE_STATS_ENDPOINT="},
      {"ZURURIRODO_USAGE_STATS_MEASUREMENT_ID="},
      {"ZURURIRODO_USAGE_STATS_API_SECRET= "},
  };
  for (const Strings& extra : cases) {
    zrtest::RunOptions opts;
    opts.env = onEnv(server);
    // This test writes no config file, so the base URL has to come from the environment; that also
    // lets the loop check that the run created none.
    opts.env.push_back("VUZOZIR_BASE_URL=https://bi.example.com");
    // Appended after onEnv's entries, which already set the same name; the case relies on the
    // later entry taking effect.
    opts.env.insert(opts.env.end(), extra.begin(), extra.end());
    auto r = zrtest::runZururirodo({"--help"}, opts);
    EXPECT_EQ(r.exitCode, 0) << extra[0];
    EXPECT_FALSE(std::filesystem::exists(configFile())) << extra[0];
  }
  // Every run has ended, so any request would have arrived by now.
  EXPECT_FALSE(server.waitFor(1, std::chrono::milliseconds(200)));
}

TEST_F(UsageStats, ServerThatNeverAnswersAddsAboutHalfASecond) {
  LoopbackCollector server(LoopbackCollector::Mode::Silent);
  zrtest::RunOptions opts;
  opts.env = onEnv(server);
  opts.env.push_back("VUZOZIR_BASE_URL=https://bi.example.com");
  const auto start = std::chrono::steady_clock::now();
  auto r = zrtest::runZururirodo({"--help"}, opts);
  // Taken before the checks, so the time spent in waitFor does not count towards the command's
  // own.
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // An unanswered report must not show up as a message to the user.
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(server.waitFor(1, std::chrono::seconds(1)));
  // The sender gives up on its own only after 3 s; the command does not wait
  // for it beyond half a second.
  EXPECT_LT(took, std::chrono::milliseconds(2000));
}

// Runs each command twice, without and with statistics, and compares what the user sees. The
// second run's report is then checked against the expected outcome.
TEST_F(UsageStats, OutputAndExitStatusSameWithStatisticsOnAndOff) {
  fake.addRoute("GET", "/api/x", R"({"data":{"id":"1"}})");
  LoopbackCollector server(LoopbackCollector::Mode::Answer);
  struct Case {
    Strings args;
    std::string command;
    bool success;
    std::string category;
  };
  const Case cases[] = {
      {{"fetch", "GET", "/api/x"}, "fetch", true, "none"},
      {{"fetch", "GET", "api/x"}, "fetch", false, "unknown"},
      {{"batch", "onl"}, "batch", false, "unknown"},
      {{"edit"}, "edit", false, "unknown"},
  };
  // Requests add up over the cases, so waiting for the next total ensures that back() is this
  // case's report and not the one before.
  std::size_t sent = 0;
  for (const Case& c : cases) {
    zrtest::RunOptions off;
    off.env = {"VUZOZIR_BASE_URL=https://bi.example.com"};
    zrtest::RunOptions on;
    on.env = onEnv(server);
    on.env.push_back("VUZOZIR_BASE_URL=https://bi.example.com");
    auto a = fake.run(c.args, off);
    auto b = fake.run(c.args, on);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(a.exitCode, b.exitCode);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    ASSERT_TRUE(server.waitFor(++sent, std::chrono::seconds(2)));
    auto body = nlohmann::json::parse(server.requests().back().body);
    const auto& p = body["events"][0]["params"];
    EXPECT_EQ(p["command"], c.command);
    EXPECT_EQ(p["success"], c.success);
    EXPECT_EQ(p["error_category"], c.category);
  }
  // The sibling was never asked to report on its own.
  for (const auto& call : fake.invocations()) EXPECT_EQ(call.env.at("VUZOZIR_USAGE_STATS"), "0");
}

}  // namespace
