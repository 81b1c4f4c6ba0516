// xlsx, streamed: the zip through minizip (entries inflated in 64 KiB
// chunks), each XML part through expat's push parser, so neither a whole
// sheet's XML nor a document tree is ever held in memory. Cell values are the
// raw stored texts: no number format is applied.
#include <expat.h>
#include <fmt/format.h>
#include <unistd.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "sheetread/internal.h"

namespace zururirodo::sheetread::detail {
namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::uint64_t kMaxEntries = 100'000;
constexpr std::size_t kMaxRows = 1'048'576;   // Excel's sheet size
constexpr std::size_t kMaxColumns = 16'384;

// ---------------------------------------------------------------- zip input

// minizip reads through these callbacks, from a file descriptor (pread, so
// the file is never loaded whole) or from memory.
struct IoStream {
  ZipSource src;
  std::uint64_t pos = 0;
  bool failed = false;
};

voidpf ioOpen(voidpf opaque, const void*, int) { return opaque; }

uLong ioRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<IoStream*>(stream);
  if (s->pos >= s->src.size || size == 0) return 0;
  const std::uint64_t want = std::min<std::uint64_t>(size, s->src.size - s->pos);
  if (s->src.data != nullptr) {
    std::memcpy(buf, s->src.data + s->pos, static_cast<std::size_t>(want));
    s->pos += want;
    return static_cast<uLong>(want);
  }
  std::uint64_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(s->src.fd, static_cast<char*>(buf) + got,
                              static_cast<std::size_t>(want - got),
                              static_cast<off_t>(s->pos + got));
    if (n > 0) {
      got += static_cast<std::uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0) s->failed = true;
      break;
    }
  }
  s->pos += got;
  return static_cast<uLong>(got);
}

uLong ioWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ioTell(voidpf, voidpf stream) { return static_cast<IoStream*>(stream)->pos; }

long ioSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<IoStream*>(stream);
  std::uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = s->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = s->src.size; break;
    default: return -1;
  }
  if (offset > UINT64_MAX - base) return -1;
  s->pos = base + offset;
  return 0;
}

int ioClose(voidpf, voidpf) { return 0; }
int ioError(voidpf, voidpf stream) { return static_cast<IoStream*>(stream)->failed ? 1 : 0; }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Takes an entry's bytes chunk by chunk. The sink hands out the buffer that
// is inflated into, so the XML parser's own buffer receives the bytes with
// no copy in between.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  virtual char* buffer(std::size_t n) = 0;  // nullptr: out of memory
  virtual Status chunk(std::size_t n) = 0;  // n bytes of the buffer are filled
  // Whether a failed chunk() found the bytes malformed (rather than over a
  // cap): the entry's checksum then tells a damaged file from a bad one.
  virtual bool malformed() const { return false; }
};

class Zip {
 public:
  Zip(const std::string& path, const Caps& caps) : path_(path), caps_(caps) {}
  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;
  ~Zip() {
    if (uf_ != nullptr) unzClose(uf_);
  }

  Status open(const ZipSource& src);

  struct Entry {
    std::string name;
    unz64_file_pos pos;
  };
  // Part names are matched exactly, then ignoring ASCII case (producers
  // differ, and OPC part names are case-insensitive).
  const Entry* find(std::string_view name) const;
  Status read(const Entry& entry, ChunkSink& sink);
  // Whether the last read failed on a checksum.
  bool damaged() const { return damaged_; }

 private:
  Error corrupt() const {
    return fileError(path_, "文件不是有效的 xlsx 工作簿（zip 结构已损坏）");
  }

  // The rest of the current entry, inflated and dropped, so that its
  // checksum is checked. False when the entry is damaged.
  bool intactRest(std::uint64_t got, ZPOS64_T start);
  Error damaged(const Entry& entry) {
    damaged_ = true;
    return fileError(path_, fmt::format("文件已损坏：zip 条目 {} 的校验和不符", entry.name));
  }

  const std::string& path_;
  const Caps& caps_;
  IoStream io_;
  unzFile uf_ = nullptr;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> exact_;
  std::unordered_map<std::string, std::size_t> folded_;
  std::uint64_t total_ = 0;
  bool damaged_ = false;
};

