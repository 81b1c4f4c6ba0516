// Locating the sibling CLI: PATH search, VUZOZIR_PATH, the program's own
// folder, variant names and the Windows npm launcher layouts (checked here
// with temporary package trees).
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "clifetch/clifetch.h"
#include "clifetch/internal.h"
#include "clifetch/test_util.h"

namespace zururirodo::clifetch {
namespace {

using cftest::TempDir;

// The table pins what counts as a known name: vuzozir or vuzozir-lite, then at most one platform
// and architecture suffix, then at most one Windows extension, compared without regard to case. A
// name that does not fit as a whole is custom; a matching start is not enough.
TEST(CliKindFromPath, RecognisesVariantNames) {
  struct Case {
    std::string path;
    std::string kind;
  };
  // Both kinds of separator count, whatever the host: "C:\\tools\\vuzozir-lite-win32-x64.exe" is
  // reduced by its folder, its extension and its -win32-x64 suffix to vuzozir-lite. The custom
  // rows each break one rule: an extension other than .exe, .cmd or .bat, a prefix, an unlisted
  // platform, an empty architecture, a second hyphen in it (x86-64 where x86_64 passes) or a
  // doubled .exe.
  const Case cases[] = {
      {"vuzozir", "vuzozir"},
      {"/usr/local/bin/vuzozir-lite", "vuzozir-lite"},
      {"vuzozir-darwin-arm64", "vuzozir"},
      {"C:\\tools\\vuzozir-lite-win32-x64.exe", "vuzozir-lite"},
      {"VuzoZIR-Lite-Linux-x86_64", "vuzozir-lite"},
      {"vuzozir.CMD", "vuzozir"},
      {"vuzozir-lite.bat", "vuzozir-lite"},
      {"/opt/bin/vuzozir/", "vuzozir"},
      {"vuzozir.sh", "custom"},
      {"my-vuzozir", "custom"},
      {"vuzozir-lite-extra", "custom"},
      {"vuzozir-freebsd-amd64", "custom"},
      {"vuzozir-linux-", "custom"},
      {"vuzozir-linux-x86-64", "custom"},
      {"vuzozir.exe.exe", "custom"},
      {"vuzozir-win32-x64.msi", "custom"},
      {"", "custom"},
  };
  for (const auto& c : cases) {
    // The rows share this one assertion, so the path is streamed to show which of them failed.
    EXPECT_EQ(detail::cliKindFromPath(c.path), c.kind) << c.path;
  }
}

// A kind given to the constructor is kept even where the path says otherwise: /x/tool alone would
// count as custom, yet the second client reports vuzozir-lite.
TEST(CliKindFromPath, ClientReportsCustomForEmptyKind) {
  EXPECT_EQ(Client("/x/tool").Kind(), "custom");
  EXPECT_EQ(Client("/x/tool", "vuzozir-lite").Kind(), "vuzozir-lite");
}

TEST(IsBatchFile, ExtensionIgnoringCase) {
  EXPECT_TRUE(detail::isBatchFile("C:\\npm\\vuzozir.cmd"));
  EXPECT_TRUE(detail::isBatchFile("vuzozir.CMD"));
  EXPECT_TRUE(detail::isBatchFile("vuzozir.Bat"));
  // Only the last extension decides, so a name that merely contains .cmd is not treated as a
  // script.
  EXPECT_FALSE(detail::isBatchFile("vuzozir.cmd.exe"));
  EXPECT_FALSE(detail::isBatchFile("vuzozir"));
}

// The dot separates levels while a hyphen stays inside its name, so the two-level case gives
// business-dict.list, the form that the request metadata tests pass as their command. The root
// alone gives an empty string.
TEST(CommandPathTest, JoinsNamesBelowRoot) {
  EXPECT_EQ(CommandPath({}), "");
  EXPECT_EQ(CommandPath({"fetch"}), "fetch");
  EXPECT_EQ(CommandPath({"business-dict", "list"}), "business-dict.list");
}

// ---- PATH and VUZOZIR_PATH -------------------------------------------------

class ResolveBinTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Takes the place of the process environment: tests fill this map and hand lookup() to
  // resolveBin, so they set PATH and VUZOZIR_PATH without changing the real ones.
  std::map<std::string, std::string> env;

