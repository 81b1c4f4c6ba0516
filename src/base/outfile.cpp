#include "base/outfile.h"
#include "base/signals.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

#include "zr_config.h"

namespace zururirodo::sys {

// ---- temporary files a signal removes ----------------------------------------

namespace {

// Fixed slots, so the signal handler reads them without locks or
// allocation. A slot is armed only once its file is ours (the exclusive
// create succeeded), with the ending signals held from the create to the
// arming: a name that turned out to be someone else's file is never in a
// slot, and no file of ours is left unnamed.
constexpr int kSlots = 16;
enum : int { kFree = 0, kClaimed = 1, kArmed = 2 };
struct PendingSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
PendingSlot gPending[kSlots];
static_assert(std::atomic<int>::is_always_lock_free);

void armPending(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  for (PendingSlot& slot : gPending) {
    int expected = kFree;
    if (slot.state.compare_exchange_strong(expected, kClaimed)) {
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.state.store(kArmed, std::memory_order_release);
      return;
    }
  }
  // All slots taken (more outputs at once than the tool ever writes): the
  // file is still removed on every path but a signal.
}

char randomChar() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return kChars[rng() % (sizeof kChars - 1)];
}

std::string withSlash(std::string_view dir) {
  return !dir.empty() && dir.back() == '/' ? std::string(dir) : fmt::format("{}/", dir);
}

std::string tempName(const std::string& base, std::string_view prefix, std::string_view suffix) {
  std::string name = base;
  name += prefix;
  for (int i = 0; i < 6; ++i) name += randomChar();
  name += suffix;
  return name;
}

}  // namespace

Result<TempFile> createPendingTemp(std::string_view dir, std::string_view prefix,
                                   std::string_view suffix, mode_t mode) {
  const std::string base = withSlash(dir);
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    std::string name = tempName(base, prefix, suffix);
    if (detail::beforeTempOpen != nullptr) detail::beforeTempOpen(name);
    BlockedSignals held(kEndingSignals);
    int fd;
    do {
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      armPending(name);
      return TempFile{std::move(name), fd};
    }
    err = errno;
  }
  return fail(pathErrorOf("createtemp", fmt::format("{}{}*{}", base, prefix, suffix), err));
}

namespace {

// A second name for file, in dir, that a signal removes until dropKept; empty
// when the file system makes no hard links. Called with the ending signals
// held.
std::string keepAside(const std::string& file, const std::string& dir) {
  const std::string base = withSlash(dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = tempName(base, ".zururirodo-previous-", ".tmp");
    if (::link(file.c_str(), name.c_str()) == 0) {
      armPending(name);
      return name;
    }
    if (errno != EEXIST && errno != EINTR) break;
  }
  return {};
}

void dropKept(const std::string& kept) {
  ::unlink(kept.c_str());
  forgetPendingTemp(kept);
}

}  // namespace

void forgetPendingTemp(const std::string& path) {
  for (PendingSlot& slot : gPending) {
    if (slot.state.load(std::memory_order_acquire) == kArmed && path == slot.path) {
      slot.state.store(kFree, std::memory_order_release);
    }
  }
}

void removePendingOutputs() {
  for (PendingSlot& slot : gPending) {
    if (slot.state.load(std::memory_order_acquire) == kArmed) ::unlink(slot.path);
  }
}

namespace detail {

void (*beforeTempOpen)(const std::string& name) = nullptr;

int syncWith(int fd, int (*fullSync)(int)) {
  if (fullSync != nullptr && fullSync(fd) == 0) return 0;
  return ::fsync(fd);
}

}  // namespace detail

namespace {

// macOS's fsync leaves the data in the drive's cache; F_FULLFSYNC flushes
// that too. File systems without it (network ones, some FUSE) get fsync.
#if ZR_HAVE_F_FULLFSYNC
int fullSync(int fd) { return ::fcntl(fd, F_FULLFSYNC); }
constexpr int (*kFullSync)(int) = fullSync;
#else
constexpr int (*kFullSync)(int) = nullptr;
#endif

}  // namespace

int syncDurably(int fd) { return detail::syncWith(fd, kFullSync); }

