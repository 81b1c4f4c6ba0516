// The usage_stats entry of the sibling CLI's config.json: reading, the
// session rule, and the rewrite that must keep the sibling's file whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "usagestats/internal.h"
#include "usagestats/test_util.h"

namespace zururirodo::usagestats::detail {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ustest::readFile;
using ustest::TempDir;

// Tests the usage state at three levels: parsing and rendering on strings, the session rule on
// plain values, and ensureUsageStatsState on real files in a fresh TempDir for each case. The last
// tests fork children that work on one shared folder, while the parent judges them by exit code
// and by what is on disk. After a fork no memory is shared, so files and exit codes carry all
// results back. Children report failure by a nonzero code and leave the gtest assertions to the
// parent, which must collect every child before its final checks.
struct stat statOf(const std::string& path) {
  // Zero-filled, so a path that stat cannot read shows mode 0 and fails the permission checks
  // instead of comparing stray bytes.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

TEST(ParseConfig, KnownKeysTypedOthersKeptAsWritten) {
  // "Profiles" and "BASE_URL" are spelled in another case than in the other tests, so this input
  // also pins that known keys match whatever their case. The null profile still counts as an entry
  // with blank fields, hence the size of 2, and a null string member is accepted.
  auto cfg = parseConfig(R"({"Profiles": {"p": {"BASE_URL": "https://h", "is_default": true,
      "usage_stats_user_name": null}, "q": null}, "usage_stats": {"anonymous_id": "x",
      "session_id": 17, "session_updated_at": 18}, "other": [1, 2.50, {"k": 1}]})");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  ASSERT_EQ(cfg->profiles.size(), 2u);
  EXPECT_EQ(cfg->profiles.at("p").baseURL, "https://h");
  EXPECT_TRUE(cfg->profiles.at("p").isDefault);
  EXPECT_EQ(cfg->profiles.at("q").baseURL, "");
  EXPECT_EQ(cfg->usage, (UsageState{"x", 17, 18}));
  // Decoding and writing this value again would turn 2.50 into 2.5, so raw must hold the source
  // text itself.
  EXPECT_EQ(cfg->raw.at("other"), R"([1, 2.50, {"k": 1}])");

  // A top-level null counts as a configuration without members, the same as {}, and not as an
  // error.
  for (std::string_view empty : {"null", " {} "}) {
    auto e = parseConfig(empty);
    ASSERT_TRUE(e.has_value()) << empty;
    EXPECT_TRUE(e->raw.empty());
  }
}

TEST(ParseConfig, MalformedFileOrWrongTypeOfAKnownKey) {
  // The prefix tells two stages apart. Text that is not one complete object (empty, cut short, an
  // array, or followed by more text) fails as "parse config object"; a sound object with a wrongly
  // typed known key fails as "parse config". Numbers are not bent to fit: 1.5 is refused as a
  // session_id, and 9223372036854775808 is one more than a signed 64-bit integer holds.
  const std::pair<std::string, std::string> cases[] = {
      {"", "parse config object: "},
      {"{", "parse config object: "},
      {"[]", "parse config object: "},
      {R"({"a":1} x)", "parse config object: "},
      {R"({"profiles": []})", "parse config: "},
      {R"({"profiles": {"p": []}})", "parse config: "},
      {R"({"profiles": {"p": {"is_default": "yes"}}})", "parse config: "},
      {R"({"profiles": {"p": {"login_id": 13812345678}}})", "parse config: "},
      {R"({"usage_stats": {"session_id": 1.5}})", "parse config: "},
      {R"({"usage_stats": {"session_id": "1"}})", "parse config: "},
      {R"({"usage_stats": {"session_updated_at": 9223372036854775808}})", "parse config: "},
      {R"({"usage_stats": "x"})", "parse config: "},
  };
  for (const auto& [text, prefix] : cases) {
    auto cfg = parseConfig(text);
    // Stops on an unexpected success, because the next check reads the error.
    ASSERT_FALSE(cfg.has_value()) << text;
    EXPECT_THAT(cfg.error().message(), StartsWith(prefix)) << text;
  }
}

