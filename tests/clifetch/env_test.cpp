// The child's environment and the identity the sibling would use.
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clifetch/clifetch.h"
#include "clifetch/internal.h"
#include "clifetch/test_util.h"

namespace zururirodo::clifetch {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Env = std::vector<std::string>;

// The tests pin down two results: the list of variables a Client builds for its child process, and
// the profile, base URL and domain read from variables and a JSON config. withOptions builds a
// Client with a fixed path and kind and applies the options in the order given. The table hands
// applyEnv an explicit parent list, so its rows do not depend on the real environment.
// IdentityTest feeds environmentIdentity from a map and writes config files into a temporary
// folder. The tests that read through a Client use the real environment and must set or clear the
// variables involved first.
Client withOptions(std::vector<Option> options) {
  Client c("/bin/vuzozir", "vuzozir");
  for (auto& o : options) o(c);
  return c;
}

TEST(ApplyEnv, Table) {
  struct Case {
    std::string name;
    std::vector<Option> options;
    Env parent;
    Env want;
  };
  // This form takes no version, yet the rows using it expect an empty
  // NORVANE_REQUEST_CLIENT_VERSION entry. That entry must be present to push out an inherited
  // value such as 9.
  const auto md = WithRequestMetadata("zururirodo", "business-dict.list");
  // Expected order is: surviving parent entries, the fixed pair, extra entries, then metadata.
  // When the parent holds a name twice the first entry wins, so X=1 stays and X=2 goes; among
  // extra entries the last wins, so K=1 gives way to K=2.
  const Case cases[] = {
      {"plain parent gets usage stats off and structured errors on",
       {},
       {"PATH=/bin", "HOME=/h"},
       {"PATH=/bin", "HOME=/h", "VUZOZIR_USAGE_STATS=0", "VUZOZIR_STRUCTURED_ERROR=1"}},
      {"user's usage-stats setting never reaches the child",
       {},
       {"VUZOZIR_USAGE_STATS=1", "A=1", "VUZOZIR_USAGE_STATS=", "B=2"},
       {"A=1", "B=2", "VUZOZIR_USAGE_STATS=0", "VUZOZIR_STRUCTURED_ERROR=1"}},
      {"a set structured-error value passes, even 0",
       {},
       {"VUZOZIR_STRUCTURED_ERROR=0"},
       {"VUZOZIR_STRUCTURED_ERROR=0", "VUZOZIR_USAGE_STATS=0"}},
      {"an empty structured-error value counts as unset and is replaced, not shadowed",
       {},
       {"A=1", "VUZOZIR_STRUCTURED_ERROR=", "B=2"},
       {"A=1", "B=2", "VUZOZIR_USAGE_STATS=0", "VUZOZIR_STRUCTURED_ERROR=1"}},
      {"a name inherited twice keeps the entry getenv sees",
       {},
       {"VUZOZIR_STRUCTURED_ERROR=0", "X=1", "VUZOZIR_STRUCTURED_ERROR=", "X=2"},
       {"VUZOZIR_STRUCTURED_ERROR=0", "X=1", "VUZOZIR_USAGE_STATS=0"}},
      {"an empty first entry of a name inherited twice",
       {},
       {"VUZOZIR_STRUCTURED_ERROR=", "VUZOZIR_STRUCTURED_ERROR=0"},
       {"VUZOZIR_USAGE_STATS=0", "VUZOZIR_STRUCTURED_ERROR=1"}},
      {"keys compare exactly",
       {},
       {"vuzozir_usage_stats=1", "VUZOZIR_USAGE_STATS_X=1"},
       {"vuzozir_usage_stats=1", "VUZOZIR_USAGE_STATS_X=1", "VUZOZIR_USAGE_STATS=0",
        "VUZOZIR_STRUCTURED_ERROR=1"}},
      {"metadata replaces the parent's entries instead of duplicating them",
       {md},
       {"NORVANE_REQUEST_COMMAND=other", "X=1", "NORVANE_REQUEST_CLIENT=someone",
        "NORVANE_REQUEST_CLIENT_VERSION=9"},
       {"X=1", "VUZOZIR_USAGE_STATS=0", "VUZOZIR_STRUCTURED_ERROR=1",
        "NORVANE_REQUEST_CLIENT=zururirodo", "NORVANE_REQUEST_CLIENT_VERSION=",
        "NORVANE_REQUEST_COMMAND=business-dict.list"}},
      {"without metadata the parent's entries pass",
       {},
       {"NORVANE_REQUEST_COMMAND=other"},
       {"NORVANE_REQUEST_COMMAND=other", "VUZOZIR_USAGE_STATS=0", "VUZOZIR_STRUCTURED_ERROR=1"}},
      {"empty metadata values are still sent",
       {WithRequestMetadataVersion(" ", "", "")},
       {},
       {"VUZOZIR_USAGE_STATS=0", "VUZOZIR_STRUCTURED_ERROR=1", "NORVANE_REQUEST_CLIENT=",
        "NORVANE_REQUEST_CLIENT_VERSION=", "NORVANE_REQUEST_COMMAND="}},
      {"extra entries come after the fixed ones and before metadata, replacing inherited ones",
       {md, WithExtraEnv({"VUZOZIR_PROFILE=prod", "K=v"})},
       {"VUZOZIR_PROFILE=dev"},
       {"VUZOZIR_USAGE_STATS=0", "VUZOZIR_STRUCTURED_ERROR=1", "VUZOZIR_PROFILE=prod", "K=v",
        "NORVANE_REQUEST_CLIENT=zururirodo", "NORVANE_REQUEST_CLIENT_VERSION=",
        "NORVANE_REQUEST_COMMAND=business-dict.list"}},
      {"a later extra entry replaces an earlier one of ours",
       {WithExtraEnv({"K=1", "VUZOZIR_STRUCTURED_ERROR=0", "K=2"})},
       {"PATH=/bin"},
       {"PATH=/bin", "VUZOZIR_USAGE_STATS=0", "VUZOZIR_STRUCTURED_ERROR=0", "K=2"}},
  };
  for (const auto& c : cases) {
    // ElementsAreArray compares order as well as content, so moving an entry fails the row even if
    // the set of variables is the same.
    EXPECT_THAT(withOptions(c.options).applyEnv(c.parent), ElementsAreArray(c.want)) << c.name;
  }
}

// An extra entry outranks the process, and among extra entries the last one wins: "one" then "two"
// reads as "two". A name found in neither place reads as an empty string.
TEST(EffectiveEnv, LastExtraEntryThenProcessThenEmpty) {
  cftest::ScopedEnv a("CLIFETCH_TEST_A", "from-process");
  cftest::ScopedEnv b("CLIFETCH_TEST_B", std::nullopt);
  // NOEQUALS has no equals sign, so it defines no variable and the lookup below gives an empty
  // string instead of failing.
  Client c = withOptions({WithExtraEnv({"CLIFETCH_TEST_A=one", "NOEQUALS", "CLIFETCH_TEST_A=two"})});
  EXPECT_EQ(c.effectiveEnv("CLIFETCH_TEST_A"), "two");
  EXPECT_EQ(withOptions({}).effectiveEnv("CLIFETCH_TEST_A"), "from-process");
  EXPECT_EQ(c.effectiveEnv("CLIFETCH_TEST_B"), "");
  EXPECT_EQ(c.effectiveEnv("NOEQUALS"), "");
}

// GoogleTest builds a new fixture for each test, so the map and the folder start empty and no
// state carries over between tests.
class IdentityTest : public ::testing::Test {
 protected:
  cftest::TempDir tmp;
  std::map<std::string, std::string> env;

