// The compound-file container of legacy .xls workbooks: header, FAT with
// its DIFAT chain, directory, mini stream. Only as much is read as finding
// and assembling the workbook stream needs. Every chain comes from the file,
// so each is walked with a step count and each sector checked against the
// file's size.
#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sheetread/internal.h"

namespace zururirodo::sheetread::detail {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kDirEntrySize = 128;
constexpr std::size_t kHeaderDIFAT = 109;
constexpr std::size_t kMiniSectorSize = 64;

std::uint16_t u16(std::string_view d, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                    static_cast<unsigned char>(d[at + 1]) << 8);
}
std::uint32_t u32(std::string_view d, std::size_t at) {
  return static_cast<std::uint32_t>(u16(d, at)) | static_cast<std::uint32_t>(u16(d, at + 2)) << 16;
}

struct DirEntry {
  std::string name;  // ASCII letters lower-cased; other UTF-16 units as '?'
  std::uint8_t type = 0;
  std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  std::uint32_t start = 0;
  std::uint64_t size = 0;
};

class Container {
 public:
  Container(std::string_view file, const std::string& path) : file_(file), path_(path) {}

  Result<std::string_view> workbook(std::string& storage, bool inPlace);

 private:
  std::unexpected<Error> broken(std::string_view why) const {
    return fail(fileError(path_, fmt::format("旧版 Excel (.xls) 文件已损坏（{}），{}", why, kSaveAsXLSX)));
  }
  // Bytes of sector n that lie inside the file (the last one may be short).
  // The header takes the whole first sector: 512 bytes, or 4096 in version
  // 4 (the rest zeros).
  std::string_view sector(std::uint32_t n) const {
    const std::uint64_t at = (std::uint64_t{n} + 1) * sectorSize_;
    if (n >= sectorCount_ || at >= file_.size()) return {};
    return file_.substr(static_cast<std::size_t>(at),
                        static_cast<std::size_t>(std::min<std::uint64_t>(sectorSize_, file_.size() - at)));
  }
  Status readFAT();
  Status readDirectory();
  // Appends size bytes of the chain starting at start (FAT or mini FAT) to
  // out, or returns the bytes as one view when they lie contiguous in the
  // file.
  // inPlace: the file's bytes may be rearranged to assemble it (the reader
  // owns them and needs nothing else from the file afterwards).
  Result<std::string_view> stream(std::uint32_t start, std::uint64_t size, bool mini,
                                  std::string& out, bool inPlace = false);
  // The whole chain from start, for the structures whose size the header
  // does not give (directory, mini FAT); why names it when it is broken.
  Result<std::string_view> wholeChain(std::uint32_t start, std::string& out, std::string_view why);
  const DirEntry* findChild(std::uint32_t storage, std::string_view lowerName) const;

  std::string_view file_;
  const std::string& path_;
  std::uint32_t sectorSize_ = 512;
  std::uint32_t sectorCount_ = 0;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> miniFat_;
  std::vector<DirEntry> dir_;
  std::string miniStream_;
  std::string_view miniView_;
};

Status Container::readFAT() {
  const std::uint32_t perSector = sectorSize_ / 4;
  std::vector<std::uint32_t> fatSectors;
  auto take = [&](std::uint32_t s) -> bool {
    if (s == kFreeSect || s == kEndOfChain) return true;
    if (s >= sectorCount_ || fatSectors.size() >= sectorCount_) return false;
    fatSectors.push_back(s);
    return true;
  };
  for (std::size_t i = 0; i < kHeaderDIFAT; ++i) {
    if (!take(u32(file_, 0x4C + i * 4))) return broken("FAT 扇区超出文件范围");
  }
  std::uint32_t difat = u32(file_, 0x44);
  for (std::uint32_t steps = 0; difat != kEndOfChain && difat != kFreeSect; ++steps) {
    const std::string_view s = sector(difat);
    if (steps >= sectorCount_ || s.size() != sectorSize_) return broken("DIFAT 链超出文件范围或成环");
    for (std::uint32_t i = 0; i + 1 < perSector; ++i) {
      if (!take(u32(s, i * 4))) return broken("FAT 扇区超出文件范围");
    }
    difat = u32(s, (perSector - 1) * 4);
  }
  if (fatSectors.empty()) return broken("没有 FAT 扇区");
  fat_.reserve(std::min<std::size_t>(fatSectors.size() * perSector, std::size_t{sectorCount_} + perSector));
  for (std::uint32_t fs : fatSectors) {
    const std::string_view s = sector(fs);
    for (std::size_t i = 0; i + 4 <= s.size(); i += 4) fat_.push_back(u32(s, i));
    if (fat_.size() >= sectorCount_) break;  // entries past the file's sectors are never used
  }
  return {};
}