TEST(RenderConfig, SortedIndentedOtherMembersKeepTheirText) {
  auto cfg = parseConfig(
      "{\"zeta\": {\"b\":1, \"a\":[ ], \"c\":{ }},\n \"big\": 123456789012345678901234567890,"
      " \"profiles\": {\"p\": {\"base_url\": \"https://x<y>&z\"}}, \"usage_stats\":"
      " {\"anonymous_id\":\"old\"}, \"n\": 1.50, \"s\": \"\\u00e9 \\\" \\u2028 \xE2\x80\xA8\","
      " \"k<\": [1,[2,{}]]}");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  // The state comes from the second argument and replaces the parsed entry as a whole: "old" gives
  // way to "abc".
  EXPECT_EQ(renderConfig(*cfg, {"abc", 100, 200}),
            "{\n"
            "  \"big\": 123456789012345678901234567890,\n"
            "  \"k\\u003c\": [\n"
            "    1,\n"
            "    [\n"
            "      2,\n"
            "      {}\n"
            "    ]\n"
            "  ],\n"
            "  \"n\": 1.50,\n"
            "  \"profiles\": {\n"
            "    \"p\": {\n"
            "      \"base_url\": \"https://x\\u003cy\\u003e\\u0026z\"\n"
            "    }\n"
            "  },\n"
            "  \"s\": \"\\u00e9 \\\" \\u2028 \\u2028\",\n"
            "  \"usage_stats\": {\n"
            "    \"anonymous_id\": \"abc\",\n"
            "    \"session_id\": 100,\n"
            "    \"session_updated_at\": 200\n"
            "  },\n"
            "  \"zeta\": {\n"
            "    \"b\": 1,\n"
            "    \"a\": [],\n"
            "    \"c\": {}\n"
            "  }\n"
            "}");
  // Empty parts of the state are left out.
  EXPECT_EQ(renderConfig(Config{}, {}), "{\n  \"usage_stats\": {}\n}");
}

TEST(SessionRule, GapsUpTo1800SecondsKeepTheSession) {
  // A fixed ID makes the outcome predictable. The optional is there because a generator may fail
  // to deliver.
  auto fixedID = [] { return std::optional<std::string>("new-id"); };
  // changed mirrors the three answers of advanceState: true means the state must be written, false
  // that it is already current, nullopt that no ID could be made.
  struct Case {
    UsageState in;
    std::int64_t now;
    std::optional<bool> changed;
    UsageState out;
  };
  // The three values of a state are the anonymous ID, the session ID and the time of the last
  // update. A new session takes the current second as its ID, so a gap of 1801 from 1000 gives
  // session 2801. A session ID or update time of zero or less cannot be continued and starts a
  // session at now.
  const Case cases[] = {
      {{"a", 1000, 1000}, 2800, true, {"a", 1000, 2800}},  // exactly 1800: same session
      {{"a", 1000, 1000}, 2801, true, {"a", 2801, 2801}},  // 1801: a new one
      {{"a", 1000, 1000}, 1000, false, {"a", 1000, 1000}},  // same second: nothing to write
      {{"a", 0, 1000}, 1000, true, {"a", 1000, 1000}},
      {{"a", 900, 0}, 1000, true, {"a", 1000, 1000}},
      {{"a", -5, 1000}, 1000, true, {"a", 1000, 1000}},
      {{" ", 1000, 1000}, 1000, true, {"new-id", 1000, 1000}},
      {{"a", 4000, 5000}, 4000, true, {"a", 4000, 4000}},  // clock went back
  };
  for (const Case& c : cases) {
    // advanceState edits its argument, so it gets a copy and the row stays intact for the
    // messages.
    UsageState s = c.in;
    EXPECT_EQ(advanceState(s, c.now, fixedID), c.changed) << c.in.sessionID << "@" << c.now;
    EXPECT_EQ(s, c.out) << c.in.sessionID << "@" << c.now;
  }
  // The blank state needs an ID and the generator gives none; that must be distinct from false,
  // which means there is nothing to write.
  UsageState blank;
  EXPECT_EQ(advanceState(blank, 1, [] { return std::optional<std::string>(); }), std::nullopt);
}

TEST(RandomID, ThirtyTwoLowerHexDigits) {
  auto a = randomID();
  auto b = randomID();
  // Both results are optionals and are dereferenced below, so a failed draw has to end the test
  // here.
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{32}"))) << *a;
  // 32 hex digits carry 128 bits, so two equal draws would point to a repeated seed and not to
  // chance.
  EXPECT_NE(*a, *b);
}

TEST(EnsureState, NewFileIsPrivateInAPrivateFolder) {
  TempDir tmp;
  ::umask(022);
  // Two missing levels, because the folder in between must be created as private as the last one.
  // Under the umask of 022 default modes would come out as 0755 and 0644, so 0700 and 0600 can
  // only be set on purpose.
  const std::string dir = tmp / "a/b";
  auto st = ensureUsageStatsState(dir, 1000);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(st->sessionID, 1000);
  EXPECT_EQ(statOf(tmp / "a").st_mode & 0777, 0700u);
  EXPECT_EQ(statOf(dir).st_mode & 0777, 0700u);
  EXPECT_EQ(statOf(dir + "/config.json").st_mode & 0777, 0600u);
  // The ID comes from the returned state, so file and return value have to agree. The text ends at
  // the brace, without a newline.
  EXPECT_EQ(readFile(dir + "/config.json"),
            "{\n  \"usage_stats\": {\n    \"anonymous_id\": \"" + st->anonymousID +
                "\",\n    \"session_id\": 1000,\n    \"session_updated_at\": 1000\n  }\n}");
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2);  // config.json and its lock file
}