  // userDir is the per-user configuration folder used when VUZOZIR_CONFIG_DIR is not given;
  // nullopt means that no such folder is known.
  EnvironmentIdentity identity(bool light, std::optional<std::string> userDir = std::nullopt) {
    return detail::environmentIdentity(
        light,
        [this](std::string_view k) {
          // The key is copied into a std::string because this map cannot be searched with a
          // string_view. A missing key gives an empty string, so the code under test cannot tell
          // unset from empty here.
          auto it = env.find(std::string(k));
          return it == env.end() ? std::string() : it->second;
        },
        userDir);
  }
  void config(const std::string& dir, const std::string& json) {
    tmp.write(dir + "/config.json", json);
  }
};

TEST_F(IdentityTest, ExternalLogins) {
  // The steps below edit one map, so their order matters. One variable of each login kind is
  // enough to make both count as configured.
  env["VUZOZIR_OIDC_ACCESS_TOKEN"] = "t";
  env["VUZOZIR_OAUTH2_UID"] = "u";
  env["VUZOZIR_BASE_URL"] = "https://bi.example.com/";
  env["VUZOZIR_PROFILE"] = " dev ";
  // Both kinds configured: nothing can be said.
  EXPECT_EQ(identity(false), (EnvironmentIdentity{}));
  // The light variant ignores them and uses the base URL.
  EXPECT_EQ(identity(true), (EnvironmentIdentity{"dev", "https://bi.example.com", ""}));

  env.erase("VUZOZIR_OIDC_ACCESS_TOKEN");
  env["VUZOZIR_OAUTH2_BASE_URL"] = " https://oauth.example.com// ";
  // The blanks and both trailing slashes are removed. The login kind takes the place of the
  // profile name, although VUZOZIR_PROFILE still says dev.
  EXPECT_EQ(identity(false), (EnvironmentIdentity{"external-oauth2", "https://oauth.example.com", ""}));

  env.erase("VUZOZIR_OAUTH2_UID");
  env.erase("VUZOZIR_OAUTH2_BASE_URL");
  env["VUZOZIR_OIDC_BASE_URL"] = "https://oidc.example.com/";
  EXPECT_EQ(identity(false), (EnvironmentIdentity{"external-oidc", "https://oidc.example.com", ""}));

  // Blank values do not count.
  env["VUZOZIR_OIDC_BASE_URL"] = "  ";
  // With no external login left, the identity falls back to the trimmed profile name and
  // VUZOZIR_BASE_URL.
  EXPECT_EQ(identity(false), (EnvironmentIdentity{"dev", "https://bi.example.com", ""}));
}

TEST_F(IdentityTest, BaseURLFromEitherVariable) {
  env["CLIFETCH_BASE_URL"] = "https://fallback.example.com";
  EXPECT_EQ(identity(false), (EnvironmentIdentity{"", "https://fallback.example.com", ""}));
  env["VUZOZIR_BASE_URL"] = "///";  // nothing left once the slashes go
  EXPECT_EQ(identity(true), (EnvironmentIdentity{"", "https://fallback.example.com", ""}));
  env["VUZOZIR_BASE_URL"] = "https://main.example.com";
  // VUZOZIR_BASE_URL wins while CLIFETCH_BASE_URL is still set; the second is used only when the
  // first has nothing left after trimming.
  EXPECT_EQ(identity(true), (EnvironmentIdentity{"", "https://main.example.com", ""}));
}

TEST_F(IdentityTest, ProfilesFromConfig) {
  config("cfg", R"({
    "usage_stats": {"enabled": true},
    "profiles": {
      "prod": {"base_url": " https://prod.example.com/ ", "domain": " corp ", "is_default": true},
      "dev": {"BASE_URL": "https://dev.example.com", "Domain": "d1", "domain": "d2"}
    }})");
  // The / operator binds tighter than +, so the folder path is built first and then padded with
  // blanks, which the lookup has to trim.
  env["VUZOZIR_CONFIG_DIR"] = " " + tmp / "cfg" + " ";
  // No profile is named, so the entry marked is_default is chosen even though dev sorts before
  // prod.
  EXPECT_EQ(identity(false), (EnvironmentIdentity{"prod", "https://prod.example.com", "corp"}));
  env["VUZOZIR_PROFILE"] = "dev";
  // Keys match without regard to case and the last match wins, so Domain d1 is overwritten by
  // domain d2.
  EXPECT_EQ(identity(false), (EnvironmentIdentity{"dev", "https://dev.example.com", "d2"}));
  env["VUZOZIR_PROFILE"] = "unknown";
  // A named profile that the file lacks keeps its name with no URL; it does not slide back to the
  // default profile prod.
  EXPECT_EQ(identity(false), (EnvironmentIdentity{"unknown", "", ""}));
  // The light variant never reads the file.
  env.erase("VUZOZIR_PROFILE");
  EXPECT_EQ(identity(true), (EnvironmentIdentity{}));
}

