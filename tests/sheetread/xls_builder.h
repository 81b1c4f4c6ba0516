#pragma once
// Writes small legacy .xls pieces for the reader's tests: BIFF records, a
// BIFF8 workbook stream, and the compound file around it, so each test
// states the exact bytes it feeds the reader.
#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zrtest::xls {

inline std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string le32(std::uint32_t v) { return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16)); }
inline std::string f64(double d) {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  return le32(static_cast<std::uint32_t>(bits)) + le32(static_cast<std::uint32_t>(bits >> 32));
}

inline std::string record(std::uint16_t id, const std::string& data) {
  return le16(id) + le16(static_cast<std::uint16_t>(data.size())) + data;
}
inline std::string bof(std::uint16_t type, std::uint16_t version = 0x0600) {
  return record(0x0809, le16(version) + le16(type) + le32(0) + le32(0) + le32(0));
}
inline std::string eof() { return record(0x000A, ""); }

// Cell records (row, column and XF 0 first).
inline std::string cell(std::uint16_t id, std::uint16_t r, std::uint16_t c, const std::string& rest) {
  return record(id, le16(r) + le16(c) + le16(0) + rest);
}
inline std::string number(std::uint16_t r, std::uint16_t c, double v) { return cell(0x0203, r, c, f64(v)); }
inline std::string rk(std::uint16_t r, std::uint16_t c, std::uint32_t v) { return cell(0x027E, r, c, le32(v)); }
inline std::string labelSST(std::uint16_t r, std::uint16_t c, std::uint32_t i) { return cell(0x00FD, r, c, le32(i)); }
inline std::string boolErr(std::uint16_t r, std::uint16_t c, std::uint8_t v, bool error) {
  return cell(0x0205, r, c, std::string{static_cast<char>(v), static_cast<char>(error ? 1 : 0)});
}
// A formula with its cached result (8 bytes); the expression is one tInt.
inline std::string formula(std::uint16_t r, std::uint16_t c, const std::string& result) {
  return cell(0x0006, r, c, result + le16(0) + le32(0) + le16(3) + std::string("\x1E\x01\x00", 3));
}
// A special formula result: text (0), boolean (1), error (2), empty text (3).
inline std::string special(std::uint8_t kind, std::uint8_t value = 0) {
  return std::string{static_cast<char>(kind), 0, static_cast<char>(value), 0, 0, 0, '\xFF', '\xFF'};
}
// An 8-bit BIFF8 unicode string: count, flags 0, characters.
inline std::string str8(const std::string& s) { return le16(static_cast<std::uint16_t>(s.size())) + '\0' + s; }

struct SheetSpec {
  std::string name;        // ASCII
  std::string body;        // the records between BOF and EOF
  std::uint8_t kind = 0;   // BOUNDSHEET type: 0 worksheet, 1 macro, 2 chart, 6 module
  std::uint16_t bofType = 0x0010;
};

// A BIFF8 workbook stream (BIFF5, Excel 95's, with version 0x0500):
// globals (BOF, extra records such as an SST, BOUNDSHEETs, EOF), then each
// sheet's substream.
inline std::string workbook(const std::string& globalsExtra, const std::vector<SheetSpec>& sheets,
                            std::uint16_t version = 0x0600) {
  auto globals = [&](const std::vector<std::uint32_t>& pos) {
    std::string g = bof(0x0005, version) + globalsExtra;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      const auto& s = sheets[i];
      // BIFF8 names carry a flags byte (8-bit characters here).
      g += record(0x0085, le32(pos[i]) + '\0' + static_cast<char>(s.kind) +
                              static_cast<char>(s.name.size()) + (version >= 0x0600 ? std::string(1, '\0') : "") +
                              s.name);
    }
    return g + eof();
  };
  std::vector<std::uint32_t> pos(sheets.size());
  std::uint32_t at = static_cast<std::uint32_t>(globals(pos).size());
  std::string body;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    pos[i] = at;
    const std::string sub = bof(sheets[i].bofType, version) + sheets[i].body + eof();
    body += sub;
    at += static_cast<std::uint32_t>(sub.size());
  }
  return globals(pos) + body;
}

// How the sectors of the larger streams lie: each stream in order, each
// in reverse order, or the streams' sectors taking turns.
enum class Layout { Contiguous, Reversed, Interleaved };

