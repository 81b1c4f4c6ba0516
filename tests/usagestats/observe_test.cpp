// Observe as a whole, with a fixed clock and a captured request: what is
// sent, when nothing is, and how long a stuck sender may hold a command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "usagestats/internal.h"
#include "usagestats/test_util.h"
#include "usagestats/usagestats.h"

namespace zururirodo::usagestats {
namespace {

using ::testing::HasSubstr;
using ustest::CleanEnv;
using ustest::readFile;
using ustest::ScopedEnv;
using ustest::TempDir;

// Runs Observe with its surroundings replaced: the fixture points the environment at a temporary
// folder, ties the clock to now_ and installs a sender that stores each request. A test prepares
// config.json or variables, calls Observe, then judges the stored URL and body and the file left
// on disk. requestBody and sendBestEffort are also called directly, without the fixture. Clock and
// sender are hooks that outlast a test unless reset, so each place that sets one also clears it
// with nullptr.
Event commandEvent(std::string command = "business-dict list") {
  Event e;
  e.Name = "zururirodo_command";
  e.AppVersion = "0.1.17";
  e.Command = std::move(command);
  e.DurationMS = 42;
  e.Success = true;
  e.ErrorCategory = "none";
  return e;
}

TEST(RequestBody, CompactWithFixedKeyOrderAndSortedParams) {
  Event e = commandEvent();
  e.ServiceDomain = "bi.example.com";
  e.Success = false;
  e.ErrorCategory = "auth";
  e.TrialAccount = " 138****5678 ";
  e.UserName = "  <张三>  ";
  EXPECT_EQ(detail::requestBody(e, "cid", 1700000000),
            R"({"client_id":"cid","events":[{"name":"zururirodo_command","params":{)"
            R"("app_version":"0.1.17","command":"business-dict list","duration_ms":42,)"
            R"("engagement_time_msec":1,"error_category":"auth","service_domain":"bi.example.com",)"
            R"("session_id":1700000000,"success":false,"trial_account_masked":"138****5678",)"
            R"("user_name":"\u003c张三\u003e"}}]})");
  e.TrialAccount = "  ";
  e.UserName = "";
  // An ID set on the event wins over the third argument. The account and name, now blank, drop out
  // of the params altogether.
  e.SessionID = 55;
  EXPECT_EQ(detail::requestBody(e, "cid", 1700000000),
            R"({"client_id":"cid","events":[{"name":"zururirodo_command","params":{)"
            R"("app_version":"0.1.17","command":"business-dict list","duration_ms":42,)"
            R"("engagement_time_msec":1,"error_category":"auth","service_domain":"bi.example.com",)"
            R"("session_id":55,"success":false}}]})");
}

// Fixture whose set() values last until TearDown. Changing now_ moves the clock, and requests()
// shows what the sender has stored so far in the test.
class ObserveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the set() calls, which lay the test's values over the cleaned environment.
    clean_ = std::make_unique<CleanEnv>();
    set("VUZOZIR_CONFIG_DIR", dir_.path());
    set("ZURURIRODO_USAGE_STATS_ENDPOINT", "https://collect.example/mp/collect");
    set("ZURURIRODO_USAGE_STATS_MEASUREMENT_ID", "G-ABCDEFGHIJ");
    set("ZURURIRODO_USAGE_STATS_API_SECRET", "S3cr3t");
    // Reads now_ at each call, so a test can let time pass. It holds a pointer to the fixture and
    // therefore must not stay installed after TearDown.
    SetClock([this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_)); });
    // The sender owns a share of the store, not a pointer to the fixture: a send may outlast its
    // caller, and a late one must still find the mutex and the list.
    SetSender([sent = sent_](const Request& r) {
      std::lock_guard lock(sent->m);
      sent->requests.push_back(r);
    });
  }
  void TearDown() override {
    // Hooks go first, while the fixture they refer to still exists. The variables then go before
    // clean_, the reverse of SetUp, so that CleanEnv has the last word on the environment.
    SetClock(nullptr);
    SetSender(nullptr);
    vars_.clear();
    clean_.reset();
  }
  void set(const std::string& key, std::optional<std::string> value) {
    vars_.push_back(std::make_unique<ScopedEnv>(key, std::move(value)));
  }
  // Returns a copy made under the lock, so callers can inspect it while a sender might still add
  // to the list.
  std::vector<Request> requests() {
    std::lock_guard lock(sent_->m);
    return sent_->requests;
  }
  std::string configPath() const { return dir_ / "config.json"; }
  void writeConfig(const std::string& text) { dir_.write("config.json", text, 0600); }

  struct Sent {
    std::mutex m;
    std::vector<Request> requests;
  };
  std::shared_ptr<Sent> sent_ = std::make_shared<Sent>();
  std::int64_t now_ = 1700000000;
  TempDir dir_;
  std::unique_ptr<CleanEnv> clean_;
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

