// Where template normalize's workbook and report land: refusals before
// anything is written, links, devices and FIFOs written through, the pair
// put in place together or not at all (a disk with room for the workbook
// only), every file and folder synced, and no staged file left by a signal
// during the write.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/harness.h"
#include "proc_util.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kCSV =
    "指标名称,指标类型,业务口径,指标主题ID,指标目录ID,数据集ID,来源字段,聚合方式,适用维度,责任人\n"
    "销售额,原子,订单实付金额合计,proj-1,dir-1,ds-1,pay_amount,求和,日期,张三\n";

// Entries named like our staged files, in dir.
Strings staged(const std::string& dir) {
  Strings out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".zururirodo-")) out.push_back(name);
  }
  return out;
}

bool isWorkbook(const std::string& path) { return zrtest::readFile(path).starts_with("PK"); }

// A listening-free socket bound at path.
int socketAt(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Ends the wait of a reader still opening fifo (the run failed before it
// wrote there).
void releaseReader(const std::string& fifo) {
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

class NormalizeOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.write("in.csv", kCSV);
    work_.write("o.xlsx", "old book");
    work_.write("r.json", "old report");
  }
  zrtest::RunResult normalize(const Strings& flags, Strings env = {}) const {
    Strings a = {"template", "normalize", "in.csv", "--skip-biz-attrs", "--skip-id-resolve"};
    a.insert(a.end(), flags.begin(), flags.end());
    return zrtest::runZururirodo(a, {.env = std::move(env), .cwd = work_.path()});
  }
  zrtest::TempDir work_;
};

TEST_F(NormalizeOutputs, TargetsThatTakeNoFileAreRefusedBeforeEitherOutputIsWritten) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    Strings flags;
    std::string err;
  };
  int sock = -1;
  const Case cases[] = {
      {"folder at the report path", [&] { fs::create_directory(work_.file("dir")); },
       {"--out", "o.xlsx", "--report", "dir"}, "输出路径是目录，不能写入: dir"},
      {"link to a folder at the report path",
       [&] { fs::create_symlink(work_.file("dir"), work_.file("dir-link")); },
       {"--out", "o.xlsx", "--report", "dir-link"}, "输出路径是目录，不能写入: dir-link"},
      {"socket at the report path", [&] { sock = socketAt(work_.file("sock")); },
       {"--out", "o.xlsx", "--report", "sock"}, "输出路径是套接字，不能写入: sock"},
      {"folder at the output path", [] {}, {"--out", "dir", "--report", "r.json"},
       "输出路径是目录，不能写入: dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    zrtest::RunResult r = normalize(c.flags);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    EXPECT_EQ(zrtest::readFile(work_.file("o.xlsx")), "old book");
    EXPECT_EQ(zrtest::readFile(work_.file("r.json")), "old report");
    EXPECT_THAT(staged(work_.path()), IsEmpty());
  }
  if (sock >= 0) ::close(sock);
}

