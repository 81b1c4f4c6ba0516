/*
 * Checks how InitTemplate puts a new template workbook in place: it writes a temporary file beside
 * the target, links it to the final name without replacing anything, and then removes the
 * temporary name. The tests compare the result, the folder's contents and the error text for the
 * steps that can fail. Commit and removal failures are provoked through two process-wide hooks,
 * which the fixture saves before each test and restores afterwards. Because of these hooks the
 * tests must not run on parallel threads of one process.
 */
#include "base/sys.h"
#include "metrictemplate/template_init.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "metrictemplate/schema.h"
#include "metrictemplate/xlsx_probe.h"
#include "metrictemplate/xlsx_writer.h"

namespace zururirodo::metrictemplate {

using sys::pathError;
using sys::pathErrorOf;
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Restores the process-wide hooks after each test.
class InitTemplateTest : public ::testing::Test {
 protected:
  // The hook functions return references, so the tests replace a hook by assigning to the call.
  // The saved copies must be taken before that happens.
  void SetUp() override {
    savedCommit_ = templateCommitHook();
    savedRemove_ = templateRemoveHook();
  }
  // Also runs after a fatal assertion. Some hooks capture locals of the test body by reference, so
  // they must be gone before another test calls InitTemplate.
  void TearDown() override {
    templateCommitHook() = savedCommit_;
    templateRemoveHook() = savedRemove_;
  }
  // Lists temporary files still in dir. A folder that does not exist gives an empty list too, so
  // an empty result alone does not prove that the folder was created.
  std::vector<std::string> leftovers(const std::string& dir) const {
    return zrtest::filesLike(dir, ".zururirodo-", ".xlsx");
  }

  zrtest::TempDir dir_;
  templateCommitFunc savedCommit_;
  templateRemoveFunc savedRemove_;
};

// Two refusals with different texts: empty and " all " are valid types elsewhere but stand for two
// templates, whereas "derived" is unknown and gets the message of the type check.
TEST_F(InitTemplateTest, TypeMustBeExactlyOne) {
  struct Case {
    std::string type, want;
  } cases[] = {
      {"", "template init --type 只支持 atomic 或 composite"},
      {" all ", "template init --type 只支持 atomic 或 composite"},
      {"derived", "template type 仅支持 atomic、composite 或 all，收到 \"derived\""},
  };
  for (const auto& c : cases) {
    auto r = InitTemplate(c.type, dir_ / "x.xlsx");
    ASSERT_FALSE(r) << c.type;
    EXPECT_EQ(r.error().message(), c.want);
  }
  // Empty prefix and suffix match every name, so this shows that a refused type leaves no file at
  // all, temporary or final.
  EXPECT_TRUE(zrtest::filesLike(dir_.path(), "", "").empty());
}

TEST_F(InitTemplateTest, WritesTheAtomicTemplate) {
  const std::string path = dir_ / "atomic.xlsx";
  auto r = InitTemplate(" Atomic ", path);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->SchemaVersion, "1.1");
  EXPECT_EQ(r->Type, "atomic");
  EXPECT_EQ(r->Sheet, "原子指标模板");
  EXPECT_EQ(r->Path, path);
  struct stat st {};
  // The mask 07777 includes the setuid, setgid and sticky bits, so none of them may be set either.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // the temporary file itself, committed
  // The commit gives the file a second name. A link count of 1 shows that the temporary name has
  // been removed again.
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_TRUE(leftovers(dir_.path()).empty());

  auto wb_opt = zrtest::probe(path);
  // Placed after the checks that need no outside tool, so those still run where python3 is
  // missing.
  if (!wb_opt) GTEST_SKIP() << "python3 with openpyxl is not available";
  const auto& wb = *wb_opt;
  EXPECT_EQ(wb["sheets"], nlohmann::json({"原子指标模板"}));
  const auto& sheet = wb["data"]["原子指标模板"];
  const TemplateLayout layout = templateLayout("atomic");
  ASSERT_EQ(layout.Columns.size(), 19u);
  for (std::size_t k = 0; k < layout.Columns.size(); ++k) {
    const auto& col = layout.Columns[k];
    // columnLetters counts from 1, so index 0 becomes column A.
    const std::string letter = columnLetters(static_cast<int>(k) + 1);
    EXPECT_EQ(sheet["cells"][letter + "1"], col.Required ? col.Name + "*" : col.Name) << letter;
    if (col.Example.empty()) {
      // An empty example must leave the cell without a value, not with an empty text.
      EXPECT_FALSE(sheet["cells"].contains(letter + "2")) << letter;
    } else {
      EXPECT_EQ(sheet["cells"][letter + "2"], col.Example) << letter;
    }
    // 指标主题ID (E), 指标目录ID (G) and 数据集ID (I) are hidden although filled.
    const bool hidden = letter == "E" || letter == "G" || letter == "I";
    EXPECT_EQ(sheet["cols"][letter]["hidden"].get<bool>(), hidden) << letter;
  }
  EXPECT_EQ(sheet["cells"]["B1"], "名称*");
  EXPECT_EQ(sheet["cells"]["O1"], "适用维度*");
  EXPECT_EQ(sheet["cells"]["N2"],
            R"({"type":"condition","not":false,"value":{"fdId":"fd_region","filterType":"IN","filterValue":["华东"]}})");
}