TEST_F(ObserveTest, CompletesTheEventFromTheProfileAndSendsIt) {
  // "work" is chosen for its is_default flag, although another profile is named "default". Its
  // host is lower-cased and loses port 8443 before it is used.
  writeConfig(R"({"profiles": {"work": {"base_url": "https://BI.Example.com:8443/", "is_default": true,
      "usage_stats_user_name": " 王五 "}, "default": {"base_url": "https://other.example"}},
      "theme": "dark"})");
  Observe(commandEvent());
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].URL,
            "https://collect.example/mp/collect?api_secret=S3cr3t&measurement_id=G-ABCDEFGHIJ");

  auto cfg = detail::loadConfig(configPath());
  ASSERT_TRUE(cfg.has_value());
  // raw keeps source text, so the quotes belong to the expected value.
  EXPECT_EQ(cfg->raw.at("theme"), "\"dark\"");
  EXPECT_EQ(cfg->usage.sessionID, now_);
  // Computed from the ID stored in the file, which ties the request to the state on disk.
  auto cid = detail::clientID("bi.example.com", cfg->usage.anonymousID);
  ASSERT_TRUE(cid.has_value());
  auto body = nlohmann::json::parse(reqs[0].Body);
  EXPECT_EQ(body["client_id"], *cid);
  const auto& params = body["events"][0]["params"];
  EXPECT_EQ(params["service_domain"], "bi.example.com");
  EXPECT_EQ(params["command"], "business-dict list");
  EXPECT_EQ(params["session_id"], now_);
  EXPECT_EQ(params["user_name"], "王五");
  EXPECT_FALSE(params.contains("trial_account_masked"));
}

TEST_F(ObserveTest, SessionContinuesWithin1800Seconds) {
  set("VUZOZIR_BASE_URL", "https://bi.example.com");
  std::vector<std::int64_t> sessions;
  // The calls fall at 0, 1800 and 3601 seconds after the start. The second gap is exactly 1800 and
  // keeps the session; the third is 1801, so the session ID becomes the current time, start +
  // 3601.
  for (std::int64_t step : {0, 1800, 1801}) {
    now_ += step;
    Observe(commandEvent());
    auto reqs = requests();
    ASSERT_FALSE(reqs.empty());
    // Requests pile up over the loop, so the newest is the last.
    sessions.push_back(nlohmann::json::parse(reqs.back().Body)["events"][0]["params"]["session_id"]);
  }
  const std::int64_t start = 1700000000;
  EXPECT_EQ(sessions, (std::vector<std::int64_t>{start, start, start + 1800 + 1801}));
}

TEST_F(ObserveTest, HostFromTheEnvironmentCreatesAFileWithOnlyTheState) {
  set("VUZOZIR_BASE_URL", "  https://BI.Example.COM:8443/path  ");
  Observe(commandEvent());
  ASSERT_EQ(requests().size(), 1u);
  auto body = nlohmann::json::parse(requests()[0].Body);
  EXPECT_EQ(body["events"][0]["params"]["service_domain"], "bi.example.com");
  auto cfg = detail::loadConfig(configPath());
  ASSERT_TRUE(cfg.has_value());
  // The host taken from the environment must not end up in the file.
  EXPECT_EQ(cfg->raw.size(), 1u);
  EXPECT_TRUE(cfg->raw.contains("usage_stats"));
}

