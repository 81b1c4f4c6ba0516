// Output files: where each kind of target leads, staging beside the resolved
// target, nothing in place before the whole set is complete, devices and
// FIFOs written through, and staged files gone after a signal.
#include "base/outfile.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>  // makedev on glibc; <sys/types.h> has it on macOS
#endif
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.h"

namespace zururirodo::sys {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// umask can be read only by setting it, so it is set to 0 and put back at once. The mask belongs
// to the whole process: a file created by another thread between the two calls would get the wrong
// mode.
mode_t currentUmask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. It follows
// links, so a link gives its target's mode. A path that cannot be read gives 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Names in dir starting with the staged files' prefix.
std::vector<std::string> staged(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // The short prefix matches the names with "write" and those with "template" that appear below.
    // The listing does not go into subfolders, so a test has to ask about each folder where
    // staging may have happened.
    if (name.starts_with(".zururirodo-")) out.push_back(name);
  }
  return out;
}

// Gives each test its own scratch folder, and at() turns a relative name into a path inside it.
class OutputFilesTest : public ::testing::Test {
 protected:
  zrtest::ScratchDir dir_{"zr-outfile"};
  std::string at(const std::string& rel) const { return dir_ / rel; }
};

TEST_F(OutputFilesTest, FilesAndLinksLandWhereARedirectionWould) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string path;     // what the user names
    std::string written;  // the file that must hold the data afterwards
    // A new file gets the requested 0640 less the umask: 0640 under 022, 0600 under 077. A file
    // that already exists keeps its own mode, so its row names that one and not 0640.
    mode_t mode;
    std::vector<std::string> links;  // entries that must still be links
  };
  fs::create_directories(at("real"));
  fs::create_directories(at("sub"));
  const Case cases[] = {
      {"new file", [] {}, at("new.json"), at("new.json"), 0640 & ~currentUmask(), {}},
      {"replaced file keeps its mode",
       [&] {
         // The old text is longer than the four bytes of "new\n", so an overwrite that failed to
         // truncate would leave a tail and fail the comparison.
         dir_.write("old.json", "old contents, longer than the new ones");
         ::chmod(at("old.json").c_str(), 0600);
       },
       at("old.json"), at("old.json"), 0600, {}},
      {"link to a file in another folder",
       [&] {
         dir_.write("real/r.json", "old");
         fs::create_symlink(at("real/r.json"), at("link.json"));
       },
       at("link.json"), at("real/r.json"), 0644, {at("link.json")}},
      {"link to nothing yet",
       [&] { fs::create_symlink("sub/made.json", at("dangling.json")); },
       at("dangling.json"), at("sub/made.json"), 0640 & ~currentUmask(), {at("dangling.json")}},
      {"chain of relative links",
       [&] {
         dir_.write("real/c.json", "old");
         // Relative link targets are resolved from the folder that holds the link, not from the
         // working directory. The chain runs from l1 to l2 to real/c.json, and both links must
         // survive the write.
         fs::create_symlink("real/c.json", at("l2"));
         fs::create_symlink("l2", at("l1"));
       },
       at("l1"), at("real/c.json"), 0644, {at("l1"), at("l2")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one folder, so each setup runs just before its own write. The path strings
    // were already computed when the array was built.
    c.setup();
    ASSERT_TRUE(writeOutputFile({.path = c.path, .mode = 0640}, "new\n"));
    EXPECT_EQ(zrtest::readFile(c.written), "new\n");
    EXPECT_EQ(modeOf(c.written), c.mode);
    for (const auto& link : c.links) EXPECT_TRUE(fs::is_symlink(link)) << link;
  }
  EXPECT_THAT(staged(dir_.path()), IsEmpty());
  EXPECT_THAT(staged(at("real")), IsEmpty());
  EXPECT_THAT(staged(at("sub")), IsEmpty());
}

TEST_F(OutputFilesTest, StagedInTheFolderOfTheResolvedTarget) {
  fs::create_directories(at("real"));
  dir_.write("real/r.json", "old");
  fs::create_symlink(at("real/r.json"), at("link.json"));
  OutputFiles files;
  auto i = files.add({.path = at("link.json"), .tempSuffix = ".xlsx"});
  ASSERT_TRUE(i) << i.error().message();
  // The pattern names real/, not the folder of the link: a rename replaces a file in one step only
  // within one file system, so the staged file has to sit beside the resolved target. The caller's
  // suffix comes after the six generated characters.
  EXPECT_THAT(files.stagedPath(*i), ::testing::MatchesRegex(
                                        at("real") + "/\\.zururirodo-write-[A-Za-z0-9]{6}\\.xlsx"));
}

TEST_F(OutputFilesTest, FoldersSocketsAndBlockDevicesAreRefusedBeforeAnythingIsWritten) {
  fs::create_directories(at("folder"));
  fs::create_symlink(at("folder"), at("folder-link"));
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = at("sock");
  // The strict comparison leaves room for the terminating null that strcpy writes into sun_path.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  std::vector<Case> cases = {
      {at("folder"), "输出路径是目录，不能写入: " + at("folder")},
      {at("folder-link"), "输出路径是目录，不能写入: " + at("folder-link")},
      {sockPath, "输出路径是套接字，不能写入: " + sockPath},
  };
  // Making a device node takes privileges, so the block device row is added only when mknod
  // succeeds. The other rows run for an ordinary user too.
  if (::mknod(at("disk").c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0) {
    cases.push_back({at("disk"), "输出路径是块设备，不能写入: " + at("disk")});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto checked = checkOutputPath(c.path);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), c.message);

    // In a set, the refusal comes before the first output is staged any
    // further and takes that one's staged file away too.
    {
      // The inner scope matters: the staged file of first.json is removed when the set is
      // destroyed, and the checks below have to come after that.
      OutputFiles files;
      ASSERT_TRUE(files.add({.path = at("first.json")}));
      auto added = files.add({.path = c.path});
      ASSERT_FALSE(added);
      EXPECT_EQ(added.error().message(), c.message);
    }
    EXPECT_FALSE(fs::exists(at("first.json")));
    EXPECT_THAT(staged(dir_.path()), IsEmpty());
  }
  ::close(sock);
  // A missing parent folder is not refused by this check. It turns up later, as an open error from
  // the write.
  EXPECT_TRUE(checkOutputPath(at("missing/x.json")));
}

