// The pure rules of usage statistics: categories, host names, user names,
// the switch, the configuration folder, profile choice, external logins,
// trial-account masking and the collection URL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "usagestats/internal.h"
#include "usagestats/libs.h"
#include "usagestats/usagestats.h"
#include "usagestats/test_util.h"

namespace zururirodo::usagestats {
namespace {

using ustest::CleanEnv;
using ustest::ScopedEnv;

// Checks the decision functions one at a time, mostly through tables of input and expected result.
// Some depend on their arguments alone; those that read the environment run under a CleanEnv with
// ScopedEnv values laid over it in a narrower scope, so neither the machine's own variables nor an
// earlier row can affect a result. For hosts, folders and accounts an empty string is the answer
// for "none", while collectURL answers with nullopt. Failure messages carry the row's input, since
// all rows of a table share one assertion.
TEST(ErrorCategory, FirstMatchingRuleOnLowerCasedText) {
  // The rules look for pieces of text, so near misses matter as much as hits: "no such host" is
  // network but "no such file" is local_io. Capitals as in TIMEOUT show that case is ignored.
  const std::pair<std::string, std::string> cases[] = {
      {"Token expired", "auth"},
      {"请求 /api/metrics 失败: unauthorized", "auth"},  // auth comes before backend
      {"认证失败", "auth"},
      {"OAuth callback", "auth"},
      {"Validation failed for api", "validation"},
      {"指标校验未通过", "validation"},
      {"dial tcp: i/o TIMEOUT", "network"},
      {"connection refused", "network"},
      {"lookup x: no such host", "network"},
      {"请求 /api/metric-platform/x 失败: 500", "backend"},
      {"task 123 failed", "backend"},
      {"后端错误", "backend"},
      {"open /tmp/a.json: no such file or directory", "local_io"},
      {"read /dev/stdin: bad file descriptor", "local_io"},
      {"stat x: permission denied", "local_io"},
      {"write error", "local_io"},
      {"reopened", "unknown"},  // "open" without its blank
      {"path 必须以 / 开头", "unknown"},
      {"", "unknown"},
  };
  // No error at all is "none"; an error with an empty message is "unknown".
  EXPECT_EQ(ErrorCategory(nullptr), "none");
  for (const auto& [message, want] : cases) {
    Error e(message);
    EXPECT_EQ(ErrorCategory(&e), want) << message;
  }
}

TEST(Hostname, LowerCaseHostWithoutPort) {
  // A scheme is optional, and user, password, port and the brackets of an IPv6 address are
  // dropped. Whatever can't be read as a host gives an empty string instead of a guess:
  // "host:port" is not taken as the host "host", and "1http" fails because a scheme can't start
  // with a digit.
  const std::pair<std::string, std::string> cases[] = {
      {"https://BI.Example.COM:8443/path?x=1", "bi.example.com"},
      {"  bi.example.com  ", "bi.example.com"},
      {"bi.example.com:8080", "bi.example.com"},
      {"http://user:pw@host.example/x", "host.example"},
      {"https://[::1]:443/", "::1"},
      {"https://ÄBC.example", "äbc.example"},  // Unicode-wide lower-casing
      {"", ""},
      {"   ", ""},
      {"https://", ""},
      {"https:///path", ""},
      {"host:port", ""},           // not a port
      {"https://exa mple.com", ""},  // blank in a host name
      {"https://a%41.com", ""},      // ASCII may not be escaped in a host
      {"1http://x", ""},
      {"https://h.example/%zz", ""},  // a malformed escape anywhere spoils the URL
      {"https://h.example/a#%4", ""},
      {"https://h.example/%41?q=%zz", "h.example"},  // the query is not checked
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Hostname(in), want) << in;
}

TEST(NormalizeUserName, TrimmedAndCutAtHundredCodePoints) {
  // Each of these characters takes three bytes in UTF-8, so the name has 360 bytes and the
  // expected cut falls at 300. Counting bytes would keep 33 characters and a broken one.
  std::string name120;
  for (int i = 0; i < 120; ++i) name120 += "张";
  std::string name100;
  for (int i = 0; i < 100; ++i) name100 += "张";
  EXPECT_EQ(NormalizeUserName(name120), name100);
  // Trimming comes before the cut; otherwise the two leading blanks would use up two of the
  // hundred places.
  EXPECT_EQ(NormalizeUserName("  " + name120 + "  "), name100);
  // The cut falls after a blank: trimmed again.
  EXPECT_EQ(NormalizeUserName(std::string(99, 'a') + " b"), std::string(99, 'a'));
  // The ideographic space and the no-break space count as blanks too, though neither is ASCII.
  EXPECT_EQ(NormalizeUserName("\u3000李四\u00a0"), "李四");
  EXPECT_EQ(NormalizeUserName(""), "");
}

TEST(EffectiveEnabled, OffWordsIgnoringCaseAndBlanks) {
  CleanEnv clean;
  // Statistics stay on unless a known word turns them off, so unset, empty and unknown values such
  // as "disabled" all mean on. The match is on the whole trimmed word: "off-ish" does not count as
  // "off".
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"", true},       {"1", true},      {"disabled", true},
      {"0", false},         {" OFF ", false}, {"No", false},    {"false", false},
      {"\tfalse\n", false}, {"off-ish", true}, {"yes", true},
  };
  for (const auto& [value, want] : cases) {
    ScopedEnv v("VUZOZIR_USAGE_STATS", value);
    EXPECT_EQ(EffectiveEnabled(), want) << value.value_or("(unset)");
  }
}

