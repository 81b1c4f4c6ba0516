// The usage_stats entry of the sibling CLI's config.json. The file belongs
// to the sibling: it is read leniently, rewritten only when it parsed, with
// every other member kept as written, and replaced atomically.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/outfile.h"
#include "base/sys.h"
#include "base/text.h"
#include "jsonx/jsonx.h"
#include "usagestats/internal.h"
#include "zr_config.h"

namespace zururirodo::usagestats::detail {
namespace {

using nlohmann::json;

// Returns s.size() when nothing but whitespace remains, so callers must test the index before they
// use it.
std::size_t skipWS(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// A text value in session_id, for example, gives "json: cannot unmarshal string into
// usage_stats.session_id of type int64".
Error typeError(std::string_view place, std::string_view want, const json& got) {
  return Error(fmt::format("json: cannot unmarshal {} into {} of type {}", got.type_name(), place,
                           want));
}

// A null is accepted and leaves out as it was, so an absent member and a null one read alike. The
// bool and integer decoders below follow the same rule.
Status decodeText(const json& v, std::string_view place, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return std::unexpected(typeError(place, "string", v));
  out = v.get<std::string>();
  return {};
}

Status decodeBool(const json& v, std::string_view place, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return std::unexpected(typeError(place, "bool", v));
  out = v.get<bool>();
  return {};
}

// The JSON library reports an unsigned value as an integer too, and parses non-negative literals
// as unsigned, hence two branches. 9223372036854775807 still fits, while 9223372036854775808 is
// refused rather than wrapped to a negative. Floating-point values such as 1.5 are refused as
// well, not truncated.
Status decodeInt(const json& v, std::string_view place, std::int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  return std::unexpected(typeError(place, "int64", v));
}

// Record keys match ignoring case; the last match wins.
template <class F>
Status eachField(const json& obj, std::string_view place, F&& f) {
  // A null object counts as one without members, so the caller's defaults stay.
  if (obj.is_null()) return {};
  if (!obj.is_object()) return std::unexpected(typeError(place, "object", obj));
  // The library's default object iterates in byte order of the keys, so "last" means last in that
  // order: "Name" comes before "name", and the lower-case spelling decides. The first error ends
  // the walk.
  for (const auto& [k, v] : obj.items()) {
    auto st = f(k, v);
    if (!st) return st;
  }
  return {};
}

// Members not listed here are ignored without an error. The profile's own text survives a rewrite
// through Config::raw, not through Profile.
Status decodeProfile(const json& v, const std::string& name, Profile& p) {
  const std::string place = "profiles." + name;
  return eachField(v, place, [&](const std::string& k, const json& f) -> Status {
    const std::string at = place + "." + k;
    if (text::equalFold(k, "name")) return decodeText(f, at, p.name);
    if (text::equalFold(k, "base_url")) return decodeText(f, at, p.baseURL);
    if (text::equalFold(k, "domain")) return decodeText(f, at, p.domain);
    if (text::equalFold(k, "login_id")) return decodeText(f, at, p.loginID);
    if (text::equalFold(k, "auth_method")) return decodeText(f, at, p.authMethod);
    if (text::equalFold(k, "usage_stats_trial_account_masked")) {
      return decodeText(f, at, p.trialAccountMasked);
    }
    if (text::equalFold(k, "usage_stats_user_name")) return decodeText(f, at, p.userName);
    if (text::equalFold(k, "is_default")) return decodeBool(f, at, p.isDefault);
    return {};
  });
}

// Fields that are missing or null keep the values u came in with; parseConfig passes a fresh
// UsageState.
Status decodeUsage(const json& v, UsageState& u) {
  return eachField(v, "usage_stats", [&](const std::string& k, const json& f) -> Status {
    const std::string at = "usage_stats." + k;
    if (text::equalFold(k, "anonymous_id")) return decodeText(f, at, u.anonymousID);
    if (text::equalFold(k, "session_id")) return decodeInt(f, at, u.sessionID);
    if (text::equalFold(k, "session_updated_at")) return decodeInt(f, at, u.sessionUpdatedAt);
    return {};
  });
}

void appendIndent(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

}  // namespace

// Keeps each top-level member twice where needed: as raw text for writing back and, for the two
// known keys, decoded for reading. The raw text lets renderConfig write members it doesn't
// understand without passing their numbers or strings through a decoder.
Result<Config> parseConfig(std::string_view text) {
  // Used only as a check that the whole text parses as an object; the members themselves come from
  // objectMembers.
  auto top = jsonx::parseObject(text);
  if (!top) return failWrap("parse config object: ", top.error());
  Config cfg;
  // Members in document order, so that of two keys differing only in case
  // the later one is read, as the sibling reads them.
  auto members = jsonx::objectMembers(text);
  if (!members) return failWrap("parse config object: ", members.error());
  for (const auto& [key, raw] : members->value_or(std::vector<jsonx::Member>{})) {
    // Stored under the exact spelling, so "Profiles" and "profiles" are two entries here although
    // both are decoded below. For an exact duplicate the later text replaces the earlier.
    cfg.raw[key] = std::string(raw);
    const bool isProfiles = text::equalFold(key, "profiles");
    const bool isUsage = text::equalFold(key, "usage_stats");
    if (!isProfiles && !isUsage) continue;
    auto value = jsonx::parse(raw);
    if (!value) return failWrap("parse config: ", value.error());
    Status st;
    if (isProfiles) {
      // Built aside and assigned whole, so a later matching key replaces the earlier profiles
      // instead of merging with them. The usage branch does the same with u.
      std::map<std::string, Profile> profiles;
      st = eachField(*value, "profiles", [&](const std::string& name, const json& v) {
        Profile p;
        auto s = decodeProfile(v, name, p);
        if (s) profiles[name] = std::move(p);
        return s;
      });
      if (st) cfg.profiles = std::move(profiles);
    } else {
      UsageState u;
      st = decodeUsage(*value, u);
      if (st) cfg.usage = std::move(u);
    }
    if (!st) return failWrap("parse config: ", st.error());
  }
  return cfg;
}

Result<Config> loadConfig(const std::string& path) {
  auto data = sys::readWholeFile(path);
  if (!data) {
    struct stat st {};
    // Only a file that doesn't exist counts as an empty configuration. A read failure on an
    // existing file must stay an error, or the caller would go on to replace that file with one
    // holding nothing but usage_stats.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return Config{};
    return failWrap("read config: ", data.error());
  }
  return parseConfig(*data);
}

// Reformats JSON text without parsing it, so value must already be valid. Level is the depth of
// the line the value starts on: {"a":[1,2]} at level 1 puts "a" at four spaces, 1 and 2 at six,
// the closing bracket at four and the closing brace at two.
std::string indentJSON(std::string_view value, int level) {
  std::string out;
  out.reserve(value.size() + value.size() / 4);
  bool inString = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (inString) {
      if (c == '\\' && i + 1 < value.size()) {
        out += c;
        out += value[++i];
      } else if (c == '"') {
        out += c;
        inString = false;
      } else if (c == '<') {
        out += "\\u003c";
      } else if (c == '>') {
        out += "\\u003e";
      } else if (c == '&') {
        out += "\\u0026";
      } else if (c == '\xE2' && i + 2 < value.size() && value[i + 1] == '\x80' &&
                 (value[i + 2] == '\xA8' || value[i + 2] == '\xA9')) {
        out += value[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 2;
      } else {
        out += c;
      }
      continue;
    }
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        // Old layout is dropped here; all line breaks and indents in the result are made anew.
        break;
      case '"':
        out += c;
        inString = true;
        break;
      case '{':
      case '[': {
        // An empty container stays on one line, so "{ }" becomes "{}". Jumping i to the closing
        // bracket skips the case that would lower level, which was never raised.
        const std::size_t next = skipWS(value, i + 1);
        if (next < value.size() && (value[next] == '}' || value[next] == ']')) {
          out += c;
          out += value[next];
          i = next;
        } else {
          out += c;
          appendIndent(out, ++level);
        }
        break;
      }
      case '}':
      case ']':
        appendIndent(out, --level);
        out += c;
        break;
      case ',':
        out += c;
        appendIndent(out, level);
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Members come out in byte order of their keys, whatever their order in the file. The usage_stats
// entry is rebuilt from state alone, and the text has no newline at its end.
std::string renderConfig(const Config& cfg, const UsageState& state) {
  std::string usage = "{";
  auto field = [&](std::string_view key, const std::string& value) {
    // The opening brace is one character, so a longer string means a field came before and a comma
    // is due.
    if (usage.size() > 1) usage += ',';
    usage += jsonx::quoteString(key);
    usage += ':';
    usage += value;
  };
  // Empty and zero values are left out; parseConfig reads their absence back as the same defaults.
  if (!state.anonymousID.empty()) field("anonymous_id", jsonx::quoteString(state.anonymousID));
  if (state.sessionID != 0) field("session_id", std::to_string(state.sessionID));
  if (state.sessionUpdatedAt != 0) {
    field("session_updated_at", std::to_string(state.sessionUpdatedAt));
  }
  usage += '}';

  std::map<std::string, std::string> all = cfg.raw;
  // Replaces only the exact key. A "Usage_Stats" from the file stays, but sorts before
  // "usage_stats", so the next parse takes the entry written here.
  all["usage_stats"] = usage;
  std::string out = "{";
  bool first = true;
  for (const auto& [key, raw] : all) {
    if (!first) out += ',';
    first = false;
    appendIndent(out, 1);
    out += jsonx::quoteString(key);
    out += ": ";
    out += indentJSON(raw, 1);
  }
  out += "\n}";
  return out;
}

// Sixteen random bytes become 32 lower-case hex digits, high half first: 0xA7 gives "a7". There is
// no weaker fallback if the system source fails.
std::optional<std::string> randomID() {
  unsigned char bytes[16];
  if (::getentropy(bytes, sizeof bytes) != 0) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

// Returns whether state now differs from what was passed in, which decides if the file is
// rewritten, or nullopt if an ID was needed and none could be made. In that case state is
// untouched.
std::optional<bool> advanceState(UsageState& state, std::int64_t now,
                                 const std::function<std::optional<std::string>()>& newID) {
  bool changed = false;
  if (text::isBlank(state.anonymousID)) {
    auto id = newID();
    if (!id) return std::nullopt;
    state.anonymousID = *id;
    changed = true;
  }
  // A gap of exactly 1800 keeps the session: last update 1000 and now 2800 continue it, now 2801
  // starts a new one. The sign tests come first, so the subtraction only sees a positive update
  // time. A clock that went back gives a negative gap and also keeps the session.
  if (state.sessionID <= 0 || state.sessionUpdatedAt <= 0 ||
      now - state.sessionUpdatedAt > 1800) {
    state.sessionID = now;
    changed = true;
  }
  // Each call at a new time moves the update time, so the limit measures idle time since the last
  // call, not the session's total length.
  if (now != state.sessionUpdatedAt) {
    state.sessionUpdatedAt = now;
    changed = true;
  }
  return changed;
}

namespace {

// For calls that return a negative value and set errno; other failures pass through with errno
// intact.
int retryEINTR(const std::function<int()>& f) {
  int r;
  do {
    r = f();
  } while (r < 0 && errno == EINTR);
  return r;
}

// mkdir -p with 0700 for every folder it creates.
Status makeConfigDir(const std::string& dir) {
  struct stat st {};
  // An existing folder ends the recursion and keeps its permissions. With only /a present, /a/b/c
  // recurses up to /a, then makes b and c on the way back.
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail("mkdir " + dir + ": not a directory");
  }
  // A slash at position 0 means the parent is the root, which needs no creating; no slash means a
  // path relative to the working folder.
  const std::size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    auto parent = makeConfigDir(dir.substr(0, slash));
    if (!parent) return parent;
  }
  // EEXIST is accepted because another process may have made the folder since the stat above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("mkdir " + dir + ": " + sys::errnoText(errno));
  }
  return {};
}

// Holds an exclusive flock for the object's lifetime. The constructor doesn't report failure, so
// callers must check locked() before relying on it.
class FileLock {
 public:
  // Waits for the lock at most about half a second: a stuck holder must not
  // hold the command up.
  explicit FileLock(const std::string& path) {
    fd_ = retryEINTR([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); });
    if (fd_ < 0) return;
    // The steady clock keeps the wait bounded even if the wall clock is changed. The lock is tried
    // before the deadline is looked at, so at least one attempt is made.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
        return;
      }
      // Only a lock held elsewhere or an interrupting signal is worth another try; any other error
      // gives up at once with locked_ still false.
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      if (std::chrono::steady_clock::now() >= deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// A snapshot of the file for noticing that it was changed or replaced. Mode and owner are left out
// of the comparison; they are carried along for writeTemp to apply. Two snapshots of a missing
// file are equal, which lets the first write go through.
struct FileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtimeNs = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool operator==(const FileIdentity& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtimeNs == o.mtimeNs;
  }
};

Result<FileIdentity> identityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A missing file is a normal answer, with exists false, not an error.
    if (errno == ENOENT) return FileIdentity{};
    return fail("stat " + path + ": " + sys::errnoText(errno));
  }
  FileIdentity id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
#if ZR_HAVE_ST_MTIM
  const struct timespec& mtime = st.st_mtim;
#else
  const struct timespec& mtime = st.st_mtimespec;
#endif
  id.mtimeNs = static_cast<long long>(mtime.tv_sec) * 1000000000LL + mtime.tv_nsec;
  // Drops the file type bits and keeps the permission bits that fchmod takes.
  id.mode = st.st_mode & 07777;
  id.uid = st.st_uid;
  id.gid = st.st_gid;
  return id;
}

// Where the new text goes: the file itself, or the target of a symbolic
// link, so that a linked configuration stays linked.
Result<std::string> writeTarget(const std::string& path) {
  struct stat st {};
  // A path that can't be examined, such as one not yet created, is returned as it is, so the file
  // is created there. A link whose target is missing fails at realpath instead.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail("realpath " + path + ": " + sys::errnoText(errno));
  std::string target = resolved;
  std::free(resolved);
  return target;
}

// Writes data to a new file in target's folder with mode (and, where
// allowed, the old owner); returns its name.
Result<std::string> writeTemp(const std::string& target, std::string_view data,
                              const FileIdentity& old) {
  // The temporary file must sit beside the target, because rename can't move a file across file
  // systems.
  const std::size_t slash = target.find_last_of('/');
  std::string tmpl = (slash == std::string::npos ? std::string(".") : target.substr(0, slash)) +
                     "/.config.json.zururirodo-XXXXXX";
  // Fills in the X characters in place, so tmpl holds the real name from here on.
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail("create temp file: " + sys::errnoText(errno));
  // Callers build the message, errno text included, before this runs, so close and unlink can't
  // change the reported error.
  auto cleanup = [&](std::string msg) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(std::move(msg));
  };
  if (::fchmod(fd, old.exists ? old.mode : 0600) != 0) {
    return cleanup("chmod: " + sys::errnoText(errno));
  }
  if (old.exists && (old.uid != ::geteuid() || old.gid != ::getegid())) {
    [[maybe_unused]] int ignored = ::fchown(fd, old.uid, old.gid);  // best effort
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cleanup("write " + tmpl + ": " + sys::errnoText(errno));
    }
    // A write may take fewer bytes than asked; with 60 of 100 taken, the next one starts at byte
    // 60.
    done += static_cast<std::size_t>(n);
  }
  // On disk before the rename, so a crash leaves the old file or the whole
  // new one, never an empty one.
  if (sys::syncDurably(fd) != 0) return cleanup("sync " + tmpl + ": " + sys::errnoText(errno));
  // Doesn't go through cleanup, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    ::unlink(tmpl.c_str());
    return fail("close " + tmpl + ": " + sys::errnoText(errno));
  }
  return tmpl;
}

}  // namespace

