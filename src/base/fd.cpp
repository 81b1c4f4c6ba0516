/*
 * Closes descriptors for UniqueFd and builds pipes whose ends are owned right after creation, so
 * an early error return closes both.
 */
#include "base/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/sys.h"
#include "zr_config.h"

namespace zururirodo::sys {

void UniqueFd::reset(int fd) noexcept {
  // Resetting to the descriptor already held keeps it open; closing it would leave fd_ naming a
  // closed number.
  if (fd_ >= 0 && fd_ != fd) {
    // The destructor runs reset too, so a cleanup close must not overwrite the errno a caller has
    // yet to read.
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd < 0 ? -1 : fd;
}

bool setNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return want == flags || ::fcntl(fd, F_SETFL, want) == 0;
}

Result<Pipe> makePipe(PipeOptions options) {
  int p[2];
#if ZR_HAVE_PIPE2
  // Close-on-exec from the start: no window in which another thread's
  // child could inherit the ends.
  const bool both = options.nonBlockingRead && options.nonBlockingWrite;
  // pipe2 applies O_NONBLOCK to both ends, so a request for just one is left to setNonBlocking
  // below.
  if (::pipe2(p, O_CLOEXEC | (both ? O_NONBLOCK : 0)) != 0) {
    return fail("pipe: " + errnoText(errno));
  }
  Pipe out{UniqueFd(p[0]), UniqueFd(p[1])};
  if (both) return out;
#else
  if (::pipe(p) != 0) return fail("pipe: " + errnoText(errno));
  Pipe out{UniqueFd(p[0]), UniqueFd(p[1])};
  for (int fd : p) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return fail("pipe: " + errnoText(errno));
  }
#endif
  if ((options.nonBlockingRead && !setNonBlocking(out.read.get())) ||
      (options.nonBlockingWrite && !setNonBlocking(out.write.get()))) {
    return fail("pipe: " + errnoText(errno));
  }
  return out;
}

}  // namespace zururirodo::sys