TEST(ConfigDir, ExplicitThenXDGThenHome) {
  CleanEnv clean;
  {
    // The path is tidied as text: double slashes, "." and "c/.." vanish, and so does the final
    // slash. An explicit folder is used as it is, while the other two sources get "vuzozir"
    // appended.
    ScopedEnv d("VUZOZIR_CONFIG_DIR", "  /a//b/./c/../d/  ");
    EXPECT_EQ(ConfigDir(), "/a/b/d");
    EXPECT_EQ(ConfigFilePath(), "/a/b/d/config.json");
  }
  {
    ScopedEnv x("XDG_CONFIG_HOME", "/xdg");
    ScopedEnv h("HOME", "/home/u");
    EXPECT_EQ(ConfigDir(), "/xdg/vuzozir");
  }
  {
    // A relative XDG_CONFIG_HOME is passed over, or the location would depend on the working
    // directory.
    ScopedEnv x("XDG_CONFIG_HOME", "relative");
    ScopedEnv h("HOME", "/home/u");
    EXPECT_EQ(ConfigDir(), "/home/u/.config/vuzozir");
  }
  {
    // With no source left both functions return an empty string. ConfigFilePath must not build
    // "/config.json" from it, which would point at the root folder.
    ScopedEnv h("HOME", std::nullopt);
    EXPECT_EQ(ConfigDir(), "");
    EXPECT_EQ(ConfigFilePath(), "");
  }
}

TEST(Settings, VariablesReplaceDefaultsEvenWhenEmpty) {
  CleanEnv clean;  // sets all four to ""
  EXPECT_EQ(CurrentSettings().Endpoint, "");
  ScopedEnv e("ZURURIRODO_USAGE_STATS_ENDPOINT", " https://x.example/mp/collect ");
  ScopedEnv m("ZURURIRODO_USAGE_STATS_MEASUREMENT_ID", "G-ABCDEFGHIJ");
  ScopedEnv s("ZURURIRODO_USAGE_STATS_API_SECRET", "secret");
  ScopedEnv p("ZURURIRODO_PUBLIC_CLOUD_HOST", "cloud.example");
  // Taken after the variables are set: the settings are read at each call, so the empty endpoint
  // seen above is not remembered.
  const Settings got = CurrentSettings();
  EXPECT_EQ(got.Endpoint, "https://x.example/mp/collect");
  EXPECT_EQ(got.MeasurementID, "G-ABCDEFGHIJ");
  EXPECT_EQ(got.APISecret, "secret");
  EXPECT_EQ(got.PublicCloudHost, "cloud.example");
  EXPECT_TRUE(detail::sendable(got));
}