Status Zip::open(const ZipSource& src) {
  io_.src = src;
  zlib_filefunc64_def funcs{};
  funcs.zopen64_file = ioOpen;
  funcs.zread_file = ioRead;
  funcs.zwrite_file = ioWrite;
  funcs.ztell64_file = ioTell;
  funcs.zseek64_file = ioSeek;
  funcs.zclose_file = ioClose;
  funcs.zerror_file = ioError;
  funcs.opaque = &io_;
  uf_ = unzOpen2_64("xlsx", &funcs);
  if (uf_ == nullptr) return fail(corrupt());

  std::vector<char> name(65536 + 1);
  int rc = unzGoToFirstFile(uf_);
  for (; rc == UNZ_OK; rc = unzGoToNextFile(uf_)) {
    if (entries_.size() >= kMaxEntries) {
      return fail(fileError(path_, fmt::format("zip 中的条目超过 {} 个", kMaxEntries)));
    }
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(uf_, &info, name.data(), 65536, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      return fail(corrupt());
    }
    std::string n(name.data(), std::min<std::size_t>(info.size_filename, 65536));
    for (char& c : n) {
      if (c == '\\') c = '/';
    }
    while (!n.empty() && n.front() == '/') n.erase(0, 1);
    if (n.empty() || n.back() == '/') continue;  // folders
    Entry e{std::move(n), {}};
    if (unzGetFilePos64(uf_, &e.pos) != UNZ_OK) return fail(corrupt());
    const std::size_t idx = entries_.size();
    // Readers differ on which of two same-named entries counts: refuse,
    // so no check can be shown one content and the reader another.
    // Part names differ only in case count as the same name too: lookups
    // fall back to a case-folded match, and OPC part names ignore case.
    if (!exact_.emplace(e.name, idx).second || !folded_.emplace(asciiLower(e.name), idx).second) {
      return fail(fileError(path_, fmt::format("zip 中有两个同名的条目 {}，文件格式不正确", e.name)));
    }
    entries_.push_back(std::move(e));
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE) return fail(corrupt());
  return {};
}

const Zip::Entry* Zip::find(std::string_view name) const {
  if (auto it = exact_.find(std::string(name)); it != exact_.end()) return &entries_[it->second];
  if (auto it = folded_.find(asciiLower(name)); it != folded_.end()) return &entries_[it->second];
  return nullptr;
}

Status Zip::read(const Entry& entry, ChunkSink& sink) {
  damaged_ = false;
  unz64_file_pos pos = entry.pos;
  if (unzGoToFilePos64(uf_, &pos) != UNZ_OK) return fail(corrupt());
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(uf_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return fail(corrupt());
  }
  if ((info.flag & 1U) != 0) return fail(fileError(path_, "工作簿已加密，请去除密码后另存为 .xlsx"));
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
    return fail(fileError(path_, fmt::format("{} 使用了不支持的压缩方式 {}", entry.name,
                                             info.compression_method)));
  }
  const auto totalError = [&] {
    return fail(fileError(path_, fmt::format("解压后的内容超过上限 {} 字节", caps_.maxTotalBytes)));
  };
  const auto ratioError = [&] {
    return fail(fileError(path_, fmt::format("{} 的压缩比超过上限 {} 倍，疑似压缩炸弹", entry.name,
                                             caps_.maxRatio)));
  };
  // uncompressed / compressed > ratio, without overflow.
  const auto overRatioOf = [&](std::uint64_t bytes, std::uint64_t compressed) {
    compressed = std::max<std::uint64_t>(compressed, 1);
    return bytes > caps_.ratioFromBytes && bytes / compressed >= caps_.maxRatio &&
           bytes > compressed * caps_.maxRatio;
  };
  // minizip never inflates past the declared size, so a declared size over
  // the caps is refused before any work; the running counts below guard the
  // same caps whatever the header says.
  if (info.uncompressed_size > caps_.maxTotalBytes - total_) return totalError();
  if (overRatioOf(info.uncompressed_size, info.compressed_size)) return ratioError();

  if (unzOpenCurrentFile(uf_) != UNZ_OK) return fail(corrupt());
  // While inflating, the ratio is charged against the compressed bytes
  // actually taken from the file (read ahead in small blocks), not the
  // size the entry declares, which a crafted file inflates.
  const ZPOS64_T start = unzGetCurrentFileZStreamPos64(uf_);
  std::uint64_t got = 0;
  for (;;) {
    // No bigger than what is left of the entry: small parts get small buffers.
    const auto want = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(info.uncompressed_size - std::min<std::uint64_t>(got, info.uncompressed_size), 1, kChunk));
    char* buf = sink.buffer(want);
    if (buf == nullptr) {
      unzCloseCurrentFile(uf_);
      return fail(fileError(path_, "内存不足"));
    }
    const int n = unzReadCurrentFile(uf_, buf, static_cast<unsigned>(want));
    if (n < 0) {
      unzCloseCurrentFile(uf_);
      return fail(fileError(path_, fmt::format("解压 {} 失败（数据已损坏）", entry.name)));
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
    total_ += static_cast<std::uint64_t>(n);
    if (total_ > caps_.maxTotalBytes) {
      unzCloseCurrentFile(uf_);
      return totalError();
    }
    if (overRatioOf(got, unzGetCurrentFileZStreamPos64(uf_) - start)) {
      unzCloseCurrentFile(uf_);
      return ratioError();
    }
    if (Status s = sink.chunk(static_cast<std::size_t>(n)); !s) {
      // Garbage in a part is most often a damaged download: say so rather
      // than how the parser stumbled.
      if (sink.malformed()) {
        if (!intactRest(got, start)) return fail(damaged(entry));
        return s;
      }
      unzCloseCurrentFile(uf_);
      return s;
    }
  }
  const int rc = unzCloseCurrentFile(uf_);
  if (rc == UNZ_CRCERROR) return fail(damaged(entry));
  if (got != info.uncompressed_size) {
    return fail(fileError(path_, fmt::format("解压 {} 失败（数据不完整或校验和不符）", entry.name)));
  }
  if (rc != UNZ_OK) return fail(corrupt());
  return {};
}