// A compound file, sector size 512 (version 3) or 4096 (version 4, whose
// header is padded to a whole sector): sector 0 the FAT, 1 the directory
// (root and up to three streams), 2 the mini FAT, then the mini stream
// (streams under 4096 bytes), then the larger streams as layout says.
// Offsets tests patch, for 512: the FAT at 512 + 4 * sector, directory entry
// i at 1024 + 128 * i.
inline std::string compoundFile(const std::vector<std::pair<std::string, std::string>>& streams,
                                Layout layout = Layout::Contiguous, std::size_t ss = 512) {
  constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF;
  std::vector<std::uint32_t> fat = {0xFFFFFFFD, kEnd, kEnd};
  std::vector<std::uint32_t> miniFat;
  std::string mini;
  std::vector<std::uint32_t> starts;
  for (const auto& [name, data] : streams) {
    if (data.size() >= 4096) continue;
    const std::size_t n = (data.size() + 63) / 64;
    starts.push_back(static_cast<std::uint32_t>(miniFat.size()));
    for (std::size_t i = 0; i + 1 < n; ++i) miniFat.push_back(static_cast<std::uint32_t>(miniFat.size() + 1));
    if (n > 0) miniFat.push_back(kEnd);
    mini += data + std::string(n * 64 - data.size(), '\0');
  }
  const std::size_t miniSectors = (mini.size() + ss - 1) / ss;
  const std::uint32_t miniStart = miniSectors > 0 ? 3 : kEnd;
  for (std::size_t i = 0; i < miniSectors; ++i) fat.push_back(i + 1 < miniSectors ? static_cast<std::uint32_t>(fat.size() + 1) : kEnd);
  mini.resize(miniSectors * ss, '\0');
  // Physical order of the larger streams' sector-sized chunks: (stream, chunk).
  std::vector<std::size_t> bigOf;  // stream index of each larger stream
  std::vector<std::size_t> chunks;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].second.size() < 4096) continue;
    bigOf.push_back(i);
    chunks.push_back((streams[i].second.size() + ss - 1) / ss);
  }
  std::vector<std::pair<std::size_t, std::size_t>> order;
  if (layout == Layout::Interleaved) {
    for (std::size_t k = 0, any = 1; any != 0; ++k) {
      any = 0;
      for (std::size_t b = 0; b < bigOf.size(); ++b) {
        if (k < chunks[b]) order.emplace_back(b, k), any = 1;
      }
    }
  } else {
    for (std::size_t b = 0; b < bigOf.size(); ++b) {
      for (std::size_t k = 0; k < chunks[b]; ++k) {
        order.emplace_back(b, layout == Layout::Reversed ? chunks[b] - 1 - k : k);
      }
    }
  }
  const auto first = static_cast<std::uint32_t>(fat.size());
  std::vector<std::vector<std::uint32_t>> where(bigOf.size());
  for (std::size_t b = 0; b < bigOf.size(); ++b) where[b].resize(chunks[b]);
  std::string big;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto [b, k] = order[i];
    where[b][k] = first + static_cast<std::uint32_t>(i);
    std::string piece = streams[bigOf[b]].second.substr(k * ss, ss);
    big += piece + std::string(ss - piece.size(), '\0');
  }
  fat.resize(first + order.size());
  for (std::size_t b = 0; b < bigOf.size(); ++b) {
    for (std::size_t k = 0; k < chunks[b]; ++k) fat[where[b][k]] = k + 1 < chunks[b] ? where[b][k + 1] : kEnd;
  }
  std::vector<std::uint32_t> entryStart;
  for (std::size_t i = 0, small = 0, b = 0; i < streams.size(); ++i) {
    entryStart.push_back(streams[i].second.size() < 4096 ? starts[small++] : where[b++][0]);
  }
  fat.resize(ss / 4, kFree);
  miniFat.resize(ss / 4, kFree);

  auto entry = [](const std::string& name, char kind, std::uint32_t child, std::uint32_t right,
                  std::uint32_t start, std::uint32_t size) {
    std::string n;
    for (char c : name) n += std::string{c, '\0'};
    n += std::string(2, '\0');
    std::string e = n + std::string(64 - n.size(), '\0');
    e += le16(static_cast<std::uint16_t>(n.size())) + kind + '\1';
    e += le32(kFree) + le32(right) + le32(child) + std::string(36, '\0');
    return e + le32(start) + le32(size) + le32(0);
  };
  std::string dir = entry("Root Entry", 5, 1, kFree, miniStart, static_cast<std::uint32_t>(mini.size()));
  for (std::size_t i = 0; i < streams.size(); ++i) {
    dir += entry(streams[i].first, 2, kFree, i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : kFree,
                 entryStart[i], static_cast<std::uint32_t>(streams[i].second.size()));
  }
  dir.resize(ss, '\0');

  std::string header = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(16, '\0');
  const bool v4 = ss == 4096;
  header += le16(0x3E) + le16(v4 ? 4 : 3) + le16(0xFFFE) + le16(v4 ? 12 : 9) + le16(6) + std::string(6, '\0');
  header += le32(v4 ? 1 : 0) + le32(1) + le32(1) + le32(0) + le32(4096) + le32(2) + le32(1) + le32(kEnd) + le32(0);
  header += le32(0);
  for (int i = 1; i < 109; ++i) header += le32(kFree);
  std::string out = header + std::string(ss - header.size(), '\0');
  for (auto v : fat) out += le32(v);
  out += dir;
  for (auto v : miniFat) out += le32(v);
  return out + mini + big;
}

}  // namespace zrtest::xls