  // The returned function holds this and not a copy of env, so it sees later changes to the map
  // and must not outlive the fixture. A missing name gives nullopt, which keeps an unset variable
  // apart from one set to an empty string.
  detail::EnvLookup lookup() const {
    return [this](std::string_view k) -> std::optional<std::string> {
      // A std::map<std::string, ...> with its default ordering cannot be searched with a
      // string_view, hence the temporary string.
      auto it = env.find(std::string(k));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  }
  // The body is of no interest here, because the tests only compare the returned path with what
  // resolveBin finds and do not start the program.
  std::string exe(const std::string& rel) const { return tmp.script(rel, "exit 0\n"); }
};

// Changes the working directory for the scope.
class ScopedCwd {
 public:
  // old_ is set in the initialiser list, before the body changes the folder, so it holds the place
  // to return to. The working directory belongs to the whole process, so other threads should not
  // depend on relative paths while one of these is alive.
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  // Runs at the end of the test body, while the fixture and its tmp still exist, so the process
  // has left the temporary folder before tmp is destroyed.
  ~ScopedCwd() { std::filesystem::current_path(old_); }
  // A copy would restore the folder a second time, at a moment the first owner does not control.
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

// The file name is not one of the known variants: an explicit path is not held to them.
TEST_F(ResolveBinTest, ExplicitPathThatExistsIsUsedAsAbsolutePath) {
  std::string bin = exe("tools/custom-cli");
  env["VUZOZIR_PATH"] = bin;
  EXPECT_EQ(detail::resolveBin(lookup(), ""), bin);

  ScopedCwd cwd(tmp.path());
  // A value with a separator in it is a path and not a name to search for, so it is resolved
  // against the working directory and comes back absolute.
  env["VUZOZIR_PATH"] = "tools/custom-cli";
  EXPECT_EQ(detail::resolveBin(lookup(), ""), bin);
}

// For an explicit path, existence is enough at this stage. The directory is only refused when a
// request tries to start it, which then fails with "is a directory".
TEST_F(ResolveBinTest, ExplicitDirectoryIsTakenAsItIs) {
  std::string dir = tmp.mkdir("a-folder");
  env["VUZOZIR_PATH"] = dir;
  EXPECT_EQ(detail::resolveBin(lookup(), ""), dir);
}

TEST_F(ResolveBinTest, ExplicitBareNameIsSearchedOnPath) {
  std::string bin = exe("bin/vuzozir");
  // Without a separator the value is a bare name, so it is looked up in the PATH folders and the
  // result is the full path found there.
  env["VUZOZIR_PATH"] = "vuzozir";
  env["PATH"] = tmp / "bin";
  EXPECT_EQ(detail::resolveBin(lookup(), ""), bin);
}

TEST_F(ResolveBinTest, ExplicitBareNameNeverRunsAFileInTheCurrentFolder) {
  // A vuzozir planted in the working folder, and PATH entries that would
  // name that folder (empty, ".", relative). The file exists, so the message
  // says why it is not used and how to name it instead.
  exe("work/vuzozir");
  ScopedCwd cwd(tmp / "work");
  env["VUZOZIR_PATH"] = "vuzozir";
  // The / operator binds tighter than +, so the path is built first and PATH has four entries: an
  // empty one, ".", "work" and an absolute folder that does not contain the program.
  env["PATH"] = ":.:work:" + tmp / "empty";
  auto got = detail::resolveBin(lookup(), "");
  // The streamed *got is evaluated only when the assertion fails, which is just when there is a
  // value to read.
  ASSERT_FALSE(got.has_value()) << *got;
  EXPECT_EQ(got.error().message(),
            "VUZOZIR_PATH=\"vuzozir\" 在 PATH 中找不到；当前目录中的同名文件不会被使用（以免运行"
            "放在当前目录中的程序），请改用 \"./vuzozir\" 或绝对路径");

  // With nothing of that name here either, it simply does not exist.
  env["VUZOZIR_PATH"] = "vuzozir-lite";
  got = detail::resolveBin(lookup(), "");
  ASSERT_FALSE(got.has_value()) << *got;
  EXPECT_EQ(got.error().message(), "VUZOZIR_PATH=\"vuzozir-lite\" 不存在");
}

TEST_F(ResolveBinTest, MissingExplicitPathFails) {
  // The value has separators, so PATH is not consulted for it, and the message quotes it as it was
  // given.
  env["VUZOZIR_PATH"] = tmp / "nope/vuzozir";
  env["PATH"] = tmp.path();
  auto got = detail::resolveBin(lookup(), "");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "VUZOZIR_PATH=\"" + tmp / "nope/vuzozir" + "\" 不存在");
}

// The name outranks the folder order: vuzozir is looked for in the whole PATH before vuzozir-lite
// is considered. With PATH first:second, the lite program lies in the earlier folder and still
// loses to second/vuzozir.
TEST_F(ResolveBinTest, PathSearchPrefersVuzozirOverLite) {
  exe("first/vuzozir-lite");
  std::string full = exe("second/vuzozir");
  env["PATH"] = tmp / "first" + ":" + tmp / "second";
  EXPECT_EQ(detail::resolveBin(lookup(), ""), full);

  // With the full program gone, the unchanged PATH now leads to the lite one.
  std::filesystem::remove(full);
  EXPECT_EQ(detail::resolveBin(lookup(), ""), tmp / "first/vuzozir-lite");
}

TEST_F(ResolveBinTest, PathSearchSkipsRelativeEntriesAndNonExecutables) {
  exe("work/vuzozir");
  // Mode 0644 has no execute bit, so this entry has the right name but cannot be started.
  tmp.write("noexec/vuzozir", "x", 0644);
  // Directories usually carry execute bits, so a check of the permissions alone would accept this
  // one; the entry has to be a regular program as well.
  tmp.mkdir("dir/vuzozir");
  std::string good = exe("good/vuzozir-lite");
  ScopedCwd cwd(tmp / "work");
  // The leading "::.:" yields two empty entries and ".", which would all lead to work/vuzozir.
  // After those come the file that is not executable and the directory, and only the last folder
  // has something usable, even though it is the less preferred name.
  env["PATH"] = "::.:" + tmp / "noexec" + ":" + tmp / "dir" + ":" + tmp / "good";
  EXPECT_EQ(detail::resolveBin(lookup(), ""), good);
}

TEST_F(ResolveBinTest, FallsBackToTheProgramsOwnFolder) {
  std::string self = exe("app/zururirodo");
  // At this point the app folder holds nothing but the program itself, so neither PATH nor the
  // fallback has an answer.
  env["PATH"] = tmp / "empty";
  auto got = detail::resolveBin(lookup(), self);
  EXPECT_FALSE(got.has_value());

  // The own folder takes any existing entry (no executable check), vuzozir first.
  tmp.write("app/vuzozir-lite", "x", 0644);
  EXPECT_EQ(detail::resolveBin(lookup(), self), tmp / "app/vuzozir-lite");
  tmp.write("app/vuzozir", "x", 0644);
  EXPECT_EQ(detail::resolveBin(lookup(), self), tmp / "app/vuzozir");

  // PATH wins over the own folder.
  std::string onPath = exe("bin/vuzozir-lite");
  // The app folder still holds both variants here, so even vuzozir-lite on PATH comes before
  // vuzozir in the own folder.
  env["PATH"] = tmp / "bin";
  EXPECT_EQ(detail::resolveBin(lookup(), self), onPath);
}

// Where the system cannot name our own executable: the name we were run
// under, as the shell found it. Symbolic links stay as they are.
TEST_F(ResolveBinTest, OwnExecutableFromTheStartName) {
  const std::string app = exe("app/zururirodo");
  std::filesystem::create_symlink(app, tmp / "link");
  // The relative entry "bin" must be passed over and the second folder does not exist, so a bare
  // name can only be found through the last entry.
  const std::string path = "bin:" + tmp / "empty" + ":" + tmp / "app";
  struct Case {
    std::string argv0, startDir, want;
  };
  // An empty result means not found. In the third row the folder "empty" is never created, so
  // "../app/./zururirodo" can only become app/zururirodo by working on the text of the path;
  // asking the file system to walk through the missing folder would fail. The link row returns the
  // link and not its target.
  const Case cases[] = {
      {app, "/elsewhere", app},
      {"./zururirodo", tmp / "app", app},
      {"../app/./zururirodo", tmp / "empty", app},
      {tmp / "link", "/", tmp / "link"},
      {"zururirodo", "/", app},            // a bare name: found on PATH
      {"zururirodo", tmp / "app", app},    // never in the start folder itself
      {"missing", tmp / "app", ""},
      {"./zururirodo", "", ""},            // no start folder to resolve against
      {"", tmp / "app", ""},
  };
  for (const Case& c : cases) {
    // Several rows share the same argv0, so the start folder is part of the trace that identifies
    // a failing one.
    SCOPED_TRACE(c.argv0 + " in " + c.startDir);
    EXPECT_EQ(detail::executableFromArgv0(c.argv0, c.startDir, path), c.want);
  }
  // With nothing but relative entries in PATH, a bare name has no folder it may be found in.
  EXPECT_EQ(detail::executableFromArgv0("zururirodo", "/", "bin:."), "");
}

TEST_F(ResolveBinTest, NothingFound) {
  env["PATH"] = tmp / "empty";
  // Neither of these folders was created. Missing folders count as holding nothing and do not
  // bring errors of their own, so the general message is what remains.
  auto got = detail::resolveBin(lookup(), tmp / "app/zururirodo");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "找不到 vuzozir 或 vuzozir-lite 二进制。请设置 VUZOZIR_PATH 环境变量或将其加入 PATH");
}

TEST(NewClient, UsesVuzozirPathAndAppliesOptions) {
  TempDir tmp;
  std::string bin = tmp.script("vuzozir-lite-linux-x86_64", "exit 0\n");
  // New reads the real environment and not a map, so the variable is set for the process and put
  // back at the end of the scope.
  cftest::ScopedEnv path("VUZOZIR_PATH", bin);
  // The blanks and the tab around the two values must be trimmed before they are stored.
  auto client = New({WithRequestMetadata("  zururirodo ", " business-dict.list\t")});
  ASSERT_TRUE(client.has_value()) << client.error().message();
  EXPECT_EQ(client->BinPath(), bin);
  EXPECT_EQ(client->Kind(), "vuzozir-lite");
  EXPECT_TRUE(client->requestMetadata().Enabled);
  EXPECT_EQ(client->requestMetadata().Client, "zururirodo");
  // No version was given; the metadata is enabled all the same, with this field left empty.
  EXPECT_EQ(client->requestMetadata().ClientVersion, "");
  EXPECT_EQ(client->requestMetadata().Command, "business-dict.list");
}

TEST(NewClient, ResolutionErrorIsReturnedUnchanged) {
  cftest::ScopedEnv path("VUZOZIR_PATH", "/nonexistent/vuzozir");
  auto client = New();
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().message(), "VUZOZIR_PATH=\"/nonexistent/vuzozir\" 不存在");
}