TEST_F(InitTemplateTest, RelativeOutIsMadeAbsoluteAndFoldersAreCreated) {
  // A relative path is resolved against the current folder, so it is switched for the call. A
  // fatal assertion inside the lambda leaves only the lambda, which lets inFolder switch back
  // afterwards.
  zrtest::inFolder(dir_.path(), [&] {
    // The leading dot, the new/.. pair and the double slash all disappear: the reported path ends
    // in new/deeper/t.xlsx.
    auto r = InitTemplate("atomic", "./new/../new/deeper//t.xlsx");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Path, dir_ / "new/deeper/t.xlsx");
  });
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "new/deeper/t.xlsx"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "new/deeper").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// writeXLSX refuses a .txt name, but it only ever sees the temporary name, which ends in .xlsx.
// The requested name is given to the finished file by the link.
TEST_F(InitTemplateTest, NonXlsxNameStillReceivesAWorkbook) {
  const std::string path = dir_ / "report.txt";
  auto r = InitTemplate("composite", path);
  ASSERT_TRUE(r) << r.error().message();
  // PK is the signature at the start of a ZIP archive, which every xlsx file is; this check needs
  // no outside tool.
  EXPECT_EQ(zrtest::readFile(path).substr(0, 2), "PK");
  if (zrtest::haveUnzip()) {
    EXPECT_THAT(zrtest::zipPart(path, "xl/workbook.xml"), HasSubstr("复合指标模板"));
  }
  auto wb = zrtest::probe(path);
  if (!wb) GTEST_SKIP() << "python3 with openpyxl is not available";
  EXPECT_EQ((*wb)["sheets"], nlohmann::json({"复合指标模板"}));
}

TEST_F(InitTemplateTest, ExistingEntriesOfAnyKindAreRefused) {
  // A link to a missing target counts as existing, so the check must look at the link itself.
  // Following it would report that nothing is there.
  ASSERT_EQ(::symlink("/nonexistent/target", (dir_ / "dangling.xlsx").c_str()), 0);
  std::filesystem::create_directory(dir_ / "folder.xlsx");
  for (const char* name : {"dangling.xlsx", "folder.xlsx"}) {
    auto r = InitTemplate("atomic", dir_ / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), "输出文件已存在，拒绝覆盖: " + (dir_ / name));
  }
  // A path through a plain file cannot be checked.
  std::ofstream(dir_ / "plain") << "x";
  // The lookup fails with "not a directory", which is neither present nor absent, so it gets its
  // own message instead of passing as a free name.
  auto r = InitTemplate("atomic", dir_ / "plain/t.xlsx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "检查输出文件失败: lstat " + (dir_ / "plain/t.xlsx") + ": not a directory");
}

TEST_F(InitTemplateTest, CommitThatLosesTheRaceKeepsTheOtherFile) {
  const std::string path = dir_ / "race.xlsx";
  std::string seenTemp;
  // Creates the target after the existence check has passed and before the real commit runs, so
  // the link itself must refuse. The message differs from that of the early check.
  templateCommitHook() = [&](const std::string& tmp, const std::string& fin) {
    seenTemp = tmp;
    std::ofstream(fin) << "someone else";
    return commitTemplateNoReplace(tmp, fin);
  };
  auto r = InitTemplate("atomic", path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "输出文件在生成期间已出现，拒绝覆盖: " + path);
  EXPECT_EQ(zrtest::readFile(path), "someone else");
  // The temporary file sits in the target's folder because a hard link cannot cross file systems.
  EXPECT_THAT(seenTemp, StartsWith(dir_ / ".zururirodo-template-"));
  EXPECT_TRUE(seenTemp.ends_with(".xlsx"));
  EXPECT_FALSE(std::filesystem::exists(seenTemp));
  EXPECT_TRUE(leftovers(dir_.path()).empty());
}

TEST_F(InitTemplateTest, OtherLinkFailuresNameTheOperation) {
  const std::string path = dir_ / "x.xlsx";
  // Called directly with a missing source, so the link fails for a reason other than an existing
  // target, and the text gives the operation with both paths.
  auto st = commitTemplateNoReplace(dir_ / "missing.xlsx", path);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "提交模板文件失败: link " + (dir_ / "missing.xlsx") + " " + path +
                                      ": no such file or directory");
  // Adding the Chinese prefix must not hide the cause: find still reaches the pathError by its
  // type.
  EXPECT_NE(st.error().find<pathError>(), nullptr);
}