TEST(EnsureState, ExistingFileKeepsModeAndKeysAndSameSecondIsNotRewritten) {
  TempDir tmp;
  const std::string path = tmp.write("config.json",
                                     R"({"profiles":{"p":{"base_url":"https://h"}},"big":)"
                                     R"(123456789012345678901234567890,"usage_stats":)"
                                     R"({"anonymous_id":"keep","session_id":10,)"
                                     R"("session_updated_at":10}})",
                                     0640);
  // The stored update time is 10, so at 20 the session goes on and only the update time moves,
  // which forces a write.
  auto first = ensureUsageStatsState(tmp.path(), 20);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(*first, (UsageState{"keep", 10, 20}));
  const std::string text = readFile(path);
  EXPECT_THAT(text, HasSubstr("\"big\": 123456789012345678901234567890"));
  EXPECT_THAT(text, HasSubstr("\"base_url\": \"https://h\""));
  // A new file would get 0600; an existing one keeps the group read bit it had.
  EXPECT_EQ(statOf(path).st_mode & 0777, 0640u);

  const struct stat before = statOf(path);
  auto second = ensureUsageStatsState(tmp.path(), 20);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  const struct stat after = statOf(path);
  // A file renamed into place would have another inode, and one written in place another
  // modification time. Both are compared because either way of writing would break the promise.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(readFile(path), text);
}

TEST(EnsureState, FileThatDoesNotParseIsNeverRewritten) {
  // The empty text matters most: a missing file is created, but an existing empty one is an error
  // and stays empty.
  for (std::string bad : {"", "{\"profiles\": {", "[1]", R"({"usage_stats":{"session_id":"1"}})"}) {
    TempDir tmp;
    const std::string path = tmp.write("config.json", bad, 0600);
    EXPECT_FALSE(ensureUsageStatsState(tmp.path(), 1000).has_value()) << bad;
    EXPECT_EQ(readFile(path), bad);
  }
}

TEST(EnsureState, LinkedConfigurationStaysLinked) {
  TempDir tmp;
  const std::string target = tmp.write("dotfiles/vuzozir.json", R"({"a":1})", 0600);
  std::filesystem::create_directories(tmp / "cfg");
  ASSERT_EQ(::symlink(target.c_str(), (tmp / "cfg/config.json").c_str()), 0);
  ASSERT_TRUE(ensureUsageStatsState(tmp / "cfg", 1000).has_value());
  struct stat lst {};
  // lstat looks at the link itself, where statOf would follow it. Renaming a new file over the
  // link's own path would leave a regular file here and the target unchanged.
  ASSERT_EQ(::lstat((tmp / "cfg/config.json").c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  EXPECT_THAT(readFile(target), HasSubstr("\"session_id\": 1000"));
  EXPECT_THAT(readFile(target), HasSubstr("\"a\": 1"));
}

// Runs f in a child process; returns the child's pid.
template <class F>
pid_t forkRun(F f) {
  const pid_t pid = ::fork();
  // _exit skips the destructors and exit handlers copied from the parent, so the child neither
  // cleans up the test's objects nor flushes inherited output a second time.
  if (pid == 0) ::_exit(f());
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  // A signal may interrupt the wait without the child having ended, so it is tried again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal maps above 128, as in a shell: SIGKILL, number 9, gives 137 and can't pass
  // for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(EnsureState, ConcurrentFirstRunsAgreeOnOneIdentity) {
  TempDir tmp;
  const std::string dir = tmp / "cfg";
  // All start together: they block on a pipe until the parent closes it.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> kids;
  for (int i = 0; i < 6; ++i) {
    kids.push_back(forkRun([&, i] {
      ::close(gate[1]);
      char c;
      // The read returns 0 only when no process holds the write end any more. Each child therefore
      // closes its own copy first; otherwise it would wait for itself.
      while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
      }
      auto st = ensureUsageStatsState(dir, 5000);
      if (!st) return 1;
      // The temporary stream is closed at the end of this statement, so the ID is on disk before
      // _exit, which flushes nothing.
      std::ofstream(tmp / ("id-" + std::to_string(i))) << st->anonymousID;
      return 0;
    }));
  }
  ::close(gate[0]);
  ::close(gate[1]);
  // The ID files are complete only after all children have ended.
  for (pid_t k : kids) EXPECT_EQ(waitExit(k), 0);
  const std::string first = readFile(tmp / "id-0");
  EXPECT_EQ(first.size(), 32u);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(readFile(tmp / ("id-" + std::to_string(i))), first);
  auto cfg = loadConfig(dir + "/config.json");
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->usage.anonymousID, first);
}