bool Zip::intactRest(std::uint64_t got, ZPOS64_T start) {
  std::vector<char> buf(kChunk);
  for (;;) {
    const int n = unzReadCurrentFile(uf_, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) {
      unzCloseCurrentFile(uf_);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
    total_ += static_cast<std::uint64_t>(n);
    // Over a cap the entry is not worth checking further: the parse error
    // stands.
    const std::uint64_t compressed = std::max<std::uint64_t>(unzGetCurrentFileZStreamPos64(uf_) - start, 1);
    if (total_ > caps_.maxTotalBytes || (got > caps_.ratioFromBytes && got / compressed >= caps_.maxRatio)) {
      unzCloseCurrentFile(uf_);
      return true;
    }
  }
  return unzCloseCurrentFile(uf_) != UNZ_CRCERROR;
}

// ---------------------------------------------------------------- XML parts

// The name without its namespace prefix, in one pass.
std::string_view localName(const char* name) {
  const char* start = name;
  const char* p = name;
  for (; *p != '\0'; ++p) {
    if (*p == ':') start = p + 1;
  }
  return {start, static_cast<std::size_t>(p - start)};
}

// The value of the attribute with this local name, or nullptr. prefixed:
// only an attribute carrying a namespace prefix ("r:id") matches.
const char* attr(const char** attrs, std::string_view local, bool prefixed = false) {
  for (; *attrs != nullptr; attrs += 2) {
    const std::string_view n(attrs[0]);
    const auto colon = n.rfind(':');
    if (prefixed && colon == std::string_view::npos) continue;
    const std::string_view l = colon == std::string_view::npos ? n : n.substr(colon + 1);
    if (l == local) return attrs[1];
  }
  return nullptr;
}

// Receives the events of one part. A handler that finds a fault calls fail(),
// which stops the parser.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view name, const char** attrs) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(const char*, int) {}

  void fail(Error e) {
    if (!error) error = std::move(e);
    XML_StopParser(parser, XML_FALSE);
  }
  std::optional<Error> error;
  XML_Parser parser = nullptr;
  bool doctype = false;
  bool tooDeep = false;
  int depth = 0;
};

// Elements nested deeper than any workbook part needs (a sheet goes six
// deep) stop the parse: expat keeps every open element.
constexpr int kMaxDepth = 256;