// ---- Windows launcher scripts ----------------------------------------------

// The launcher npm writes for a package's bin entry.
std::string npmShim(const std::string& target) {
  // The adjacent literals join into one string before the first +, so the launchers differ only in
  // the quoted path after %dp0%. The target is relative to the script's folder and written with
  // backslashes, and lines end in CR LF as in Windows scripts.
  return "@ECHO off\r\nGOTO start\r\n:find_dp0\r\nSET dp0=%~dp0\r\nEXIT /b\r\n:start\r\n"
         "SETLOCAL\r\nCALL :find_dp0\r\n\r\nIF EXIST \"%dp0%\\node.exe\" (\r\n"
         "  SET \"_prog=%dp0%\\node.exe\"\r\n) ELSE (\r\n  SET \"_prog=node\"\r\n)\r\n\r\n"
         "endLocal & goto #_undefined_# 2>NUL || title %COMSPEC% & \"%_prog%\"  \"%dp0%\\" +
         target + "\" %*\r\n";
}

// The Windows rules are run against the host's file system: only the platform argument says
// "windows". The backslash targets inside the launchers therefore have to come back as host paths
// with forward slashes.
class WindowsLauncherTest : public ::testing::Test {
 protected:
  TempDir tmp;

  // node_modules/@norvane/<pkg> with bin/<binFile>, package.json and
  // optionally the native file.
  std::string package(const std::string& under, const std::string& pkg, const std::string& binFile,
                      const std::string& native) {
    // With under "npm" and pkg "vuzozir" this is npm/node_modules/@norvane/vuzozir, which a
    // launcher stored in npm reaches by a relative path.
    std::string root = under + "/node_modules/@norvane/" + pkg;
    tmp.write(root + "/package.json", "{\"name\": \"@norvane/" + pkg + "\", \"version\": \"1.0.0\"}");
    tmp.write(root + "/bin/" + binFile, "require('../lib')\n");
    // An empty native name leaves the file out, which gives a package that is installed but lacks
    // its program. The content is a stub, since the file is looked up and not run.
    if (!native.empty()) tmp.write(root + "/binaries/" + native, "MZ");
    return tmp / root;
  }