TEST_F(OutputFilesTest, NothingIsInPlaceUntilTheWholeSetIsCommitted) {
  dir_.write("book.xlsx", "old book");
  dir_.write("report.json", "old report");
  {
    // This set goes out of scope without a commit, so its destructor has to drop both staged files
    // and leave both targets as they were.
    OutputFiles files;
    auto book = files.add({.path = at("book.xlsx")});
    auto report = files.add({.path = at("report.json")});
    ASSERT_TRUE(book && report);
    ASSERT_TRUE(files.write(*book, "new book"));
    // The report never completes: the caller stops without committing.
  }
  EXPECT_EQ(zrtest::readFile(at("book.xlsx")), "old book");
  EXPECT_EQ(zrtest::readFile(at("report.json")), "old report");
  EXPECT_THAT(staged(dir_.path()), IsEmpty());

  OutputFiles files;
  auto book = files.add({.path = at("book.xlsx")});
  auto report = files.add({.path = at("report.json")});
  ASSERT_TRUE(files.write(*book, "new book") && files.write(*report, "new report"));
  ASSERT_TRUE(files.commit());
  EXPECT_EQ(zrtest::readFile(at("book.xlsx")), "new book");
  EXPECT_EQ(zrtest::readFile(at("report.json")), "new report");
  EXPECT_THAT(staged(dir_.path()), IsEmpty());
}