TEST(ExternalLogin, WhichLoginAndWhetherItsBaseURLCounts) {
  // applies says that some external login is present, baseURL whether it is complete enough to
  // supply the host. True with an empty URL is thus a result of its own: a login is there, but no
  // host can be taken from it.
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    bool applies;
    std::string baseURL;
  };
  // OIDC needs a base URL and a token; OAuth2 needs those and a UID or login ID as well. Trailing
  // slashes are cut from the URL, and a token of blanks counts as unset. Signs of both logins
  // cancel each other's URL.
  const Case cases[] = {
      {{}, false, ""},
      {{{"VUZOZIR_OIDC_BASE_URL", " https://oidc.example/// "}}, true, ""},  // no token
      {{{"VUZOZIR_OIDC_BASE_URL", "https://oidc.example/"}, {"VUZOZIR_OIDC_ACCESS_TOKEN", "t"}},
       true, "https://oidc.example"},
      {{{"VUZOZIR_OAUTH2_UID", "u"}}, true, ""},
      {{{"VUZOZIR_OAUTH2_BASE_URL", "https://o.example"}, {"VUZOZIR_OAUTH2_ACCESS_TOKEN", "t"}},
       true, ""},  // neither UID nor login ID
      {{{"VUZOZIR_OAUTH2_BASE_URL", "https://o.example"},
        {"VUZOZIR_OAUTH2_ACCESS_TOKEN", "t"},
        {"VUZOZIR_OAUTH2_LOGIN_ID", "l"}},
       true, "https://o.example"},
      {{{"VUZOZIR_OIDC_ACCESS_TOKEN", "t"}, {"VUZOZIR_OAUTH2_UID", "u"}}, true, ""},  // both
      {{{"VUZOZIR_OIDC_ACCESS_TOKEN", "  "}}, false, ""},
  };
  for (const Case& c : cases) {
    // Built anew in each pass, before the row's variables, so that each row starts from the same
    // state.
    CleanEnv clean;
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto& [k, v] : c.vars) set.push_back(std::make_unique<ScopedEnv>(k, v));
    const auto got = detail::externalAuthBaseURL();
    EXPECT_EQ(got.applies, c.applies) << ::testing::PrintToString(c.vars);
    EXPECT_EQ(got.baseURL, c.baseURL) << ::testing::PrintToString(c.vars);
  }
}