// The sibling CLI rewriting its file in a loop (without our lock) while
// several of our processes update the state: the file is never seen torn,
// and no key of either writer is ever missing.
TEST(EnsureState, ConcurrentSiblingWriterLosesNoKeysAndSeesNoTornFile) {
  TempDir tmp;
  const std::string dir = tmp.path();
  const std::string path = dir + "/config.json";
  // Too large for 64 bits, so any detour through a number type would show as changed digits.
  const std::string big = "123456789012345678901234567890";
  // usage is pasted in as ready JSON; an empty string leaves the entry out.
  auto siblingText = [&](int n, const std::string& usage) {
    return "{\"big\": " + big + ", \"profiles\": {\"p\": {\"base_url\": \"https://h\"}}, " +
           "\"writer\": " + std::to_string(n) + (usage.empty() ? "" : ", \"usage_stats\": " + usage) +
           "}";
  };
  tmp.write("config.json", siblingText(0, ""), 0600);

  const pid_t writer = forkRun([&] {
    for (int n = 1; n <= 300; ++n) {
      // Reads the file whole (it must parse), keeps our entry, renames a new one in.
      nlohmann::json current;
      // An exception must not leave the child's function, or the child would go on inside its copy
      // of the test runner. It becomes exit code 3 instead.
      try {
        current = nlohmann::json::parse(readFile(path));
      } catch (...) {
        return 3;
      }
      std::string usage = current.contains("usage_stats") ? current["usage_stats"].dump() : "";
      // In the same folder, so that the rename stays within one file system and replaces the file
      // in one step.
      const std::string tmpPath = dir + "/.sibling-tmp";
      {
        // The inner scope closes the stream before the rename; otherwise a partly written file
        // could be moved into place.
        std::ofstream out(tmpPath, std::ios::trunc);
        out << siblingText(n, usage);
      }
      if (::rename(tmpPath.c_str(), path.c_str()) != 0) return 4;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return 0;
  });
  std::vector<pid_t> observers;
  for (int k = 0; k < 3; ++k) {
    observers.push_back(forkRun([&, k] {
      int ok = 0;
      // Steps of 2000 exceed the 1800 seconds a session may pause. Observer 0 covers 100000 to
      // 178000 and observer 1 starts at 180000, so no two calls share a time.
      for (int i = 0; i < 40; ++i) {
        // A new session each time, so every call writes.
        if (ensureUsageStatsState(dir, 100000 + (k * 40 + i) * 2000)) ++ok;
      }
      return ok > 0 ? 0 : 1;
    }));
  }

  // Returns an empty string for a whole file, otherwise the reason along with the text.
  // usage_stats is not among the required keys because the first file has none.
  auto checkWhole = [&](const std::string& text) {
    auto cfg = parseConfig(text);
    if (!cfg) return "does not parse: " + text;
    for (const char* key : {"big", "profiles", "writer"}) {
      if (!cfg->raw.contains(key)) return std::string("lost ") + key + ": " + text;
    }
    if (cfg->raw.at("big") != big) return "big changed: " + text;
    if (cfg->profiles.size() != 1) return "profiles changed: " + text;
    return std::string();
  };
  // Holds the children already collected. The polling loop ends when each one is in here, and the
  // Reaper skips them.
  std::map<pid_t, int> exits;
  std::vector<pid_t> all = observers;
  all.push_back(writer);
  // A failed assertion leaves the loop early: no child outlives the test.
  struct Reaper {
    std::vector<pid_t>& all;
    std::map<pid_t, int>& exits;
    ~Reaper() {
      for (pid_t p : all) {
        // A collected pid may since belong to another process and must not be killed.
        if (exits.contains(p)) continue;
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
      }
    }
  } reaper{all, exits};
  int reads = 0;
  while (exits.size() < all.size()) {
    for (pid_t p : all) {
      int status = 0;
      // WNOHANG returns at once while the child runs, so the parent keeps reading the file during
      // the writes.
      if (!exits.contains(p) && ::waitpid(p, &status, WNOHANG) == p) {
        exits[p] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    ASSERT_EQ(checkWhole(readFile(path)), "");
    ++reads;
  }
  EXPECT_EQ(exits[writer], 0) << "the sibling found the file torn";
  for (pid_t p : observers) EXPECT_EQ(exits[p], 0) << "an observer never got to write";
  const std::string final = readFile(path);
  EXPECT_EQ(checkWhole(final), "");
  EXPECT_THAT(final, HasSubstr("\"usage_stats\""));
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace zururirodo::usagestats::detail