void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char** attrs) {
  auto* h = static_cast<XmlHandler*>(ud);
  if (++h->depth > kMaxDepth) {
    h->tooDeep = true;
    XML_StopParser(h->parser, XML_FALSE);
    return;
  }
  h->start(localName(name), attrs);
}
void XMLCALL onEnd(void* ud, const XML_Char* name) {
  auto* h = static_cast<XmlHandler*>(ud);
  --h->depth;
  h->end(localName(name));
}
void XMLCALL onText(void* ud, const XML_Char* s, int len) {
  static_cast<XmlHandler*>(ud)->text(s, len);
}
// A DTD could declare entities that expand without bound; parts of a
// workbook never need one.
void XMLCALL onDoctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* h = static_cast<XmlHandler*>(ud);
  h->doctype = true;
  XML_StopParser(h->parser, XML_FALSE);
}
void XMLCALL onEntity(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char*, const XML_Char*, const XML_Char*) {
  auto* h = static_cast<XmlHandler*>(ud);
  h->doctype = true;
  XML_StopParser(h->parser, XML_FALSE);
}

class XmlSink : public ChunkSink {
 public:
  XmlSink(XmlHandler& h, const std::string& path, const std::string& part)
      : h_(h), path_(path), part_(part), p_(XML_ParserCreate(nullptr)) {
    if (p_ == nullptr) return;
    h_.parser = p_;
    XML_SetUserData(p_, &h_);
    XML_SetElementHandler(p_, onStart, onEnd);
    XML_SetCharacterDataHandler(p_, onText);
    // Comments and processing instructions count as parse events, so the
    // token-length check below sees a run of them as progress.
    XML_SetCommentHandler(p_, [](void*, const XML_Char*) {});
    XML_SetProcessingInstructionHandler(p_, [](void*, const XML_Char*, const XML_Char*) {});
    XML_SetStartDoctypeDeclHandler(p_, onDoctype);
    XML_SetEntityDeclHandler(p_, onEntity);
    XML_SetParamEntityParsing(p_, XML_PARAM_ENTITY_PARSING_NEVER);
  }
  XmlSink(const XmlSink&) = delete;
  XmlSink& operator=(const XmlSink&) = delete;
  ~XmlSink() override { XML_ParserFree(p_); }

  char* buffer(std::size_t n) override {
    return p_ == nullptr ? nullptr : static_cast<char*>(XML_GetBuffer(p_, static_cast<int>(n)));
  }
  Status chunk(std::size_t n) override {
    fed_ += n;
    return parse(static_cast<int>(n), false);
  }
  bool malformed() const override { return malformed_; }
  Status finish() {
    if (buffer(0) == nullptr) return ::zururirodo::fail(fileError(path_, "内存不足"));
    return parse(0, true);
  }

 private:
  Status parse(int n, bool final) {
    const XML_Status st = XML_ParseBuffer(p_, n, final ? XML_TRUE : XML_FALSE);
    if (h_.doctype) {
      return ::zururirodo::fail(fileError(
          path_, fmt::format("{} 含有 DTD 或实体声明，为安全起见拒绝读取", part_)));
    }
    if (h_.tooDeep) {
      return ::zururirodo::fail(fileError(
          path_, fmt::format("{} 的元素嵌套超过 {} 层，拒绝读取", part_, kMaxDepth)));
    }
    if (h_.error) return ::zururirodo::fail(*h_.error);
    // expat rescans an unfinished token on every chunk: a token that runs
    // on for megabytes (a huge comment, say) would make the parse
    // quadratic. No workbook needs one that long.
    if (st == XML_STATUS_OK && !final) {
      const XML_Index at = XML_GetCurrentByteIndex(p_);
      if (at >= 0 && fed_ - static_cast<std::uint64_t>(at) > kMaxToken) {
        return ::zururirodo::fail(fileError(
            path_, fmt::format("{} 中有长于 {} 字节的单个 XML 记号，拒绝读取", part_, kMaxToken)));
      }
    }
    if (st != XML_STATUS_OK) {
      malformed_ = true;
      return ::zururirodo::fail(fileError(
          path_, fmt::format("解析 {} 失败: {}（第 {} 行）", part_,
                             XML_ErrorString(XML_GetErrorCode(p_)),
                             XML_GetCurrentLineNumber(p_))));
    }
    return {};
  }

  static constexpr std::uint64_t kMaxToken = std::uint64_t{4} << 20;
  bool malformed_ = false;

  XmlHandler& h_;
  const std::string& path_;
  const std::string& part_;
  XML_Parser p_;
  std::uint64_t fed_ = 0;
};

// malformed, when given, tells whether a failure was the part's XML being
// malformed (and the entry intact).
Status parsePart(Zip& zip, const Zip::Entry& entry, XmlHandler& h, const std::string& path,
                 bool* malformed = nullptr) {
  XmlSink sink(h, path, entry.name);
  Status s = zip.read(entry, sink);
  if (s) s = sink.finish();
  if (malformed != nullptr) *malformed = !s && sink.malformed() && !zip.damaged();
  return s;
}