TEST_F(NormalizeOutputs, LinksDevicesAndFifosAreWrittenThrough) {
  fs::create_directory(work_.file("real"));
  fs::create_symlink("real/book.xlsx", work_.file("book-link.xlsx"));
  work_.write("real/report.json", "old");
  fs::create_symlink(work_.file("real/report.json"), work_.file("report-link.json"));
  ASSERT_EQ(::mkfifo(work_.file("fifo").c_str(), 0600), 0);
  // A character device at the output path where we may make one (root),
  // else a second FIFO. Workbooks keep their extension either way.
  const std::string device = work_.file("device.xlsx");
  const bool isDevice = ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  if (!isDevice) {
    ASSERT_EQ(::mkfifo(device.c_str(), 0600), 0);
  }

  // Links first: each stays a link, its target gets the output.
  zrtest::RunResult r = normalize({"--out", "book-link.xlsx", "--report", "report-link.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(work_.file("book-link.xlsx")));
  EXPECT_TRUE(fs::is_symlink(work_.file("report-link.json")));
  EXPECT_TRUE(isWorkbook(work_.file("real/book.xlsx")));
  EXPECT_THAT(zrtest::readFile(work_.file("real/report.json")), HasSubstr("\"outputRowCount\": 1"));
  EXPECT_THAT(staged(work_.file("real")), IsEmpty());

  // A device at the output path, a FIFO at the report path.
  std::string fromFifo, fromDevice;
  std::thread reader([&] { fromFifo = zrtest::readFile(work_.file("fifo")); });
  std::thread deviceReader([&] {
    if (!isDevice) fromDevice = zrtest::readFile(device);
  });
  r = normalize({"--out", "device.xlsx", "--report", "fifo"}, {"TMPDIR=" + work_.path()});
  for (const std::string& fifo : {work_.file("fifo"), device}) releaseReader(fifo);
  reader.join();
  deviceReader.join();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(fs::status(device).type(), isDevice ? fs::file_type::character : fs::file_type::fifo);
  EXPECT_EQ(fs::status(work_.file("fifo")).type(), fs::file_type::fifo);
  EXPECT_THAT(fromFifo, HasSubstr("\"outputRowCount\": 1"));
  if (!isDevice) {
    EXPECT_TRUE(fromDevice.starts_with("PK"));
  }

  // Standard output (what /dev/stdout leads to): the report, then the result.
  r = normalize({"--out", "o.xlsx", "--report", "/proc/self/fd/1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("{\n  \"inputPath\": \"in.csv\"")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("\n}\n{\n  \"message\":"));
  EXPECT_TRUE(isWorkbook(work_.file("o.xlsx")));
  EXPECT_THAT(staged(work_.path()), IsEmpty());
}

TEST_F(NormalizeOutputs, ADiskWithRoomForTheWorkbookOnlyKeepsThePreviousPair) {
  // How large the workbook is.
  ASSERT_EQ(normalize({"--out", "probe.xlsx", "--report", "probe.json"}).exitCode, 0);
  const auto bookSize = fs::file_size(work_.file("probe.xlsx"));

  zrtest::TempDir disk;
  if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=512k,mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk.path()};
  disk.write("o.xlsx", "old book");
  disk.write("r.json", "old report");
  // Fill it up to the room the workbook takes.
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(disk.path().c_str(), &vfs), 0);
  const auto room = (bookSize + vfs.f_bsize - 1) / vfs.f_bsize;
  ASSERT_GT(vfs.f_bavail, room);
  disk.write("filler", std::string((vfs.f_bavail - room) * vfs.f_bsize, 'x'));
  ASSERT_EQ(::statvfs(disk.path().c_str(), &vfs), 0);
  ASSERT_EQ(vfs.f_bavail, room);

  zrtest::RunResult r = zrtest::runZururirodo(
      {"template", "normalize", work_.file("in.csv"), "--out", "o.xlsx", "--report", "r.json",
       "--skip-biz-attrs", "--skip-id-resolve"},
      {.cwd = disk.path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: write r.json: no space left on device\n");
  EXPECT_EQ(zrtest::readFile(disk.file("o.xlsx")), "old book");
  EXPECT_EQ(zrtest::readFile(disk.file("r.json")), "old report");
  EXPECT_THAT(staged(disk.path()), IsEmpty());
}

// A cell longer than a workbook holds is the row's problem, named by the
// customer's sheet, row and column; the run completes.
TEST_F(NormalizeOutputs, ACellTooLongForTheWorkbookIsARowError) {
  std::string csv = kCSV;
  csv += "客单价,原子," + std::string(40000, 'k') + ",proj-1,dir-1,ds-1,amount,求和,日期,李四\n";
  work_.write("in.csv", csv);
  zrtest::RunResult r = normalize({"--out", "o.xlsx", "--report", "r.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(isWorkbook(work_.file("o.xlsx")));
  EXPECT_THAT(zrtest::readFile(work_.file("r.json")),
              HasSubstr(R"("code": "TEMPLATE_INVALID_VALUE",
      "severity": "error",
      "sheet": "CSV",
      "row": 3,
      "column": "业务口径",
      "message": "超过 Excel 单元格 32767 个字符的上限")"));
}

// libxlsxwriter's own "[ERROR] ..." lines stay out of standard error: the
// run's error is the one line users see.
TEST_F(NormalizeOutputs, AFullDiskShowsOnlyOurError) {
  zrtest::TempDir disk;
  if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk.path()};
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(disk.path().c_str(), &vfs), 0);
  disk.write("filler", std::string(vfs.f_bavail * vfs.f_bsize, 'x'));
  // Text enough that the library's zip writer meets the full disk itself.
  work_.write("in.csv", std::string(kCSV) + "客单价,原子," + std::string(30000, 'k') +
                            ",proj-1,dir-1,ds-1,amount,求和,日期,李四\n");

  zrtest::RunResult r = zrtest::runZururirodo(
      {"template", "normalize", work_.file("in.csv"), "--out", "o.xlsx", "--report", "r.json",
       "--skip-biz-attrs", "--skip-id-resolve"},
      {.cwd = disk.path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("[ERROR]")));
  EXPECT_FALSE(fs::exists(disk.file("o.xlsx")));
}

// A sync shows only after a power failure; strace shows it happen. Each
// file is synced before any is renamed or linked, each folder after.
TEST_F(NormalizeOutputs, FilesAreSyncedBeforeTheyAreRenamedAndFoldersAfter) {
  const std::string strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "strace not installed";
  struct Case {
    Strings args;
    Strings events;
  };
  const Case cases[] = {
      {{"template", "normalize", "in.csv", "--out", "out/o.xlsx", "--report", "r.json",
        "--skip-biz-attrs", "--skip-id-resolve"},
       // The report replaces one: the old one is kept aside until the set is in place.
       {"sync .zururirodo-write-*.xlsx", "sync .zururirodo-report-*.tmp", "rename o.xlsx", "sync out",
        "link .zururirodo-previous-*.tmp", "rename r.json", "sync ."}},
      {{"template", "init", "--type", "atomic", "--out", "t/t.xlsx"},
       {"sync .zururirodo-write-*.xlsx", "rename .zururirodo-template-*.xlsx", "sync t", "link t.xlsx",
        "sync t"}},
  };
  const std::regex call(R"re(^\d+ +(fsync|rename|link)\((?:\d+<([^>]*)>|"[^"]*", "([^"]*)")\) += 0)re");
  const std::regex staged(R"((\.zururirodo-[a-z]+-)[A-Za-z0-9]{6})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const std::string trace = work_.file("trace");
    Strings argv = {strace, "-f", "-qq", "-y", "-e", "trace=fsync,fdatasync,rename,renameat,link,linkat",
                    "-o", trace, zrtest::zururirodoPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    zrtest::RunResult r = zrtest::runProcess(argv, {.cwd = work_.path()});
    if (r.exitCode != 0 && r.err.find("ptrace") != std::string::npos) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Strings events;
    std::istringstream lines(zrtest::readFile(trace));
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, call)) continue;
      std::string target = m[2].matched ? m[2].str() : fs::path(m[3].str()).filename().string();
      if (m[2].matched) {
        target = target == work_.path() ? "." : fs::path(target).lexically_relative(work_.path()).string();
        if (target.find("/.zururirodo-") != std::string::npos) target = fs::path(target).filename();
      }
      events.push_back((m[1] == "fsync" ? "sync " : m[1].str() + " ") +
                       std::regex_replace(target, staged, "$1*"));
    }
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(NormalizeOutputs, ASignalDuringTheWriteLeavesNoStagedFile) {
  // The workbook goes to a FIFO nobody reads: the run waits there with both
  // outputs staged until the signal comes.
  ASSERT_EQ(::mkfifo(work_.file("fifo.xlsx").c_str(), 0600), 0);
  const std::string tmp = work_.file("tmp");
  fs::create_directory(tmp);
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const std::string pidFile = work_.file("pid");
    fs::remove(pidFile);
    std::thread signaller([&] {
      const pid_t pid = proctest::waitForPidFile(pidFile);
      for (int i = 0; i < 1000 && staged(work_.path()).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (pid > 0) ::kill(pid, sig);
    });
    zrtest::RunResult r = zrtest::runProcess(
        {"/bin/sh", "-c", "echo $$ > pid && exec \"$0\" \"$@\"", zrtest::zururirodoPath(), "template",
         "normalize", "in.csv", "--out", "fifo.xlsx", "--report", "r.json", "--skip-biz-attrs",
         "--skip-id-resolve"},
        {.env = {"TMPDIR=" + tmp}, .cwd = work_.path(), .timeout = std::chrono::seconds(30)});
    signaller.join();
    EXPECT_EQ(r.signal, sig) << r.err;
    EXPECT_THAT(staged(work_.path()), IsEmpty());
    EXPECT_THAT(staged(tmp), IsEmpty());
    EXPECT_EQ(zrtest::readFile(work_.file("r.json")), "old report");
  }
}

}  // namespace
