// The sibling found next to our own executable when neither VUZOZIR_PATH nor
// PATH names one, however the program was started (the portable build finds
// its own path from the name it was run under).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

TEST(OwnFolder, TheSiblingBesideTheProgramIsFound) {
  zrtest::FakeSibling fake;
  fake.addRoute("GET", "/api/x", R"({"data":{"id":"1"}})");
  const fs::path app = fs::path(fake.dir().path()) / "app";
  fs::create_directories(app);
  fs::copy_file(zrtest::zururirodoPath(), app / "zururirodo");
  fs::create_symlink(zrtest::fakeSiblingPath(), app / "vuzozir");

  struct Case {
    const char* name;
    std::string argv0;
    std::string cwd;
  };
  const Case cases[] = {
      {"absolute", (app / "zururirodo").string(), ""},
      {"relative to the working folder", "./zururirodo", app.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clearLog();
    zrtest::RunOptions opts{.env = fake.env(), .unsetEnv = {"VUZOZIR_PATH"}, .cwd = c.cwd};
    opts.env.push_back("PATH=/usr/bin:/bin");
    zrtest::RunResult r = zrtest::runProcess({c.argv0, "fetch", "GET", "/api/x"}, opts);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fake.invocations().size(), 1u);
  }
}

}  // namespace