// -------------------------------------------------------- relationships

struct Rel {
  std::string id, type, target;
  bool external = false;
};

class RelsHandler : public XmlHandler {
 public:
  std::vector<Rel> rels;
  void start(std::string_view name, const char** attrs) override {
    if (name != "Relationship") return;
    Rel r;
    if (const char* v = attr(attrs, "Id")) r.id = v;
    if (const char* v = attr(attrs, "Type")) r.type = v;
    if (const char* v = attr(attrs, "Target")) r.target = v;
    if (const char* v = attr(attrs, "TargetMode")) r.external = std::string_view(v) == "External";
    rels.push_back(std::move(r));
  }
  void end(std::string_view) override {}
};

// The part a relationship target names: absolute ("/xl/worksheets/a.xml")
// or relative to the folder of the source part, with "." and ".." resolved.
std::string resolveTarget(std::string_view sourcePart, std::string_view target) {
  std::string combined;
  std::string t(target);
  for (char& c : t) {
    if (c == '\\') c = '/';
  }
  if (!t.empty() && t.front() == '/') {
    combined = t;
  } else {
    const auto slash = sourcePart.rfind('/');
    combined = std::string(slash == std::string_view::npos ? "" : sourcePart.substr(0, slash + 1));
    combined += t;
  }
  std::vector<std::string_view> parts;
  std::string_view rest = combined;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      const int hi = hex(s[i + 1]);
      const int lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

const Zip::Entry* findPart(const Zip& zip, const std::string& part) {
  if (const auto* e = zip.find(part)) return e;
  if (part.find('%') != std::string::npos) return zip.find(percentDecode(part));
  return nullptr;
}

// "xl/_rels/workbook.xml.rels" for "xl/workbook.xml".
std::string relsPartOf(std::string_view part) {
  const auto slash = part.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? "" : part.substr(0, slash + 1);
  const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return fmt::format("{}_rels/{}.rels", dir, file);
}

bool typeIs(const Rel& r, std::string_view kind) {
  return r.type.size() > kind.size() && r.type.ends_with(kind) &&
         r.type[r.type.size() - kind.size() - 1] == '/';
}

// -------------------------------------------------------------- workbook

struct SheetRef {
  std::string name;
  std::string relID;
};

class WorkbookHandler : public XmlHandler {
 public:
  explicit WorkbookHandler(const std::string& path) : path_(path) {}
  std::vector<SheetRef> sheets;
  void start(std::string_view name, const char** attrs) override {
    if (!rootSeen_) {
      rootSeen_ = true;
      if (name != "workbook") {
        fail(fileError(path_, "zip 中的主文档不是 Excel 工作簿，文件不是 xlsx 工作簿"));
        return;
      }
    }
    if (name != "sheet") return;
    if (sheets.size() >= kMaxSheets) {
      fail(sheetsError(path_));
      return;
    }
    SheetRef s;
    if (const char* v = attr(attrs, "name")) s.name = v;
    if (const char* v = attr(attrs, "id", true)) s.relID = v;
    sheets.push_back(std::move(s));
  }
  void end(std::string_view) override {}

 private:
  const std::string& path_;
  bool rootSeen_ = false;
};

// ---------------------------------------------------------- shared strings

// <si> items: the text of every <t> (plain or inside rich-text runs <r>),
// concatenated; phonetic runs <rPh> are not part of the text.
class SharedStringsHandler : public XmlHandler {
 public:
  SharedStringsHandler(Workbook& wb, const std::string& path, const Caps& caps)
      : wb_(wb), path_(path), caps_(caps) {}
  std::vector<std::string_view> strings;

  void start(std::string_view name, const char**) override {
    if (name == "si") {
      inItem_ = true;
      buf_.clear();
    } else if (name == "rPh") {
      ++phonetic_;
    } else if (name == "t" && inItem_ && phonetic_ == 0) {
      capture_ = true;
      runStart_ = buf_.size();
    }
  }
  void end(std::string_view name) override {
    if (name == "t") {
      if (capture_) decodeEscapes(buf_, runStart_);
      capture_ = false;
    } else if (name == "rPh") {
      if (phonetic_ > 0) --phonetic_;
    } else if (name == "si" && inItem_) {
      inItem_ = false;
      if (strings.size() >= caps_.maxCells) {
        fail(fileError(path_, fmt::format("共享字符串数量超过上限 {}", caps_.maxCells)));
        return;
      }
      strings.push_back(wb_.intern(buf_));
    }
  }
  void text(const char* s, int len) override {
    if (!capture_) return;
    buf_.append(s, static_cast<std::size_t>(len));
    if (buf_.size() > caps_.maxCellBytes) {
      fail(fileError(path_, fmt::format("共享字符串第 {} 项的内容超过上限 {} 字节",
                                        strings.size() + 1, caps_.maxCellBytes)));
    }
  }

 private:
  Workbook& wb_;
  const std::string& path_;
  const Caps& caps_;
  std::string buf_;
  std::size_t runStart_ = 0;
  bool inItem_ = false;
  bool capture_ = false;
  int phonetic_ = 0;
};

// ----------------------------------------------------------------- sheets

// Column of a cell reference such as "AB12" (0-based), or nothing.
std::optional<std::size_t> parseCellRef(std::string_view ref) {
  std::size_t i = 0;
  std::size_t col = 0;
  while (i < ref.size() && i < 4) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + static_cast<std::size_t>(c - 'A' + 1);
    ++i;
  }
  if (i == 0 || col > kMaxColumns) return std::nullopt;
  const std::string_view digits = ref.substr(i);
  if (digits.empty() || digits.size() > 7 || digits[0] == '0') return std::nullopt;
  std::size_t row = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + static_cast<std::size_t>(c - '0');
  }
  if (row > kMaxRows) return std::nullopt;
  return col - 1;
}

