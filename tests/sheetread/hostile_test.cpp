// Inputs built to cost time or memory out of all proportion to their size:
// each is refused early with a message that says what was too much.
#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sheetread/internal.h"
#include "sheetread/sheet_matchers.h"
#include "sheetread/sheetread.h"
#include "sheetread/xls_builder.h"
#include "sheetread/zip_builder.h"

namespace zururirodo::sheetread {
namespace {

namespace x = zrtest::xls;
using zrtest::Sheets;

class HostileTest : public ::testing::Test {
 protected:
  std::string failure(const std::vector<zrtest::ZipPart>& parts, const Limits& l = {}) {
    const std::string path = dir_.file("book.xlsx");
    zrtest::writeZip(path, parts);
    auto wb = Read(path, l);
    EXPECT_FALSE(wb.has_value());
    return wb ? std::string() : wb.error().message();
  }
  std::string prefix() const { return "读取 " + dir_.file("book.xlsx") + " 失败: "; }
  zrtest::TempDir dir_;
};

TEST_F(HostileTest, DevicesAreJudgedByTheirFirstBytes) {
  // Neither zip nor compound file, and not named .csv: refused before the
  // (endless) rest is read.
  Limits l;
  l.MaxTotalBytes = 1 << 20;
  auto wb = Read("/dev/zero", l);
  ASSERT_FALSE(wb.has_value());
  EXPECT_EQ(wb.error().message(),
            "读取 /dev/zero 失败: 文件不是 xlsx 工作簿（不是 zip 格式），请在 Excel 中另存为 .xlsx 后重试");
}

TEST_F(HostileTest, FilesLargerThanTheyClaimStopAtTheCap) {
  // A regular file whose size says 0 (as /proc files do) yet holds more:
  // read only up to the cap, then refused.
  if (!std::filesystem::exists("/proc/self/status")) GTEST_SKIP() << "no /proc";
  const std::string path = dir_.file("status.csv");
  std::filesystem::create_symlink("/proc/self/status", path);
  Limits l;
  l.MaxTotalBytes = 100;
  auto wb = Read(path, l);
  ASSERT_FALSE(wb.has_value());
  EXPECT_EQ(wb.error().message(), "读取 " + path + " 失败: 文件大小超过上限 100 字节");
  l.MaxTotalBytes = 1 << 20;
  wb = Read(path, l);
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  EXPECT_FALSE(wb->Sheets.at(0).Rows.empty());
}

TEST_F(HostileTest, XmlThatWouldMakeTheParserCrawl) {
  // Deeper than any workbook part goes.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<x>";
  EXPECT_EQ(failure(zrtest::workbookParts({"<row><c><v>1</v></c></row>" + deep})),
            prefix() + "xl/worksheets/sheet1.xml 的元素嵌套超过 256 层，拒绝读取");
  // One token of megabytes (a comment), stored so no ratio check applies.
  auto parts = zrtest::workbookParts({"<!--" + std::string(5 << 20, 'c') + "-->"});
  for (auto& p : parts) p.stored = true;
  EXPECT_EQ(failure(parts), prefix() + "xl/worksheets/sheet1.xml 中有长于 4194304 字节的单个 XML 记号，拒绝读取");
}

TEST_F(HostileTest, SheetCountIsCapped) {
  std::string sheets;
  for (int i = 0; i < 10'001; ++i) sheets += "<sheet name=\"s" + std::to_string(i) + "\" r:id=\"rId1\"/>";
  EXPECT_EQ(failure({{"xl/workbook.xml", std::string("<workbook xmlns:r=\"") + zrtest::kRelNS + "\"><sheets>" +
                                             sheets + "</sheets></workbook>"}}),
            prefix() + "工作表数量超过上限 10000");
  std::vector<x::SheetSpec> specs(10'001, x::SheetSpec{"s", ""});
  Workbook wb;
  const Status st = detail::readBIFF(wb, x::workbook("", specs), "book.xls", detail::resolve({}));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "读取 book.xls 失败: 工作表数量超过上限 10000");
}

TEST_F(HostileTest, SharedStringFanOutIsCharged) {
  Limits l;
  l.MaxTotalBytes = 100'000;
  // One 8,000-byte string referenced from 20 cells expands to 160,000 bytes.
  const std::string sst = "<si><t>" + std::string(8000, 's') + "</t></si>";
  std::string rows;
  for (int i = 1; i <= 20; ++i) rows += "<row r=\"" + std::to_string(i) + "\"><c t=\"s\"><v>0</v></c></row>";
  EXPECT_EQ(failure(zrtest::workbookParts({rows}, &sst), l),
            prefix() + "共享字符串展开后的文本超过上限 100000 字节");

  std::string cells;
  for (std::uint16_t i = 0; i < 20; ++i) cells += x::labelSST(i, 0, 0);
  const std::string table = x::record(0x00FC, x::le32(20) + x::le32(1) + x::str8(std::string(8000, 's')));
  auto wb = ReadMemory(x::compoundFile({{"Workbook", x::workbook(table, {{"S", cells}})}}), "book.xls", l);
  ASSERT_FALSE(wb.has_value());
  EXPECT_EQ(wb.error().message(), "读取 book.xls 失败: 共享字符串展开后的文本超过上限 100000 字节");
}

TEST_F(HostileTest, CsvCellsAreChargedAsTheyAreRead) {
  // The cell cap is met inside the record, before its bad quote is.
  const std::string path = dir_.file("wide.csv");
  zrtest::writeBytes(path, std::string(200, ',') + "a\"b\n");
  Limits l;
  l.MaxCells = 100;
  auto wb = Read(path, l);
  ASSERT_FALSE(wb.has_value());
  EXPECT_EQ(wb.error().message(), "读取 " + path + " 失败: 单元格数量超过上限 100");
}

TEST_F(HostileTest, CsvRecordWiderThanASheetIsRefused) {
  // 16,384 fields (Excel's column count) read; one more is refused on the
  // record's own line, long before the cell cap.
  const std::string ok = dir_.file("ok.csv");
  zrtest::writeBytes(ok, "h\n" + std::string(16'383, ',') + "\n");
  auto wb = Read(ok);
  ASSERT_TRUE(wb.has_value()) << wb.error().message();
  EXPECT_EQ(wb->Sheets[0].Rows[1].size(), 16'384U);

  const std::string wide = dir_.file("wide.csv");
  zrtest::writeBytes(wide, "h\n\"a\"" + std::string(16'384, ',') + "\n");
  wb = Read(wide);
  ASSERT_FALSE(wb.has_value());
  EXPECT_EQ(wb.error().message(), "读取 " + wide + " 失败: 第 2 行的字段数超过上限 16384");
}

// A zip whose sheet entry declares a compressed size far larger than its
// data (a stored pad entry follows, so the declared bytes exist).
std::string lyingZip(const std::string& path) {
  std::vector<zrtest::ZipPart> parts = zrtest::workbookParts({std::string(4 << 20, ' ')});
  zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  for (const auto& p : parts) {
    zip_fileinfo zi{};
    zipOpenNewFileInZip(zf, p.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9);
    zipWriteInFileInZip(zf, p.data.data(), static_cast<unsigned>(p.data.size()));
    zipCloseFileInZip(zf);
  }
  zip_fileinfo zi{};
  std::string pad(1 << 20, '\0');
  for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = static_cast<char>((i * 2654435761U) >> 13);
  zipOpenNewFileInZip(zf, "pad.bin", &zi, nullptr, 0, nullptr, 0, nullptr, 0, 0);
  zipWriteInFileInZip(zf, pad.data(), static_cast<unsigned>(pad.size()));
  zipCloseFileInZip(zf);
  zipClose(zf, nullptr);

  std::string bytes = zrtest::readBytes(path);
  const std::string name = "xl/worksheets/sheet1.xml";
  const auto patch = [&](const std::string& sig, std::size_t nameLenAt, std::size_t nameAt, std::size_t sizeAt) {
    for (std::size_t p = bytes.find(sig); p != std::string::npos; p = bytes.find(sig, p + 1)) {
      const std::size_t n = static_cast<unsigned char>(bytes[p + nameLenAt]) |
                            static_cast<unsigned char>(bytes[p + nameLenAt + 1]) << 8;
      if (bytes.compare(p + nameAt, n, name) != 0 || n != name.size()) continue;
      bytes.replace(p + sizeAt, 4, x::le32(800'000));
    }
  };
  patch(std::string("PK\x03\x04", 4), 26, 30, 18);
  patch(std::string("PK\x01\x02", 4), 28, 46, 20);
  zrtest::writeBytes(path, bytes);
  return path;
}

TEST_F(HostileTest, RatioIsChargedByTheBytesActuallyInflated) {
  // Declared: 4 MiB from 800 KB, 5 times. Inflated: 4 MiB from a few KB.
  const std::string path = lyingZip(dir_.file("book.xlsx"));
  Limits l;
  l.MaxRatio = 10;
  l.RatioFromBytes = 1 << 20;
  auto wb = Read(path, l);
  ASSERT_FALSE(wb.has_value());
  EXPECT_EQ(wb.error().message(), prefix() + "xl/worksheets/sheet1.xml 的压缩比超过上限 10 倍，疑似压缩炸弹");
}

}  // namespace
}  // namespace zururirodo::sheetread