  Result<detail::ResolvedCLI> resolve(const std::string& script, std::string_view arch = "amd64") {
    return detail::resolveNativeCLIExecutableForPlatform(script, "windows", arch);
  }
};

TEST_F(WindowsLauncherTest, OtherPlatformsTakeThePathAsItIs) {
  auto got = detail::resolveNativeCLIExecutableForPlatform("/x/vuzozir.cmd", "linux", "arm64");
  ASSERT_TRUE(got.has_value());
  // The extra parentheses keep the macro from splitting the braced value at its comma.
  EXPECT_EQ(*got, (detail::ResolvedCLI{"/x/vuzozir.cmd", "vuzozir"}));
  // On Windows a path that is not a batch file is passed through too. Neither path in this test
  // exists, so no file may be needed to answer.
  got = detail::resolveNativeCLIExecutableForPlatform("C:\\x\\vuzozir-lite-win32-x64.exe",
                                                      "windows", "amd64");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (detail::ResolvedCLI{"C:\\x\\vuzozir-lite-win32-x64.exe", "vuzozir-lite"}));
}

TEST_F(WindowsLauncherTest, PackageLauncherResolvesToTheNativeFile) {
  std::string root = package("npm", "vuzozir", "run.js", "vuzozir-win32-x64.exe");
  std::string script =
      tmp.write("npm/vuzozir.cmd", npmShim("node_modules\\@norvane\\vuzozir\\bin\\run.js"));
  auto got = resolve(script);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The launcher names bin/run.js, the package root is the folder above bin, and the native file
  // is expected in binaries below that root.
  EXPECT_EQ(*got, (detail::ResolvedCLI{root + "/binaries/vuzozir-win32-x64.exe", "vuzozir"}));
  // x64 is accepted as well as amd64.
  EXPECT_TRUE(resolve(script, "x64").has_value());
}