std::optional<std::size_t> parseRowNumber(std::string_view s) {
  if (s.empty() || s.size() > 7 || s[0] == '0') return std::nullopt;
  std::size_t row = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + static_cast<std::size_t>(c - '0');
  }
  if (row > kMaxRows) return std::nullopt;
  return row - 1;
}

class SheetHandler : public XmlHandler {
 public:
  SheetHandler(Workbook& wb, Sheet& sheet, Budget& budget, Budget& work, Budget& expanded,
               const std::vector<std::string_view>& strings, const std::string& path,
               const Caps& caps)
      : wb_(wb),
        sheet_(sheet),
        builder_(sheet, budget, work),
        expanded_(expanded),
        strings_(strings),
        path_(path),
        caps_(caps) {}

  void start(std::string_view name, const char** attrs) override {
    if (name == "c") {
      if (inRow_) startCell(attrs);
    } else if (name == "v") {
      if (inCell_) capture_ = Capture::Value;
    } else if (name == "t") {
      if (inInline_ && phonetic_ == 0) {
        capture_ = Capture::Inline;
        runStart_ = inline_.size();
      }
    } else if (name == "is") {
      if (inCell_) {
        inInline_ = true;
        hasInline_ = true;
      }
    } else if (name == "rPh") {
      ++phonetic_;
    } else if (name == "row") {
      if (inData_) startRow(attrs);
    } else if (name == "sheetData") {
      inData_ = true;
    }
  }

  void end(std::string_view name) override {
    if (name == "c") {
      if (inCell_) endCell();
    } else if (name == "v" || name == "t") {
      if (capture_ == Capture::Inline) decodeEscapes(inline_, runStart_);
      capture_ = Capture::None;
    } else if (name == "is") {
      inInline_ = false;
    } else if (name == "rPh") {
      if (phonetic_ > 0) --phonetic_;
    } else if (name == "row") {
      if (inRow_) {
        inRow_ = false;
        if (Status s = builder_.endRow(path_); !s) fail(s.error());
      }
    } else if (name == "sheetData") {
      inData_ = false;
    }
  }

  void text(const char* s, int len) override {
    if (capture_ == Capture::None) return;
    std::string& buf = capture_ == Capture::Value ? value_ : inline_;
    buf.append(s, static_cast<std::size_t>(len));
    if (buf.size() > caps_.maxCellBytes) {
      fail(fileError(path_, fmt::format("工作表 {} 第 {} 行第 {} 列的内容超过上限 {} 字节",
                                        text::quote(sheet_.Name), row_ + 1, column_ + 1,
                                        caps_.maxCellBytes)));
    }
  }

 private:
  enum class Capture { None, Value, Inline };
  enum class Kind { Other, Shared, Inline };