TEST_F(IdentityTest, UserConfigDirectoryWhenNoneIsGiven) {
  config("home/vuzozir", R"({"profiles": {"b": {"base_url": "https://b"}, "a": {"base_url": "https://a"}}})");
  // The file is looked for in a vuzozir folder below the given one. Nothing is marked as default,
  // so a is chosen by name although b is written first.
  EXPECT_EQ(identity(false, tmp / "home"), (EnvironmentIdentity{"a", "https://a", ""}));
  EXPECT_EQ(identity(false, std::nullopt), (EnvironmentIdentity{}));
}

TEST_F(IdentityTest, BrokenConfigFallsBack) {
  env["VUZOZIR_PROFILE"] = "p";
  env["VUZOZIR_CONFIG_DIR"] = tmp / "cfg";
  // Some of these are invalid JSON, some have a wrong type and some are valid but hold no profile.
  // All must end the same way: the name from the variable survives, with no URL and no error.
  const std::string broken[] = {
      "not json",
      "[]",
      R"({"profiles": []})",
      R"({"profiles": {"p": {"is_default": "yes"}}})",
      R"({"profiles": {"p": {"base_url": 5}}})",
      R"({"profiles": {}})",
      "null",
  };
  for (const auto& text : broken) {
    config("cfg", text);
    EXPECT_EQ(identity(false), (EnvironmentIdentity{"p", "", ""})) << text;
  }
  std::filesystem::remove(tmp / "cfg/config.json");
  // A missing file is treated like a broken one.
  EXPECT_EQ(identity(false), (EnvironmentIdentity{"p", "", ""}));
}

TEST_F(IdentityTest, NullEntriesAndLastDuplicate) {
  env["VUZOZIR_CONFIG_DIR"] = tmp / "cfg";
  config("cfg", R"({"profiles": {"x": {"base_url": "https://old"}, "x": {"base_url": "https://new"}},
                    "other": null})");
  EXPECT_EQ(identity(false), (EnvironmentIdentity{"x", "https://new", ""}));
  config("cfg", R"({"profiles": {"default": null, "a": {"base_url": "https://a"}}})");
  // An entry named default is preferred over a, which sorts first. Its null value still counts as
  // an existing profile with empty fields.
  EXPECT_EQ(identity(false), (EnvironmentIdentity{"default", "", ""}));
}

TEST(ClientIdentity, ReadsThroughEffectiveEnv) {
  cftest::TempDir tmp;
  tmp.write("cfg/config.json", R"({"profiles": {"x": {"base_url": "https://x/", "domain": "dx"}}})");
  // The client also reads the process environment, so values set on the machine running the tests
  // would otherwise change the result.
  cftest::ScopedEnv base("VUZOZIR_BASE_URL", std::nullopt);
  cftest::ScopedEnv base2("CLIFETCH_BASE_URL", std::nullopt);
  cftest::ScopedEnv prof("VUZOZIR_PROFILE", std::nullopt);
  // The process points at an unusable folder on purpose: the expected profile x can only come from
  // the extra entry given to the client.
  cftest::ScopedEnv dir("VUZOZIR_CONFIG_DIR", "/nonexistent");
  // External logins take precedence over the config file, so one of these left set could hide
  // profile x.
  for (const char* k : {"VUZOZIR_OIDC_BASE_URL", "VUZOZIR_OIDC_ACCESS_TOKEN", "VUZOZIR_OAUTH2_BASE_URL",
                        "VUZOZIR_OAUTH2_ACCESS_TOKEN", "VUZOZIR_OAUTH2_UID", "VUZOZIR_OAUTH2_LOGIN_ID"}) {
    ::unsetenv(k);
  }
  Client c = withOptions({WithExtraEnv({"VUZOZIR_CONFIG_DIR=" + tmp / "cfg"})});
  EXPECT_EQ(c.EnvironmentIdentity(), (EnvironmentIdentity{"x", "https://x", "dx"}));
}

}  // namespace
}  // namespace zururirodo::clifetch