TEST_F(WindowsLauncherTest, LiteLauncherWithUpperCaseExtensionAndTildeForm) {
  // The file is stored as RUN.JS, so on a case-sensitive file system its path has to be used as
  // written, while the name is compared without regard to case. The native file name and the kind
  // still come out in lower case.
  std::string root = package("npm", "vuzozir-lite", "RUN.JS", "vuzozir-lite-win32-x64.exe");
  std::string script = tmp.write(
      "npm/VUZOZIR-LITE.CMD",
      "@\"%~dp0/node_modules/@norvane/vuzozir-lite/bin/RUN.JS\"\t%*\r\n");
  auto got = resolve(script);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got,
            (detail::ResolvedCLI{root + "/binaries/vuzozir-lite-win32-x64.exe", "vuzozir-lite"}));
}

TEST_F(WindowsLauncherTest, SymlinkedPackageIsFollowed) {
  std::string real = package("store/real", "vuzozir", "run.js", "vuzozir-win32-x64.exe");
  // Only the parent folder is made, because the link itself takes the place of the package folder
  // and needs an existing parent.
  tmp.mkdir("npm/node_modules/@norvane");
  std::filesystem::create_directory_symlink(real, tmp / "npm/node_modules/@norvane/vuzozir");
  std::string script =
      tmp.write("npm/vuzozir.cmd", npmShim("node_modules\\@norvane\\vuzozir\\bin\\run.js"));
  auto got = resolve(script);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The result lies below the real folder and not below the link, so links are resolved before the
  // path to the native file is put together.
  EXPECT_EQ(got->path, real + "/binaries/vuzozir-win32-x64.exe");
}