Result<std::string_view> Container::stream(std::uint32_t start, std::uint64_t size, bool mini,
                                            std::string& out, bool inPlace) {
  const std::vector<std::uint32_t>& table = mini ? miniFat_ : fat_;
  const std::uint32_t unit = mini ? kMiniSectorSize : sectorSize_;
  const std::uint64_t count = mini ? miniView_.size() / kMiniSectorSize : sectorCount_;
  if (size > (mini ? miniView_.size() : file_.size())) return broken("流的大小超出文件范围");
  // The stream's pieces in chain order. A chain that comes back to a sector
  // would repeat bytes however short the stream: each sector is taken once.
  std::vector<std::string_view> pieces;
  std::vector<bool> seen(static_cast<std::size_t>(std::min<std::uint64_t>(count, table.size())));
  bool contiguous = true;
  bool ascending = true;
  for (std::uint64_t got = 0, s = start; got < size; s = table[s]) {
    if (s >= seen.size() || seen[s]) return broken("扇区链超出文件范围或成环");
    seen[s] = true;
    std::string_view bytes = mini ? miniView_.substr(s * kMiniSectorSize, kMiniSectorSize)
                                  : sector(static_cast<std::uint32_t>(s));
    const std::uint64_t want = std::min<std::uint64_t>(unit, size - got);
    if (bytes.size() < want) return broken("流的内容超出文件末尾");
    bytes = bytes.substr(0, static_cast<std::size_t>(want));
    if (!pieces.empty()) {
      contiguous = contiguous && pieces.back().data() + pieces.back().size() == bytes.data();
      ascending = ascending && pieces.back().data() < bytes.data();
    }
    pieces.push_back(bytes);
    got += want;
  }
  if (pieces.empty()) return std::string_view();
  const char* begin = pieces.front().data();
  if (!mini && contiguous) return std::string_view(begin, static_cast<std::size_t>(size));
  if (!mini && inPlace && ascending) {
    // Moving each piece down to the end of the one before never touches a
    // piece still to come: the file's bytes become the stream's, no copy.
    char* to = const_cast<char*>(begin);
    for (const auto piece : pieces) {
      std::memmove(to, piece.data(), piece.size());
      to += piece.size();
    }
    return std::string_view(begin, static_cast<std::size_t>(size));
  }
  out.clear();
  out.reserve(static_cast<std::size_t>(size));
  for (const auto piece : pieces) out.append(piece);
  return std::string_view(out);
}

Result<std::string_view> Container::wholeChain(std::uint32_t start, std::string& out,
                                                std::string_view why) {
  std::uint64_t sectors = 0;
  for (std::uint32_t c = start; c != kEndOfChain; c = fat_[c]) {
    if (c >= sectorCount_ || c >= fat_.size() || sectors >= sectorCount_) return broken(why);
    ++sectors;
  }
  return stream(start, sectors * sectorSize_, false, out);
}