// Returns the state to use for this run, creating folder and file when needed. An unreadable or
// unparsable configuration ends in an error before anything is written.
Result<UsageState> ensureUsageStatsState(const std::string& dir, std::int64_t now) {
  const std::string path = dir + "/config.json";
  if (auto st = makeConfigDir(dir); !st) return std::unexpected(st.error());
  // A separate file is locked because the rename puts a new file in place of config.json, and a
  // lock on the old one would no longer guard it. It is held until the function returns.
  FileLock lock(path + ".lock");
  if (!lock.locked()) return fail("lock " + path + ".lock: not acquired");

  // The sibling CLI does not take our lock: when the file changes between
  // our read and our rename, read it again rather than overwrite its change.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Must come before the read: taken afterwards, it would describe a file newer than the text in
    // cfg, and the later comparison would miss that change.
    auto before = identityOf(path);
    if (!before) return std::unexpected(before.error());
    auto cfg = loadConfig(path);
    if (!cfg) return std::unexpected(cfg.error());
    // Each attempt starts from the file as just read, so an ID or session written by someone else
    // in between is taken over, not replaced by one from the failed attempt.
    UsageState state = cfg->usage;
    auto changed = advanceState(state, now, randomID);
    if (!changed) return fail("random source unavailable");
    // Nothing new to store, as with a second call at the same time, so the file isn't touched.
    if (!*changed) return state;

    auto target = writeTarget(path);
    if (!target) return std::unexpected(target.error());
    // stat follows a link, so before describes the target's mode and owner.
    auto tmp = writeTemp(*target, renderConfig(*cfg, state), *before);
    if (!tmp) return std::unexpected(tmp.error());
    auto now2 = identityOf(path);
    // A failed check is treated like a change: the prepared text is thrown away and the next
    // attempt begins afresh.
    if (!now2 || !(*now2 == *before)) {
      ::unlink(tmp->c_str());
      continue;
    }
    if (::rename(tmp->c_str(), target->c_str()) != 0) {
      // Saved first, since unlink may overwrite errno.
      const int e = errno;
      ::unlink(tmp->c_str());
      return fail("rename " + *tmp + ": " + sys::errnoText(e));
    }
    return state;
  }
  return fail("config.json kept changing");
}

}  // namespace zururirodo::usagestats::detail