TEST(TrialAccount, MaskedOnlyOnThePublicCloudHost) {
  using detail::Profile;
  // The defaults leave the last two fields blank, which suits the rows that rely on domain and
  // login.
  auto profile = [](std::string base, std::string domain, std::string login, std::string auth = "",
                    std::string masked = "") {
    Profile p;
    p.baseURL = std::move(base);
    p.domain = std::move(domain);
    p.loginID = std::move(login);
    p.authMethod = std::move(auth);
    p.trialAccountMasked = std::move(masked);
    return p;
  };
  const std::string pub = "cloud.example";
  // serviceDomain is the host being reported and publicHost the configured one. An account is
  // given only if both of these and the profile's own host agree.
  struct Case {
    Profile p;
    std::string serviceDomain;
    std::string publicHost;
    std::string want;
  };
  // There are two ways to an account. A workshop domain with an 11-digit login gets masked here:
  // of 13812345678 the middle 1234 is hidden. A personal_token profile brings a masked value
  // along, which passes only as three digits, four asterisks and four digits. A full number in
  // that field yields nothing, so it is never passed on unmasked.
  const Case cases[] = {
      {profile("https://cloud.example", "Workshop-1", " 13812345678 "), "cloud.example", pub,
       "138****5678"},
      {profile("https://CLOUD.example:443/", "workshop", "13812345678"), " Cloud.Example ", pub,
       "138****5678"},
      {profile("https://cloud.example", "workshop", "+8613812345678"), "cloud.example", pub, ""},
      {profile("https://cloud.example", "workshop", "1381234567"), "cloud.example", pub, ""},
      {profile("https://cloud.example", "acme", "13812345678"), "cloud.example", pub, ""},
      {profile("https://other.example", "workshop", "13812345678"), "cloud.example", pub, ""},
      {profile("https://cloud.example", "workshop", "13812345678"), "other.example", pub, ""},
      {profile("https://cloud.example", "workshop", "13812345678"), "cloud.example", "", ""},
      {profile("", "workshop", "13812345678"), "", "", ""},  // no public host configured
      {profile("https://cloud.example", "x", "", "personal_token", " 138****5678 "),
       "cloud.example", pub, "138****5678"},
      {profile("https://cloud.example", "x", "13812345678", "personal_token", "13812345678"),
       "cloud.example", pub, ""},
      {profile("https://cloud.example", "x", "", "personal_token", "138*****678"),
       "cloud.example", pub, ""},
      {profile("https://other.example", "x", "", "personal_token", "138****5678"),
       "cloud.example", pub, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::trialAccountMasked(c.p, c.serviceDomain, c.publicHost), c.want)
        << c.p.baseURL << " " << c.p.domain << " " << c.p.loginID << " " << c.p.authMethod;
  }
}

TEST(CollectURL, SecretAndIDAddedAndWholeQuerySorted) {
  // The endpoint's query is split up, joined with the two new values, sorted by key and encoded
  // again: the secret "s/x y" becomes s%2Fx+y, and a bare k becomes k=. Repeated keys keep their
  // order, so a=b%2Fc stays before a=2, and the fragment is dropped. Anything but http or https
  // with a host and a numeric port gives nullopt.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://www.example.com/mp/collect",
       "https://www.example.com/mp/collect?api_secret=s%2Fx+y&measurement_id=G-ABC"},
      {"http://127.0.0.1:9/mp/collect?z=1&a=b%2Fc&a=2#frag",
       "http://127.0.0.1:9/mp/collect?a=b%2Fc&a=2&api_secret=s%2Fx+y&measurement_id=G-ABC&z=1"},
      // The endpoint's own secret is replaced; malformed pairs are dropped.
      {"https://h/c?api_secret=old&bad=%zz&x;y=1&&k",
       "https://h/c?api_secret=s%2Fx+y&k=&measurement_id=G-ABC"},
      {"HTTPS://h/c", "HTTPS://h/c?api_secret=s%2Fx+y&measurement_id=G-ABC"},
      {"ftp://h/c", std::nullopt},
      {"/mp/collect", std::nullopt},
      {"https:///mp/collect", std::nullopt},
      {"www.example.com/mp/collect", std::nullopt},
      {"https://h:x/c", std::nullopt},
  };
  for (const auto& [endpoint, want] : cases) {
    EXPECT_EQ(detail::collectURL(endpoint, "G-ABC", "s/x y"), want) << endpoint;
  }
}

TEST(ClientID, FirstHalfOfSHA256OfDomainAndID) {
  auto id = detail::clientID("bi.example.com", "0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(id.has_value()) << id.error().message();
  // SHA-256 has 64 hex digits, of which the first 32 are kept. The fixed value guards the way
  // domain and ID are joined: any change there would give existing users new client IDs.
  EXPECT_EQ(*id, "8039c26c3b21776505dd5eee45176025");
}

TEST(Libraries, LoadedOnDemand) {
  // Both libraries must be installed where the tests run; a missing one shows up here under its
  // own name.
  EXPECT_TRUE(detail::curl().has_value());
  EXPECT_TRUE(detail::crypto().has_value());
}

}  // namespace
}  // namespace zururirodo::usagestats