  void startRow(const char** attrs) {
    if (const char* r = attr(attrs, "r")) {
      auto idx = parseRowNumber(r);
      if (!idx) {
        fail(fileError(path_, fmt::format("工作表 {} 中的行号 {} 无效", text::quote(sheet_.Name),
                                          text::quote(r))));
        return;
      }
      row_ = *idx;
    } else {
      row_ = nextRow_;
    }
    if (row_ >= kMaxRows) {
      fail(fileError(path_, fmt::format("工作表 {} 的行数超过 {}", text::quote(sheet_.Name),
                                        kMaxRows)));
      return;
    }
    nextRow_ = row_ + 1;
    nextColumn_ = 0;
    inRow_ = true;
    builder_.beginRow(row_);
  }

  void startCell(const char** attrs) {
    const char* ref = nullptr;
    const char* type = nullptr;
    for (const char** a = attrs; *a != nullptr; a += 2) {
      if (std::strcmp(a[0], "r") == 0) {
        ref = a[1];
      } else if (std::strcmp(a[0], "t") == 0) {
        type = a[1];
      }
    }
    if (ref != nullptr) {
      auto col = parseCellRef(ref);
      if (!col) {
        fail(fileError(path_, fmt::format("工作表 {} 中的单元格引用 {} 无效",
                                          text::quote(sheet_.Name), text::quote(ref))));
        return;
      }
      column_ = *col;
    } else {
      column_ = nextColumn_;
    }
    if (column_ >= kMaxColumns) {
      fail(fileError(path_, fmt::format("工作表 {} 第 {} 行的列数超过 {}",
                                        text::quote(sheet_.Name), row_ + 1, kMaxColumns)));
      return;
    }
    nextColumn_ = column_ + 1;
    kind_ = Kind::Other;
    if (type != nullptr) {
      const std::string_view t(type);
      if (t == "s") {
        kind_ = Kind::Shared;
      } else if (t == "inlineStr") {
        kind_ = Kind::Inline;
      }
    }
    value_.clear();
    inline_.clear();
    hasInline_ = false;
    inCell_ = true;
  }

  void endCell() {
    inCell_ = false;
    inInline_ = false;
    capture_ = Capture::None;
    std::string_view v;
    if (kind_ == Kind::Shared) {
      // A shared-string index; one out of range reads as the stored text.
      const auto idx = sharedIndex(value_);
      v = idx ? strings_[*idx] : wb_.intern(value_);
      if (idx && !expanded_.charge(v.size())) {
        fail(expandedError(path_, expanded_));
        return;
      }
    } else if (kind_ == Kind::Inline && hasInline_) {
      v = wb_.intern(inline_);
    } else {
      // A formula's cached text (t="str") is escaped as any cell text is;
      // numbers, booleans, error and date texts never hold "_x".
      decodeEscapes(value_);
      v = wb_.intern(value_);
    }
    if (!v.empty()) builder_.setCell(column_, v);
  }

  std::optional<std::size_t> sharedIndex(std::string_view s) const {
    s = text::trimSpace(s);
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::size_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (n >= strings_.size()) return std::nullopt;
    return n;
  }

  Workbook& wb_;
  Sheet& sheet_;
  SheetBuilder builder_;
  Budget& expanded_;
  const std::vector<std::string_view>& strings_;
  const std::string& path_;
  const Caps& caps_;

  bool inData_ = false;
  bool inRow_ = false;
  bool inCell_ = false;
  bool inInline_ = false;
  bool hasInline_ = false;
  int phonetic_ = 0;
  Capture capture_ = Capture::None;
  Kind kind_ = Kind::Other;
  std::size_t row_ = 0;
  std::size_t nextRow_ = 0;
  std::size_t column_ = 0;
  std::size_t nextColumn_ = 0;
  std::string value_;
  std::string inline_;
  std::size_t runStart_ = 0;
};

}  // namespace