TEST_F(InitTemplateTest, FailedCleanupIsReported) {
  const std::string path = dir_ / "c.xlsx";
  templateCommitHook() = [](const std::string&, const std::string&) -> Status {
    return fail("提交模板文件失败: boom");
  };
  templateRemoveHook() = [](const std::string& p) -> Status {
    return fail(pathErrorOf("remove", p, EACCES));
  };
  auto r = InitTemplate("atomic", path);
  ASSERT_FALSE(r);
  // The random part of the temporary name is unknown, so the text before it and after it is
  // matched separately. The commit error comes first and the removal error is appended.
  EXPECT_THAT(r.error().message(), StartsWith("提交模板文件失败: boom；清理临时文件失败: remove " + dir_.path() +
                                              "/.zururirodo-template-"));
  EXPECT_THAT(r.error().message(), HasSubstr(".xlsx: permission denied"));
  // The temporary file really is left over, and only then.
  EXPECT_EQ(leftovers(dir_.path()).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A temporary file that is already gone is not a cleanup failure, so nothing is appended to the
// original error.
TEST_F(InitTemplateTest, CleanupOfAnAlreadyRemovedFileKeepsTheError) {
  const Error err("原错误");
  const Error got = cleanupTemplateFile(dir_ / "gone.xlsx", err);
  EXPECT_EQ(got.message(), "原错误");
}

TEST_F(InitTemplateTest, CommittedTemplateWithStubbornTemporaryFile) {
  const std::string path = dir_ / "kept.xlsx";
  int removals = 0;
  templateRemoveHook() = [&](const std::string& p) -> Status {
    ++removals;
    return fail(pathErrorOf("remove", p, EBUSY));
  };
  auto r = InitTemplate("composite", path);
  ASSERT_FALSE(r);
  // One attempt follows the commit and one is the retry; the message carries the errors of both.
  EXPECT_EQ(removals, 2);
  const std::string& msg = r.error().message();
  EXPECT_THAT(msg, StartsWith("模板已生成，但清理临时文件失败: remove "));
  EXPECT_THAT(msg, HasSubstr(": device or resource busy；再次清理临时文件失败: remove "));
  EXPECT_TRUE(msg.ends_with(": device or resource busy"));
  // The separate type lets a caller tell this case, where the template exists, from failures where
  // it does not.
  ASSERT_NE(r.error().find<committedTemplateCleanupError>(), nullptr);
  // The template is in place, the temporary file is its second name.
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(leftovers(dir_.path()).size(), 1u);
}

TEST_F(InitTemplateTest, CommittedTemplateWhoseTemporaryFileGoesOnTheSecondTry) {
  const std::string path = dir_ / "second.xlsx";
  int removals = 0;
  templateRemoveHook() = [&](const std::string& p) -> Status {
    // Fails once and then really removes the file. The successful retry turns the outcome into a
    // success and the first error is dropped.
    if (++removals == 1) return fail(pathErrorOf("remove", p, EBUSY));
    return removeFile(p);
  };
  auto r = InitTemplate("atomic", path);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(removals, 2);
  EXPECT_TRUE(leftovers(dir_.path()).empty());

  // Unwrapping the commit's error yields the removal failure.
  const Error committed = newCommittedTemplateCleanupError(pathErrorOf("remove", "/t", EBUSY));
  EXPECT_EQ(committed.message(), "模板已生成，但清理临时文件失败: remove /t: device or resource busy");
  ASSERT_NE(committed.inner(), nullptr);
  EXPECT_EQ(committed.inner()->message(), "remove /t: device or resource busy");
  EXPECT_NE(committed.find<pathError>(), nullptr);
}

TEST_F(InitTemplateTest, UnwritableFolderFailsCleanly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  const std::string locked = dir_ / "locked";
  std::filesystem::create_directory(locked);
  ::chmod(locked.c_str(), 0555);
  auto r = InitTemplate("atomic", locked + "/t.xlsx");
  ASSERT_FALSE(r);
  // The message shows the pattern with its star, as no real name had been chosen when creation
  // failed.
  EXPECT_EQ(r.error().message(), "createtemp " + locked + "/.zururirodo-template-*.xlsx: permission denied");
}

TEST_F(InitTemplateTest, OverlongPathFailsAtSaveAndCleansUp) {
  // The temporary name is what the writer saves, so its length counts.
  const std::string deep = dir_ / std::string(180, 'd');
  // A folder name of 180 characters is valid for usual file systems, so the refusal comes from the
  // writer's own limit on the whole path.
  auto r = InitTemplate("atomic", deep + "/t.xlsx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "file path length exceeds maximum limit");
  EXPECT_TRUE(leftovers(deep).empty());
}

}  // namespace
}  // namespace zururirodo::metrictemplate