// Opens fifo for reading (which waits for the writer), runs atOpen, then
// reads to the end.
std::thread fifoReader(const std::string& fifo, std::string& got, std::function<void()> atOpen) {
  // fifo and atOpen are copied into the thread, but got is held by reference. The caller's string
  // must outlive the thread and may be read only after join.
  return std::thread([&got, fifo, atOpen] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    atOpen();
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  });
}

TEST_F(OutputFilesTest, DevicesAndFifosAreWrittenThroughInSetOrder) {
  // Targets that cannot be replaced by a rename are staged under TMPDIR. Pointing it into the
  // scratch folder lets the end of the test look for leftovers there.
  zrtest::ScopedEnv tmpdir("TMPDIR", dir_.mkdir("tmp"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  dir_.write("book.xlsx", "old book");
  std::string got, bookAtOpen;
  // Opening a FIFO for reading waits until a writer opens it, and here that writer is the commit.
  // The callback therefore reads book.xlsx at the moment the second output is opened, which makes
  // the order of the set visible.
  std::thread reader = fifoReader(at("fifo"), got, [&] { bookAtOpen = zrtest::readFile(at("book.xlsx")); });
  {
    OutputFiles files;
    auto book = files.add({.path = at("book.xlsx")});
    auto report = files.add({.path = at("fifo")});
    ASSERT_TRUE(book && report);
    ASSERT_TRUE(files.write(*book, "new book") && files.write(*report, "report"));
    ASSERT_TRUE(files.commit());
  }
  // The join must come before got and bookAtOpen are read, because the reader thread writes both.
  reader.join();
  EXPECT_EQ(got, "report");
  // The set's first output was in place before the second was opened.
  EXPECT_EQ(bookAtOpen, "new book");
  EXPECT_EQ(fs::status(at("fifo")).type(), fs::file_type::fifo);

  // A descriptor's magic link (what /dev/stdout leads to) and a character
  // device (a node of the null device where we may make one).
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const std::string viaProc = "/proc/self/fd/" + std::to_string(p[1]);
  ASSERT_TRUE(writeOutputFile({.path = viaProc}, "through the pipe"));
  ::close(p[1]);
  std::string piped(64, '\0');
  // The message has 16 bytes, so it fits in the 64 byte buffer. Shrinking to the count that read
  // returned drops the padding before the comparison.
  piped.resize(static_cast<std::size_t>(::read(p[0], piped.data(), piped.size())));
  ::close(p[0]);
  EXPECT_EQ(piped, "through the pipe");

  std::string device = "/dev/null";
  // Without the privilege to make a node, the test falls back to the system's /dev/null. Either
  // way the target must still be a character device afterwards, not a regular file renamed over
  // it.
  if (::mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) device = at("null");
  ASSERT_TRUE(writeOutputFile({.path = device}, "gone"));
  EXPECT_EQ(fs::status(device).type(), fs::file_type::character);
  EXPECT_THAT(staged(at("tmp")), IsEmpty());
  EXPECT_THAT(staged(dir_.path()), IsEmpty());
}

TEST_F(OutputFilesTest, FailuresNameTheOutput) {
  auto missing = writeOutputFile({.path = at("no/such/r.json")}, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + at("no/such/r.json") + ": no such file or directory");

  zrtest::ScopedEnv tmpdir("TMPDIR", at("no-such-tmp"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  // Nobody reads this FIFO, so a blocking open for writing would hang. The call returns because
  // staging in the missing TMPDIR fails first, and the message still names the output that the
  // user asked for.
  auto staging = writeOutputFile({.path = at("fifo")}, "x");
  ASSERT_FALSE(staging);
  EXPECT_EQ(staging.error().message(), "open " + at("fifo") + ": no such file or directory");
}

// A handler that ends the process the way the tool's does.
void endOnSignal(int sig) {
  // The files have to go first, because the default action restored next ends the process. This
  // runs inside a signal handler, so the cleanup may use only async-signal-safe calls.
  removePendingOutputs();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

TEST_F(OutputFilesTest, ASignalThatEndsTheProcessTakesTheStagedFilesAlong) {
  dir_.write("book.xlsx", "old book");
  for (int sig : {SIGINT, SIGTERM}) {
    // The child dies by a signal or through _Exit, and neither runs destructors, so the cleanup
    // can only come from the handler. Three staged files are expected: two outputs and the
    // template. Exit code 1 means the setup went wrong and 2 that the raise was survived, and both
    // fail the KilledBySignal check.
    EXPECT_EXIT(
        {
          ::signal(sig, endOnSignal);
          OutputFiles files;
          auto book = files.add({.path = at("book.xlsx"), .tempSuffix = ".xlsx"});
          auto report = files.add({.path = at("report.json")});
          auto temp = createPendingTemp(dir_.path(), ".zururirodo-template-", ".xlsx");
          if (!book || !report || !temp || staged(dir_.path()).size() != 3) std::_Exit(1);
          (void)files.write(*book, "half a bo");
          ::raise(sig);
          std::_Exit(2);
        },
        ::testing::KilledBySignal(sig), "");
    EXPECT_THAT(staged(dir_.path()), IsEmpty()) << sig;
    EXPECT_EQ(zrtest::readFile(at("book.xlsx")), "old book");
  }

  // Once in place or forgotten, a file is the user's: a signal leaves it.
  auto temp = createPendingTemp(dir_.path(), ".zururirodo-kept-", "");
  ASSERT_TRUE(temp);
  ::close(temp->fd);
  // Takes the path off the list of pending files, so the removal below has to pass it by. The file
  // written after it left the list when it was put in place.
  forgetPendingTemp(temp->path);
  ASSERT_TRUE(writeOutputFile({.path = at("kept.json")}, "x"));
  removePendingOutputs();
  EXPECT_TRUE(fs::exists(temp->path));
  EXPECT_TRUE(fs::exists(at("kept.json")));
}

TEST_F(OutputFilesTest, PendingTempsAreNamedAndReportedAsCreateTempDoes) {
  // The folder is given with a trailing slash, and the pattern below allows just one slash before
  // the name, so the two must not be doubled.
  auto made = createPendingTemp(dir_.path() + "/", ".zr-", ".xlsx", 0640);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_THAT(made->path, ::testing::MatchesRegex(dir_.path() + "/\\.zr-[A-Za-z0-9]{6}\\.xlsx"));
  EXPECT_EQ(modeOf(made->path), 0640 & ~currentUmask());
  ::close(made->fd);
  forgetPendingTemp(made->path);

  auto missing = createPendingTemp(at("no/such"), "p-", ".s");
  ASSERT_FALSE(missing);
  // The message shows a star where the generated characters would stand, and isNotExist must still
  // recognise the cause behind that text.
  EXPECT_EQ(missing.error().message(), "createtemp " + at("no/such") + "/p-*.s: no such file or directory");
  EXPECT_TRUE(isNotExist(missing.error()));
}

// Tells a file that was written in place from one that was replaced: a rename brings in another
// inode, while writing through a descriptor keeps it. A missing file gives 0.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(OutputFilesTest, OurOwnDescriptorsAreWrittenThroughAsARedirectionWrites) {
  zrtest::ScopedEnv tmpdir("TMPDIR", dir_.mkdir("tmp"));
  struct Case {
    const char* name;
    int flags;         // how the log is open
    off_t at;          // where a positioned descriptor stands
    std::string path;  // %d: the descriptor
    const char* want;
  };
  const std::string link = at("to-fd");
  const Case cases[] = {
      {"appended, by /dev/fd", O_WRONLY | O_APPEND, 0, "/dev/fd/%d", "earlier\nreport"},
      {"appended, by /proc/self/fd", O_WRONLY | O_APPEND, 0, "/proc/self/fd/%d", "earlier\nreport"},
      {"appended, by a link to /dev/fd", O_WRONLY | O_APPEND, 0, link, "earlier\nreport"},
      {"at its offset, never truncated", O_WRONLY, 2, "/dev/fd/%d", "eareport"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = dir_.write("all.log", "earlier\n");
    const ino_t inode = inodeOf(log);
    const int fd = ::open(log.c_str(), c.flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The offset counts only for the row without O_APPEND, since an appending descriptor writes at
    // the end of the file wherever it stands.
    ASSERT_EQ(::lseek(fd, c.at, SEEK_SET), c.at);
    std::string path = c.path;
    if (auto pos = path.find("%d"); pos != std::string::npos) path.replace(pos, 2, std::to_string(fd));
    // The descriptor number can differ from round to round, so the link is made anew each time.
    // Only the row that uses the link goes through it.
    fs::remove(link);
    fs::create_symlink("/dev/fd/" + std::to_string(fd), link);
    {
      OutputFiles files;
      auto book = files.add({.path = at("book.json")});
      auto report = files.add({.path = path});
      ASSERT_TRUE(book && report) << (report ? "" : report.error().message());
      ASSERT_TRUE(files.write(*book, "book") && files.write(*report, "report"));
      ASSERT_TRUE(files.commit());
    }
    // The descriptor is still ours and still where the write left it.
    ASSERT_EQ(::write(fd, "!", 1), 1);
    ::close(fd);
    // The extra "!" was written through our own descriptor after the commit. It follows the report
    // directly, which shows that the commit neither closed the descriptor nor left its offset
    // behind.
    EXPECT_EQ(zrtest::readFile(log), std::string(c.want) + "!");
    EXPECT_EQ(inodeOf(log), inode);
    EXPECT_EQ(zrtest::readFile(at("book.json")), "book");
    EXPECT_THAT(staged(dir_.path()), IsEmpty());
    EXPECT_THAT(staged(at("tmp")), IsEmpty());
  }

  // A descriptor that is not open is refused before anything is staged.
  const int closed = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::close(closed);
  // The number was valid a moment ago and nothing has been opened since, so it surely refers to no
  // open descriptor.
  const std::string name = "/dev/fd/" + std::to_string(closed);
  auto refused = writeOutputFile({.path = name}, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "open " + name + ": bad file descriptor");
  EXPECT_THAT(staged(at("tmp")), IsEmpty());
}

TEST_F(OutputFilesTest, ASetThatCannotBeCompletedLeavesThePreviousSet) {
  struct Case {
    const char* name;
    bool bookExisted;
  };
  for (const Case c : {Case{"workbook replaced", true}, Case{"workbook new", false}}) {
    SCOPED_TRACE(c.name);
    // The round before left a folder with content under this name, which a plain remove would
    // refuse.
    fs::remove_all(at("report.json"));
    fs::remove(at("book.xlsx"));
    if (c.bookExisted) dir_.write("book.xlsx", "old book");
    dir_.write("report.json", "old report");
    // Without an old workbook this is 0, and the value is then not used.
    const ino_t bookInode = inodeOf(at("book.xlsx"));
    {
      OutputFiles files;
      auto book = files.add({.path = at("book.xlsx")});
      auto report = files.add({.path = at("report.json")});
      ASSERT_TRUE(book && report);
      ASSERT_TRUE(files.write(*book, "new book") && files.write(*report, "new report"));
      // The report's rename fails once the workbook is in place: a folder
      // has taken its name.
      fs::remove(at("report.json"));
      fs::create_directories(at("report.json/inside"));
      // The outputs are put in place in the order they were added. The workbook therefore succeeds
      // before the report fails, and commit has to undo a step it had already finished.
      auto st = files.commit();
      ASSERT_FALSE(st);
      EXPECT_THAT(st.error().message(), StartsWith("rename "));
    }
    if (c.bookExisted) {
      EXPECT_EQ(zrtest::readFile(at("book.xlsx")), "old book");
      // The same inode means that the old file itself is back, not a new file with the same text.
      EXPECT_EQ(inodeOf(at("book.xlsx")), bookInode);
    } else {
      // There was no workbook before, so undoing the set means removing the new one.
      EXPECT_FALSE(fs::exists(at("book.xlsx")));
    }
    EXPECT_THAT(staged(dir_.path()), IsEmpty());
  }

  // A completed set leaves no copy of the files it replaced.
  fs::remove_all(at("report.json"));
  dir_.write("report.json", "old report");
  OutputFiles files;
  auto book = files.add({.path = at("book.xlsx")});
  auto report = files.add({.path = at("report.json")});
  ASSERT_TRUE(files.write(*book, "new book") && files.write(*report, "new report"));
  ASSERT_TRUE(files.commit());
  EXPECT_EQ(zrtest::readFile(at("book.xlsx")), "new book");
  EXPECT_EQ(zrtest::readFile(at("report.json")), "new report");
  EXPECT_THAT(staged(dir_.path()), IsEmpty());
}

// Another process takes the staged file's name just before our create, and
// a signal that ends the process arrives then.
std::string gTakenName;
// Acts on the first call only, as a filled gTakenName makes later calls return at once. The first
// name is thus lost to the other process, while the next attempt can succeed. O_EXCL makes sure
// the file is created here and not opened as an existing one.
void takeNameThenSignal(const std::string& name) {
  if (!gTakenName.empty()) return;
  gTakenName = name;
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)::write(fd, "theirs", 6);
    ::close(fd);
  }
  removePendingOutputs();  // what the handler of that signal runs
}

TEST_F(OutputFilesTest, ANameAnotherProcessTookIsNeverRemovedBySignal) {
  gTakenName.clear();
  // The hook is a global that runs before a temp file is opened. It is cleared straight after the
  // call, so later tests do not inherit it.
  detail::beforeTempOpen = takeNameThenSignal;
  auto made = createPendingTemp(dir_.path(), ".zururirodo-write-", ".tmp");
  detail::beforeTempOpen = nullptr;
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_FALSE(gTakenName.empty());
  // A different name shows that the creation was tried again after the collision. The content
  // check that follows shows that the other process's file was neither removed nor overwritten.
  EXPECT_NE(made->path, gTakenName);
  EXPECT_EQ(zrtest::readFile(gTakenName), "theirs");
  // Ours is armed: a signal now removes it, and only it.
  ::close(made->fd);
  removePendingOutputs();
  EXPECT_FALSE(fs::exists(made->path));
  EXPECT_EQ(zrtest::readFile(gTakenName), "theirs");
}

TEST(DurableSync, FallsBackToFsyncWhereTheFullSyncIsRefused) {
  zrtest::ScratchDir dir{"zr-sync"};
  const std::string file = dir.write("f", "x");
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The lambdas below become plain function pointers through the unary plus, which works only
  // without captures, so the counter has to be static. It is set to 0 separately because a static
  // keeps its value when the test is repeated in one process.
  static int calls;
  calls = 0;
  const auto refused = +[](int) {
    ++calls;
    errno = ENOTSUP;
    return -1;
  };
  const auto synced = +[](int) {
    ++calls;
    return 0;
  };
  EXPECT_EQ(detail::syncWith(fd, refused), 0);  // fsync did it
  EXPECT_EQ(detail::syncWith(fd, synced), 0);
  EXPECT_EQ(detail::syncWith(fd, nullptr), 0);
  // The refused and the synced function ran once each. The null pointer adds no call, as it leaves
  // the work to fsync.
  EXPECT_EQ(calls, 2);
  ::close(fd);
  // fsync's own failure is the caller's.
  errno = 0;
  // The descriptor is closed by now. The refusing function sets ENOTSUP and fsync then fails with
  // EBADF, so finding EBADF proves that fsync's own error reaches the caller.
  EXPECT_EQ(detail::syncWith(fd, refused), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(syncDurably(fd), -1);
}

}  // namespace
}  // namespace zururirodo::sys