Status readXLSX(Workbook& wb, const ZipSource& source, const std::string& path,
                const Caps& caps) {
  Zip zip(path, caps);
  if (Status s = zip.open(source); !s) return s;

  // The workbook part is the package's officeDocument relationship.
  std::string workbookPart;
  if (const auto* e = zip.find("_rels/.rels")) {
    RelsHandler rels;
    bool malformed = false;
    if (Status s = parsePart(zip, *e, rels, path, &malformed); !s) {
      // Root relationships that are no XML: the conventional part stands in.
      if (!malformed) return s;
      rels.rels.clear();
    }
    for (const auto& r : rels.rels) {
      if (!r.external && typeIs(r, "officeDocument")) {
        workbookPart = resolveTarget("", r.target);
        break;
      }
    }
  }
  const Zip::Entry* wbEntry = workbookPart.empty() ? nullptr : findPart(zip, workbookPart);
  if (wbEntry == nullptr) wbEntry = zip.find("xl/workbook.xml");
  if (wbEntry == nullptr) wbEntry = zip.find("xl/workbook.bin");
  if (wbEntry == nullptr) {
    return fail(fileError(path, "zip 中没有 Excel 工作簿内容（xl/workbook.xml），文件不是 xlsx 工作簿"));
  }
  workbookPart = wbEntry->name;
  if (asciiLower(workbookPart).ends_with(".bin")) {
    return fail(fileError(path, fmt::format("不支持二进制的 .xlsb 工作簿，{}", kSaveAsXLSX)));
  }

  RelsHandler wbRels;
  if (const auto* e = findPart(zip, relsPartOf(workbookPart))) {
    if (Status s = parsePart(zip, *e, wbRels, path); !s) return s;
  }
  WorkbookHandler book(path);
  if (Status s = parsePart(zip, *wbEntry, book, path); !s) return s;

  SharedStringsHandler sst(wb, path, caps);
  const Zip::Entry* sstEntry = nullptr;
  for (const auto& r : wbRels.rels) {
    if (!r.external && typeIs(r, "sharedStrings")) {
      sstEntry = findPart(zip, resolveTarget(workbookPart, r.target));
      break;
    }
  }
  if (sstEntry == nullptr) sstEntry = findPart(zip, resolveTarget(workbookPart, "sharedStrings.xml"));
  if (sstEntry != nullptr) {
    if (Status s = parsePart(zip, *sstEntry, sst, path); !s) return s;
  }

  Budget budget(caps.maxCells);
  Budget work(caps.maxWork);
  Budget expanded(caps.maxTotalBytes);
  // The first internal relationship of each id.
  std::unordered_map<std::string_view, const Rel*> relByID;
  for (const auto& r : wbRels.rels) {
    if (!r.external) relByID.emplace(r.id, &r);
  }
  // Entries that name one part are read once and copied.
  std::unordered_map<const Zip::Entry*, std::size_t> readFrom;
  wb.Sheets.reserve(book.sheets.size());
  for (const auto& ref : book.sheets) {
    if (!work.charge(1)) return fail(workError(path, work));
    const auto found = relByID.find(ref.relID);
    const Rel* rel = found == relByID.end() ? nullptr : found->second;
    // An entry with an empty or unknown r:id (a leftover of a removed
    // module, say) stands for nothing: the other sheets are still read.
    // When no entry stands for anything the workbook is broken.
    if (rel == nullptr) {
      if (&ref == &book.sheets.back() && wb.Sheets.empty()) {
        return fail(fileError(path, fmt::format("工作表 {} 在工作簿中没有对应的内容",
                                                text::quote(book.sheets.front().name))));
      }
      continue;
    }
    Sheet& sheet = wb.Sheets.emplace_back();
    sheet.Name = ref.name;
    // Chart and dialog sheets hold no cells; Excel 4 macro sheets do.
    if (!typeIs(*rel, "worksheet") && !typeIs(*rel, "xlMacrosheet") &&
        !typeIs(*rel, "xlIntlMacrosheet")) {
      continue;
    }
    const std::string part = resolveTarget(workbookPart, rel->target);
    const Zip::Entry* entry = findPart(zip, part);
    if (entry == nullptr) {
      return fail(fileError(path, fmt::format("工作表 {} 的内容 {} 不存在", text::quote(ref.name),
                                              part)));
    }
    if (const auto it = readFrom.find(entry); it != readFrom.end()) {
      if (Status s = copyRows(wb.Sheets[it->second], sheet, budget, path); !s) return s;
      continue;
    }
    readFrom.emplace(entry, wb.Sheets.size() - 1);
    SheetHandler handler(wb, sheet, budget, work, expanded, sst.strings, path, caps);
    if (Status s = parsePart(zip, *entry, handler, path); !s) return s;
  }
  return {};
}

}  // namespace zururirodo::sheetread::detail
