// The owning descriptor type and the one pipe helper.
#include "base/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

namespace zururirodo::sys {
namespace {

// Only EBADF counts as closed. Another fcntl error would still mean that the number refers to a
// descriptor.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, OwnsExactlyOneDescriptorAcrossMovesResetsAndRelease) {
  const int a = openNull();
  const int b = openNull();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  {
    UniqueFd first(a);
    EXPECT_TRUE(first);
    EXPECT_EQ(first.get(), a);

    UniqueFd moved(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(moved.get(), a);

    UniqueFd other(b);
    other = std::move(moved);  // b is closed, a lives on in other
    EXPECT_FALSE(isOpen(b));
    EXPECT_TRUE(isOpen(a));

    // A reset that closed the old descriptor before comparing would leave other holding a closed
    // number.
    other.reset(other.get());  // resetting to what it holds keeps it
    EXPECT_TRUE(isOpen(a));

    const int released = other.release();
    EXPECT_EQ(released, a);
    EXPECT_FALSE(other);
  }
  EXPECT_TRUE(isOpen(a));  // released: nobody closed it
  { UniqueFd again(a); }
  EXPECT_FALSE(isOpen(a));

  // A negative number other than -1 is stored as -1, so get has one value for empty.
  UniqueFd none(-5);
  EXPECT_FALSE(none);
  EXPECT_EQ(none.get(), -1);
}

TEST(UniqueFd, ResetClosesTheOldOneAndKeepsErrno) {
  const int a = openNull();
  UniqueFd fd(a);
  // ENOENT is planted so that a change of errno made inside reset would show up below.
  errno = ENOENT;
  fd.reset();
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(isOpen(a));
  EXPECT_FALSE(fd);
}

TEST(MakePipe, BothEndsCloseOnExecAndOnlyTheAskedEndsNonBlocking) {
  const struct {
    bool read, write;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "nonblocking read " << c.read << ", write " << c.write);
    auto p = makePipe({.nonBlockingRead = c.read, .nonBlockingWrite = c.write});
    ASSERT_TRUE(p.has_value()) << p.error().message();
    for (int fd : {p->read.get(), p->write.get()}) {
      // Close-on-exec is a descriptor flag, read with F_GETFD. O_NONBLOCK is a status flag, read
      // with F_GETFL, which is why the checks use two commands.
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_EQ((::fcntl(p->read.get(), F_GETFL) & O_NONBLOCK) != 0, c.read);
    EXPECT_EQ((::fcntl(p->write.get(), F_GETFL) & O_NONBLOCK) != 0, c.write);

    ASSERT_EQ(::write(p->write.get(), "ab", 2), 2);
    char buf[4];
    EXPECT_EQ(::read(p->read.get(), buf, sizeof buf), 2);
    // The pipe is now empty while its write end is still open. A blocking read would wait here for
    // ever, so the second read is made only on a non-blocking end.
    if (c.read) {
      EXPECT_EQ(::read(p->read.get(), buf, sizeof buf), -1);
      EXPECT_EQ(errno, EAGAIN);
    }
  }
}

TEST(MakePipe, FailureNamesTheCall) {
  // The threadsafe style runs the statement in a freshly started process, so the lowered limit and
  // the hoarded descriptors do not touch the other tests. The exit code carries the verdict: 0
  // when makePipe failed with exactly the expected text, 1 otherwise.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With no descriptor left to take, the pipe cannot be made.
  EXPECT_EXIT(
      {
        rlimit few{};
        few.rlim_cur = few.rlim_max = 32;
        ::setrlimit(RLIMIT_NOFILE, &few);
        std::vector<UniqueFd> hoard;
        for (int fd = openNull(); fd >= 0; fd = openNull()) hoard.emplace_back(fd);
        auto p = makePipe();
        hoard.clear();
        std::_Exit(!p.has_value() && p.error().message() == "pipe: too many open files" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SetNonBlocking, TurnsTheFlagOnAndOff) {
  UniqueFd fd(openNull());
  EXPECT_TRUE(setNonBlocking(fd.get()));
  EXPECT_NE(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(setNonBlocking(fd.get(), false));
  EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
  // -1 is not a descriptor, so fcntl fails and the helper has to report that.
  EXPECT_FALSE(setNonBlocking(-1));
}

}  // namespace
}  // namespace zururirodo::sys