Status syncDir(const std::string& dir) {
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(pathErrorOf("open", dir, errno));
  const int rc = syncDurably(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return fail(pathErrorOf("sync", dir, err));
  return {};
}

// ---- where an output lands ---------------------------------------------------

namespace {

enum class Kind {
  New,          // nothing there yet (or a link to nothing)
  Regular,      // replaced by rename
  PassThrough,  // character device or FIFO: written through
  Descriptor,   // one of our open descriptors: written through it
};

struct Target {
  Kind kind = Kind::New;
  std::string file;     // the file renamed over or created: links resolved
  mode_t mode = 0;      // a regular file's permissions
  int descriptor = -1;  // Kind::Descriptor
};

bool writtenThrough(Kind k) { return k == Kind::PassThrough || k == Kind::Descriptor; }

// The descriptor a name stands for, when it is one of the names the system
// gives the process's own descriptors. Matched by name, before the system
// resolves it: on Linux /proc/self/fd/N leads to the file itself (renaming
// over it would replace a redirected log), on macOS /dev/stdout leads to
// /dev/fd/1.
std::optional<int> descriptorNamed(std::string_view path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  const std::string ownProc = fmt::format("/proc/{}/fd/", ::getpid());
  for (std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                  std::string_view(ownProc)}) {
    if (!path.starts_with(prefix)) continue;
    const std::string_view digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    int fd = 0;
    for (char c : digits) fd = fd * 10 + (c - '0');
    return fd;
  }
  return std::nullopt;
}

std::optional<Error> refusal(std::string_view path, mode_t mode) {
  const char* what = S_ISDIR(mode)    ? "目录"
                     : S_ISSOCK(mode) ? "套接字"
                     : S_ISBLK(mode)  ? "块设备"
                                      : nullptr;
  if (S_ISREG(mode) || S_ISCHR(mode) || S_ISFIFO(mode)) return std::nullopt;
  return Error(fmt::format("输出路径是{}，不能写入: {}", what != nullptr ? what : "特殊文件", path));
}

Result<std::string> readLink(const std::string& link) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(pathErrorOf("readlink", link, errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// The descriptor path names, directly or through links.
Result<std::optional<int>> descriptorBehind(const std::string& path) {
  std::string hop = path;
  for (int hops = 0; hops <= 40; ++hops) {
    if (auto fd = descriptorNamed(hop)) {
      if (::fcntl(*fd, F_GETFL) < 0) return fail(pathErrorOf("open", path, errno));
      return fd;
    }
    struct stat st {};
    if (::lstat(hop.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::optional<int>();
    auto link = readLink(hop);
    if (!link) return std::optional<int>();  // the resolution below reports it
    hop = !link->empty() && link->front() == '/' ? *link : parentDir(hop) + "/" + *link;
  }
  return std::optional<int>();
}

Result<Target> resolveTarget(const std::string& path) {
  auto fd = descriptorBehind(path);
  if (!fd) return fail(fd.error());
  struct stat st {};
  if (fd->has_value()) {
    if (::fstat(**fd, &st) != 0) return fail(pathErrorOf("open", path, errno));
    if (auto refused = refusal(path, st.st_mode)) return fail(*refused);
    return Target{Kind::Descriptor, path, 0, **fd};
  }
  if (::stat(path.c_str(), &st) == 0) {
    if (auto refused = refusal(path, st.st_mode)) return fail(*refused);
    // Devices and FIFOs are opened by the path as given: /dev/stdout leads
    // through a link that names no file.
    if (!S_ISREG(st.st_mode)) return Target{Kind::PassThrough, path, 0, -1};
    Target t{Kind::Regular, path, static_cast<mode_t>(st.st_mode & 07777), -1};
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      char* real = ::realpath(path.c_str(), nullptr);
      if (real == nullptr) return fail(pathErrorOf("open", path, errno));
      t.file = real;
      std::free(real);
    }
    return t;
  }
  if (errno != ENOENT) return fail(pathErrorOf("open", path, errno));
  // Nothing there, or a link to nothing: the new file is made where the
  // last link points, as a shell redirection would make it.
  std::string file = path;
  for (int hops = 0;; ++hops) {
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return Target{Kind::New, file, 0, -1};
    if (hops == 40) return fail(pathErrorOf("open", path, ELOOP));
    auto link = readLink(file);
    if (!link) return fail(link.error());
    file = !link->empty() && link->front() == '/' ? *link : parentDir(file) + "/" + *link;
  }
}

std::string systemTempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathErrorOf("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The staged bytes into a device or FIFO, opened and truncated as a shell
// redirection opens it, or into one of our descriptors as it stands (its
// offset, its O_APPEND), which stays open.
Status copyThrough(int from, const std::string& path, int descriptor) {
  NoSigpipe noSigpipe;  // a FIFO whose reader left is a write error
  int out = descriptor;
  while (descriptor < 0) {
    out = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (out >= 0 || errno != EINTR) break;
  }
  if (out < 0) return fail(pathErrorOf("open", path, errno));
  Status st;
  if (::lseek(from, 0, SEEK_SET) != 0) st = fail(pathErrorOf("read", path, errno));
  char buf[65536];
  while (st) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) st = fail(pathErrorOf("read", path, errno));
    if (n <= 0) break;
    st = writeAll(out, std::string_view(buf, static_cast<std::size_t>(n)), path);
  }
  if (descriptor < 0 && ::close(out) != 0 && st) st = fail(pathErrorOf("write", path, errno));
  return st;
}

}  // namespace

Status checkOutputPath(std::string_view pathIn) {
  const std::string path(pathIn);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (auto refused = refusal(path, st.st_mode)) return fail(*refused);
  return {};
}

// ---- OutputFiles -------------------------------------------------------------

struct OutputFiles::Entry {
  std::string path;  // as given
  Target target;
  std::string dir;   // the staged file's folder
  std::string temp;  // the staged file; empty once in place or removed
  int fd = -1;
};

OutputFiles::OutputFiles() = default;

OutputFiles::~OutputFiles() {
  for (Entry& e : entries_) discard(e);
}

void OutputFiles::discard(Entry& e) {
  if (e.fd >= 0) ::close(e.fd);
  e.fd = -1;
  if (!e.temp.empty()) {
    ::unlink(e.temp.c_str());
    forgetPendingTemp(e.temp);
    e.temp.clear();
  }
}

Result<std::size_t> OutputFiles::add(const OutputRequest& request) {
  auto target = resolveTarget(request.path);
  if (!target) return fail(target.error());
  Entry e;
  e.path = request.path;
  e.target = std::move(*target);
  // A device's bytes wait in the system's temporary folder: /dev is no
  // place for our files.
  e.dir = writtenThrough(e.target.kind) ? systemTempDir() : parentDir(e.target.file);
  const mode_t mode = e.target.kind == Kind::New ? request.mode : 0600;
  auto temp = createPendingTemp(e.dir, request.tempPrefix, request.tempSuffix, mode);
  if (!temp) {
    const pathError* cause = temp.error().find<pathError>();
    return fail(pathErrorOf("open", request.path, cause != nullptr ? cause->Errno : EIO));
  }
  e.temp = std::move(temp->path);
  e.fd = temp->fd;
  entries_.push_back(std::move(e));
  Entry& added = entries_.back();
  // The replacement keeps the permissions an in-place rewrite would leave.
  if (added.target.kind == Kind::Regular && ::fchmod(added.fd, added.target.mode) != 0) {
    const int err = errno;
    discard(added);
    entries_.pop_back();
    return fail(pathErrorOf("chmod", request.path, err));
  }
  return entries_.size() - 1;
}

const std::string& OutputFiles::stagedPath(std::size_t i) const { return entries_.at(i).temp; }

Status OutputFiles::write(std::size_t i, std::string_view data) {
  Entry& e = entries_.at(i);
  return writeAll(e.fd, data, e.path);
}

Status OutputFiles::commit() {
  // Every file complete and on disk before any is put in place.
  for (Entry& e : entries_) {
    if (writtenThrough(e.target.kind)) continue;
    if (syncDurably(e.fd) != 0) return fail(pathErrorOf("sync", e.path, errno));
    const int closed = ::close(e.fd);
    e.fd = -1;
    if (closed != 0) return fail(pathErrorOf("write", e.path, errno));
  }
  BlockedSignals held(kEndingSignals);
  // Files that belong together are replaced as a set: each file renamed
  // over is kept under a staged name until the whole set is in place, and
  // put back when a later output fails, so the set is the old one or the
  // new one. (A file system without hard links keeps nothing to put back;
  // bytes written through a device cannot be taken back.)
  const bool asSet = entries_.size() > 1;
  struct Placed {
    const Entry* entry;
    std::string kept;  // the file it replaced; empty: there was none
  };
  std::vector<Placed> placed;
  // Best effort: the failure that got us here is what the caller hears.
  const auto putBack = [&placed] {
    for (auto p = placed.rbegin(); p != placed.rend(); ++p) {
      const std::string& file = p->entry->target.file;
      if (p->kept.empty()) {
        ::unlink(file.c_str());
      } else if (::rename(p->kept.c_str(), file.c_str()) == 0) {
        forgetPendingTemp(p->kept);
      }
      (void)syncDir(p->entry->dir);
    }
  };
  for (Entry& e : entries_) {
    if (writtenThrough(e.target.kind)) {
      // A reader that never comes must not make Ctrl-C wait.
      held.release();
      if (auto st = copyThrough(e.fd, e.path, e.target.descriptor); !st) {
        held.hold();
        putBack();
        return st;
      }
      held.hold();
      discard(e);
      continue;
    }
    std::string kept;
    if (asSet && e.target.kind == Kind::Regular) kept = keepAside(e.target.file, e.dir);
    if (::rename(e.temp.c_str(), e.target.file.c_str()) != 0) {
      const int err = errno;
      if (!kept.empty()) dropKept(kept);
      putBack();
      return fail(linkErrorOf("rename", e.temp, e.target.file, err));
    }
    forgetPendingTemp(e.temp);
    e.temp.clear();
    placed.push_back(Placed{&e, std::move(kept)});
    // The new name survives a power failure only once the folder is synced;
    // syncing before the next rename keeps the order on disk too.
    if (auto st = syncDir(e.dir); !st) {
      putBack();
      return st;
    }
  }
  for (Placed& p : placed) {
    if (!p.kept.empty()) dropKept(p.kept);
  }
  return {};
}

Status writeOutputFile(const OutputRequest& request, std::string_view data) {
  OutputFiles files;
  auto i = files.add(request);
  if (!i) return fail(i.error());
  if (auto st = files.write(*i, data); !st) return st;
  return files.commit();
}

}  // namespace zururirodo::sys