Status Container::readDirectory() {
  std::string storage;
  auto bytes = wholeChain(u32(file_, 0x30), storage, "目录扇区链超出文件范围或成环");
  if (!bytes) return fail(bytes.error());
  const std::string_view d = *bytes;
  dir_.reserve(d.size() / kDirEntrySize);
  for (std::size_t at = 0; at + kDirEntrySize <= d.size(); at += kDirEntrySize) {
    DirEntry e;
    const std::size_t nameBytes = std::min<std::size_t>(u16(d, at + 64), 64);
    for (std::size_t i = 0; i + 2 <= nameBytes; i += 2) {
      const std::uint16_t c = u16(d, at + i);
      if (c == 0) break;
      char ch = c < 0x80 ? static_cast<char>(c) : '?';
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      e.name += ch;
    }
    e.type = static_cast<std::uint8_t>(d[at + 66]);
    e.left = u32(d, at + 68);
    e.right = u32(d, at + 72);
    e.child = u32(d, at + 76);
    e.start = u32(d, at + 116);
    e.size = u32(d, at + 120);
    if (sectorSize_ == 4096) e.size |= std::uint64_t{u32(d, at + 124)} << 32;
    dir_.push_back(std::move(e));
  }
  if (dir_.empty() || dir_[0].type != 5) return broken("没有根目录项");
  return {};
}

// Walks the red-black tree of a storage's children (left/right links),
// each entry at most once.
const DirEntry* Container::findChild(std::uint32_t storage, std::string_view lowerName) const {
  std::vector<bool> seen(dir_.size());
  std::vector<std::uint32_t> todo{dir_[storage].child};
  while (!todo.empty()) {
    const std::uint32_t i = todo.back();
    todo.pop_back();
    if (i >= dir_.size() || seen[i]) continue;
    seen[i] = true;
    const DirEntry& e = dir_[i];
    if (e.type == 2 && e.name == lowerName) return &e;
    todo.push_back(e.left);
    todo.push_back(e.right);
  }
  return nullptr;
}

Result<std::string_view> Container::workbook(std::string& storage, bool inPlace) {
  if (file_.size() < kHeaderSize) return broken("文件头不完整");
  const std::uint16_t shift = u16(file_, 0x1E);
  if (shift != 9 && shift != 12) return broken("扇区大小无效");
  sectorSize_ = 1U << shift;
  const std::uint64_t body = file_.size() > sectorSize_ ? file_.size() - sectorSize_ : 0;
  sectorCount_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>((body + sectorSize_ - 1) / sectorSize_, kEndOfChain - 1));
  if (Status s = readFAT(); !s) return fail(s.error());
  if (Status s = readDirectory(); !s) return fail(s.error());

  const DirEntry* wbEntry = findChild(0, "workbook");
  if (wbEntry == nullptr) wbEntry = findChild(0, "book");
  if (wbEntry == nullptr) {
    if (findChild(0, "encryptedpackage") != nullptr) {
      return fail(fileError(path_, "工作簿已加密，请去除密码后另存为 .xlsx"));
    }
    return fail(fileError(path_, fmt::format("文件是 OLE2 复合文档但不含 Excel 工作簿（可能是其他 Office 文件），{}",
                                             kSaveAsXLSX)));
  }
  const std::uint32_t cutoff = u32(file_, 0x38);
  if (wbEntry->size >= cutoff || cutoff > (1U << 20)) {
    return stream(wbEntry->start, wbEntry->size, false, storage, inPlace);
  }

  // A small workbook lives in the mini stream: the root entry's chain, its
  // sectors chained by the mini FAT.
  std::string miniFatBytes;
  auto mf = wholeChain(u32(file_, 0x3C), miniFatBytes, "迷你 FAT 链超出文件范围或成环");
  if (!mf) return fail(mf.error());
  miniFat_.reserve(mf->size() / 4);
  for (std::size_t i = 0; i + 4 <= mf->size(); i += 4) miniFat_.push_back(u32(*mf, i));
  auto ms = stream(dir_[0].start, dir_[0].size, false, miniStream_);
  if (!ms) return fail(ms.error());
  miniView_ = *ms;
  return stream(wbEntry->start, wbEntry->size, true, storage);
}

}  // namespace

Result<std::string_view> workbookStream(std::string_view file, std::string& storage,
                                        const std::string& path, bool inPlace) {
  Container c(file, path);
  return c.workbook(storage, inPlace);
}

}  // namespace zururirodo::sheetread::detail
