#pragma once
// Files the tool writes for the user (workbooks, reports). Each is staged in
// a temporary file in its target's folder, synced, and renamed into place
// only once every output that belongs with it is complete; the folder is
// synced after the rename. A symbolic link is written through to its
// target; a path that names one of the process's own open descriptors
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N) is written through
// that descriptor, at its offset or appended as it was opened; an existing
// character device or FIFO (a named pipe, /dev/null) is opened and
// truncated as a shell redirection would, never renamed over; a folder,
// socket or block device is refused. Outputs committed together replace
// their files as a set: when one cannot be put in place, those already
// renamed get their previous files back. Temporary files are removed
// on every failure, and on SIGINT/SIGTERM/SIGHUP/SIGQUIT by the handler that
// ends the process (removePendingOutputs).
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sys.h"

namespace zururirodo::sys {

struct OutputRequest {
  std::string path;  // as the user gave it; messages name it
  // Permissions of a new file, less the umask. A replaced file keeps its own.
  mode_t mode = 0666;
  // The staged file's name: prefix, six random characters, suffix.
  std::string_view tempPrefix = ".zururirodo-write-";
  std::string_view tempSuffix = ".tmp";
};

// Refuses, before anything is written, a path that leads to a folder, a
// socket or a block device: "输出路径是目录，不能写入: <path>". Anything else
// passes (a missing parent folder is the writer's to report).
Status checkOutputPath(std::string_view path);

// Outputs put in place together: add each, write each staged file, then
// commit. Whatever is not committed is removed on destruction.
class OutputFiles {
 public:
  OutputFiles();
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Resolves where request.path leads and stages an empty temporary file for
  // it; returns its index. The target's folder must exist.
  Result<std::size_t> add(const OutputRequest& request);
  // The staged file, for libraries that write by name.
  const std::string& stagedPath(std::size_t i) const;
  // Appends data to the staged file.
  Status write(std::size_t i, std::string_view data);
  // Syncs every staged file, then puts each in place in the order added
  // (rename and folder sync, or the copy into a device or FIFO). Signals
  // that end the process wait until the renames are done, so an interrupt
  // never leaves half of the set in place.
  Status commit();

 private:
  struct Entry;
  void discard(Entry& e);
  std::vector<Entry> entries_;
};

// One output on its own: add, write, commit.
Status writeOutputFile(const OutputRequest& request, std::string_view data);

// A new temporary file as createTemp makes it (same name and error forms),
// created with mode (less the umask) and removed by removePendingOutputs
// until forgetPendingTemp; the caller closes fd.
Result<TempFile> createPendingTemp(std::string_view dir, std::string_view prefix,
                                   std::string_view suffix, mode_t mode = 0600);
// The file is in place or gone: a signal no longer removes it.
void forgetPendingTemp(const std::string& path);

// Removes every pending temporary file. Async-signal-safe: for handlers of
// the signals that end the process.
void removePendingOutputs();

// fsync of a folder, after an entry in it was renamed or linked. A file
// system that cannot sync folders is not an error.
Status syncDir(const std::string& dir);

// fsync as a promise that the bytes survive a power failure: on macOS,
// where fsync stops at the drive's cache, fcntl(F_FULLFSYNC), and fsync
// where the file system refuses that. Returns 0, or -1 with errno.
int syncDurably(int fd);

namespace detail {
// syncDurably with the full sync given (null: none), so that the fallback
// is tested where F_FULLFSYNC does not exist.
int syncWith(int fd, int (*fullSync)(int));
// Test seam: called with each staged file's name just before it is
// created (another process may take the name, a signal may arrive).
extern void (*beforeTempOpen)(const std::string& name);
}  // namespace detail

}  // namespace zururirodo::sys