TEST_F(WindowsLauncherTest, AggregatePackageFindsItsDependencyNestedOrHoisted) {
  std::string agg = tmp / "npm/node_modules/@norvane/vellskill";
  // The aggregate package is written by hand because its entry is bin/vuzozir.js and not
  // bin/run.js, and because it has no binaries folder of its own.
  tmp.write("npm/node_modules/@norvane/vellskill/package.json", R"({"name":"@norvane/vellskill"})");
  tmp.write("npm/node_modules/@norvane/vellskill/bin/vuzozir.js", "");
  std::string script =
      tmp.write("npm/vuzozir.cmd", npmShim("node_modules\\@norvane\\vellskill\\bin\\vuzozir.js"));

  // Missing dependency.
  auto got = resolve(script);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "聚合包 \"" + agg +
                "\" 缺少 @norvane/vuzozir 依赖；请重新安装 @norvane/vellskill，或将 VUZOZIR_PATH "
                "指向实际存在的 vuzozir-win32-x64.exe 完整路径");

  // Hoisted next to the aggregate package.
  std::string hoisted = package("npm", "vuzozir", "run.js", "vuzozir-win32-x64.exe");
  got = resolve(script);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->path, hoisted + "/binaries/vuzozir-win32-x64.exe");
  EXPECT_EQ(got->kind, "vuzozir");

  // Nested inside it: found first, walking up from bin.
  std::string nested =
      package("npm/node_modules/@norvane/vellskill", "vuzozir", "run.js", "vuzozir-win32-x64.exe");
  // The hoisted copy is still in place, so this shows precedence: going up from bin,
  // vellskill/node_modules is reached before npm/node_modules.
  got = resolve(script);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->path, nested + "/binaries/vuzozir-win32-x64.exe");
}

TEST_F(WindowsLauncherTest, AggregatePackageServesOnlyVuzozir) {
  tmp.write("npm/node_modules/@norvane/vellskill/package.json", R"({"name":"@norvane/vellskill"})");
  tmp.write("npm/node_modules/@norvane/vellskill/bin/vuzozir-lite.js", "");
  package("npm", "vuzozir-lite", "run.js", "vuzozir-lite-win32-x64.exe");
  std::string script = tmp.write(
      "npm/vuzozir-lite.cmd", npmShim("node_modules\\@norvane\\vellskill\\bin\\vuzozir-lite.js"));
  // The lite package is installed and complete next to the aggregate one, yet it is not used:
  // vuzozir-lite.js is not an accepted entry of the aggregate package, so the script counts as an
  // unknown layout.
  auto got = resolve(script);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), detail::unsupportedBatchFileError(script).message());
}

