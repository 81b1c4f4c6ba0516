#pragma once
// File descriptors: one owning type and one way to make a pipe, so that every
// descriptor the tool opens is closed on every path and none leaks into a
// child process.
#include "base/error.h"

namespace zururirodo::sys {

// Owns one descriptor (or none: -1) and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (a close error is not worth reporting for a
  // descriptor nobody wrote through) and takes fd instead.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Which ends of a pipe do not block.
struct PipeOptions {
  bool nonBlockingRead = false;
  bool nonBlockingWrite = false;
};

// A pipe whose ends are both close-on-exec. Error: "pipe: <cause>".
Result<Pipe> makePipe(PipeOptions options = {});

// O_NONBLOCK on (or off) for an open descriptor; false with errno set when
// fcntl fails.
bool setNonBlocking(int fd, bool on = true);

}  // namespace zururirodo::sys