TEST_F(ObserveTest, NothingSentAndNoFileWritten) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::optional<std::string>>> vars;
    std::string command = "fetch";
  };
  // A valid host in the rows that test something else, so that a missing host can't be the reason
  // nothing is sent.
  const std::string host = "https://bi.example.com";
  // With both external logins present no base URL is chosen, and the valid VUZOZIR_BASE_URL does
  // not step in. The blank command is the one row whose cause lies in the event and not in the
  // environment.
  const Case cases[] = {
      {"switched off", {{"VUZOZIR_BASE_URL", host}, {"VUZOZIR_USAGE_STATS", " Off "}}},
      {"no endpoint", {{"VUZOZIR_BASE_URL", host}, {"ZURURIRODO_USAGE_STATS_ENDPOINT", ""}}},
      {"no measurement ID",
       {{"VUZOZIR_BASE_URL", host}, {"ZURURIRODO_USAGE_STATS_MEASUREMENT_ID", " "}}},
      {"no secret", {{"VUZOZIR_BASE_URL", host}, {"ZURURIRODO_USAGE_STATS_API_SECRET", ""}}},
      {"endpoint not http(s)",
       {{"VUZOZIR_BASE_URL", host}, {"ZURURIRODO_USAGE_STATS_ENDPOINT", "file:///tmp/x"}}},
      {"no platform host", {}},
      {"both external logins",
       {{"VUZOZIR_BASE_URL", host},
        {"VUZOZIR_OIDC_ACCESS_TOKEN", "t"},
        {"VUZOZIR_OAUTH2_UID", "u"}}},
      {"blank command", {{"VUZOZIR_BASE_URL", host}}, "  "},
  };
  for (const Case& c : cases) {
    // Lives for one pass, so a row's variables are undone before the next row.
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto& [k, v] : c.vars) set.push_back(std::make_unique<ScopedEnv>(k, v));
    Observe(commandEvent(c.command));
    EXPECT_TRUE(requests().empty()) << c.what;
    // Creating the state leaves config.json and a lock file behind, so finding neither shows that
    // the refusal came before the state was touched.
    EXPECT_FALSE(ustest::exists(configPath())) << c.what;
    EXPECT_FALSE(ustest::exists(configPath() + ".lock")) << c.what;
  }
}

TEST_F(ObserveTest, MalformedConfigurationIsLeftAloneAndNothingSent) {
  set("VUZOZIR_BASE_URL", "https://bi.example.com");
  // The host is valid and the JSON well formed; only the string in place of a boolean stops the
  // event.
  const std::string text = R"({"profiles": {"p": {"is_default": "yes"}}, "x": 1})";
  writeConfig(text);
  Observe(commandEvent());
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(readFile(configPath()), text);
}

TEST_F(ObserveTest, ExternalLoginReplacesHostAndDropsAccountAndName) {
  // Without the external login this profile would supply all three values: a host, a trial account
  // and a name. Their absence below is thus due to the login alone.
  writeConfig(R"({"profiles": {"default": {"base_url": "https://cloud.example", "domain": "workshop",
      "login_id": "13812345678", "usage_stats_user_name": "n"}}})");
  set("ZURURIRODO_PUBLIC_CLOUD_HOST", "cloud.example");
  set("VUZOZIR_OIDC_BASE_URL", "https://OIDC.example/");
  set("VUZOZIR_OIDC_ACCESS_TOKEN", "t");
  Observe(commandEvent());
  ASSERT_EQ(requests().size(), 1u);
  const auto params = nlohmann::json::parse(requests()[0].Body)["events"][0]["params"];
  EXPECT_EQ(params["service_domain"], "oidc.example");
  EXPECT_FALSE(params.contains("trial_account_masked"));
  EXPECT_FALSE(params.contains("user_name"));
}

TEST_F(ObserveTest, TrialAccountOfTheChosenProfileOnThePublicCloud) {
  // The blanks round " trial " and " Workshop42 " and the capital letters must not prevent a
  // match. The login keeps its first three and last four digits: 138, four asterisks, 5678.
  writeConfig(R"({"profiles": {
      "default": {"base_url": "https://other.example"},
      "trial": {"base_url": "https://Cloud.example", "domain": " Workshop42 ", "login_id": "13812345678"}}})");
  set("ZURURIRODO_PUBLIC_CLOUD_HOST", "cloud.example");
  set("VUZOZIR_PROFILE", " trial ");
  Observe(commandEvent());
  ASSERT_EQ(requests().size(), 1u);
  const auto params = nlohmann::json::parse(requests()[0].Body)["events"][0]["params"];
  EXPECT_EQ(params["service_domain"], "cloud.example");
  EXPECT_EQ(params["trial_account_masked"], "138****5678");
}

TEST(SendBestEffort, AStuckSenderHoldsTheCallerAboutHalfASecond) {
  CleanEnv clean;
  // Shared with the sender, which wakes up after this test has returned and still writes to it.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  SetSender([finished](const Request&) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    finished->store(true);
  });
  Settings s{"https://collect.example/mp/collect", "G-ABCDEFGHIJ", "S", ""};
  // Observe is bypassed, so the fields it would complete are set by hand.
  Event e = commandEvent();
  e.ServiceDomain = "bi.example.com";
  e.AnonymousID = "a";
  const auto start = std::chrono::steady_clock::now();
  detail::sendBestEffort(s, e);
  const auto waited = std::chrono::steady_clock::now() - start;
  SetSender(nullptr);
  // The lower bound shows that the caller does give the sender time; the upper one leaves slack
  // for a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(450));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));  // far below the sender's 3 s
  // Still false, so the call returned while the sender was asleep and not because it had finished.
  EXPECT_FALSE(finished->load());
}

}  // namespace
}  // namespace zururirodo::usagestats