TEST_F(WindowsLauncherTest, LaterOccurrenceIsTriedWhenEarlierOnesDoNotFit) {
  std::string root = package("npm", "vuzozir", "run.js", "vuzozir-win32-x64.exe");
  tmp.write("npm/other/bin/run.js", "");
  tmp.write("npm/other/package.json", R"({"name":"@norvane/other"})");
  tmp.write("npm/lib/run.js", "");
  // The script exists in a bin folder, so the broken package.json is the only thing that rules
  // this candidate out.
  tmp.write("npm/notjson/bin/run.js", "");
  tmp.write("npm/notjson/package.json", "not json");
  std::string script = tmp.write(
      "npm/vuzozir.cmd",
      "\"%dp0%\\%OTHER%\\bin\\run.js\" %*\r\n"      // variable in target
      "\"%dp0%\\C:\\x\\bin\\run.js\" %*\r\n"         // drive in target
      "\"%dp0%\\missing\\bin\\run.js\" %*\r\n"       // does not exist
      "\"%dp0%\\lib\\run.js\" %*\r\n"                // directory not named bin
      "\"%dp0%\\notjson\\bin\\run.js\" %*\r\n"       // package.json unreadable
      "\"%dp0%\\other\\bin\\run.js\" %*\r\n"         // another package
      "\"%dp0%\\node_modules\\@norvane\\vuzozir\\bin\\run.js\" %*\r\n");
  // The one fitting target comes last, so each mismatch before it has to move the search on; an
  // error at the first of them would hide the good one.
  auto got = resolve(script);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->path, root + "/binaries/vuzozir-win32-x64.exe");
}

TEST_F(WindowsLauncherTest, Failures) {
  package("npm", "vuzozir", "run.js", "");
  std::string shim = npmShim("node_modules\\@norvane\\vuzozir\\bin\\run.js");
  std::string script = tmp.write("npm/vuzozir.cmd", shim);

  // Architecture.
  auto got = resolve(script, "arm64");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "Windows 架构 \"arm64\" 暂无 vuzozir 原生可执行程序");

  // Native file missing, then a directory in its place.
  std::string candidate = tmp / "npm/node_modules/@norvane/vuzozir/binaries/vuzozir-win32-x64.exe";
  std::string want = "Windows 启动脚本 \"" + script + "\" 对应的原生文件不可用: \"" + candidate +
                     "\"；请重新安装对应的 @norvane/vuzozir、@norvane/vuzozir-lite 或 "
                     "@norvane/vellskill 包，或将 VUZOZIR_PATH 指向实际存在的 "
                     "vuzozir-win32-x64.exe 完整路径；若文件安装后消失，再检查 Microsoft "
                     "Defender 隔离记录";
  got = resolve(script);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), want);
  // A directory with the right name must not pass for the program, so the message stays the same
  // as for a missing file.
  std::filesystem::create_directories(candidate);
  got = resolve(script);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), want);

  // A launcher of another name is never run.
  std::string other = tmp.write("npm/tool.cmd", shim);
  got = resolve(other);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "无法识别 Windows 批处理启动器 \"" + other +
                "\" 的官方 npm 安装布局；为避免 cmd.exe 重解析 fetch 参数，不直接运行该脚本。请将 "
                "VUZOZIR_PATH 指向实际存在的原生 CLI 完整路径，例如 vuzozir-win32-x64.exe 或 "
                "vuzozir-lite-win32-x64.exe");

  // Unreadable launcher.
  got = resolve(tmp / "npm/vuzozir-lite.bat");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("无法读取 Windows 启动脚本 \"" + tmp /
                                                "npm/vuzozir-lite.bat" + "\": "))
      << got.error().message();
  EXPECT_TRUE(got.error().message().ends_with(
      "；请将 VUZOZIR_PATH 指向实际存在的 vuzozir-lite-win32-x64.exe 完整路径"));

  // A launcher without a recognisable target.
  std::string plain = tmp.write("npm2/vuzozir.bat", "@echo off\r\nnode \"%~dp0\\run.js\"\r\n");
  got = resolve(plain);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), detail::unsupportedBatchFileError(plain).message());
}

}  // namespace
}  // namespace zururirodo::clifetch
