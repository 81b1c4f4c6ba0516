// Legacy .xls (BIFF in an OLE2 compound document) through freexl. freexl
// decodes the cells itself: numbers come as doubles or integers (written back
// in their shortest exact form) and date-formatted cells as ISO texts
// ("2024-01-31", "2024-01-31 08:00:00", "08:00:00"), so, unlike xlsx, a date
// does not come out as its serial number.
#include <fmt/format.h>
#include <freexl.h>

#include <charconv>
#include <string>

#include "base/text.h"
#include "sheetread/internal.h"

namespace zururirodo::sheetread::detail {
namespace {

class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != nullptr) freexl_close(h_);
  }
  const void** out() { return &h_; }
  const void* get() const { return h_; }

 private:
  const void* h_ = nullptr;
};

constexpr std::string_view kSaveAsXLSX = "请在 Excel 中另存为 .xlsx 后重试";

Error xlsError(const std::string& path, int code) {
  switch (code) {
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
      return fileError(path,
                       "文件是 OLE2 复合文档但不含 Excel 工作簿（可能是加密的工作簿或其他 Office "
                       "文件），请去除密码或在 Excel 中另存为 .xlsx 后重试");
    case FREEXL_INSUFFICIENT_MEMORY:
      return fileError(path, "旧版 Excel (.xls) 文件过大，内存不足");
    default:
      return fileError(path, fmt::format("旧版 Excel (.xls) 文件无法解析（freexl 错误 {}），{}", code,
                                         kSaveAsXLSX));
  }
}

}  // namespace

Status readXLS(Workbook& wb, const std::string& file, const std::string& path, const Caps& caps) {
  Handle h;
  if (int rc = freexl_open(file.c_str(), h.out()); rc != FREEXL_OK) {
    if (rc == FREEXL_FILE_NOT_FOUND) return fail("open " + path + ": no such file or directory");
    return fail(xlsError(path, rc));
  }
  unsigned int info = 0;
  if (freexl_get_info(h.get(), FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK &&
      info == FREEXL_BIFF_OBFUSCATED) {
    return fail(fileError(path, "旧版 Excel (.xls) 工作簿已加密，请去除密码并在 Excel 中另存为 .xlsx 后重试"));
  }
  unsigned int sheets = 0;
  if (int rc = freexl_get_info(h.get(), FREEXL_BIFF_SHEET_COUNT, &sheets); rc != FREEXL_OK) {
    return fail(xlsError(path, rc));
  }
  Budget budget(caps.maxCells);
  std::string scratch;
  char num[64];
  for (unsigned int i = 0; i < sheets; ++i) {
    const char* name = nullptr;
    if (int rc = freexl_get_worksheet_name(h.get(), static_cast<unsigned short>(i), &name);
        rc != FREEXL_OK) {
      return fail(xlsError(path, rc));
    }
    Sheet& sheet = wb.Sheets.emplace_back();
    sheet.Name = name != nullptr ? name : "";
    if (int rc = freexl_select_active_worksheet(h.get(), static_cast<unsigned short>(i));
        rc != FREEXL_OK) {
      return fail(xlsError(path, rc));
    }
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (int rc = freexl_worksheet_dimensions(h.get(), &rows, &cols); rc != FREEXL_OK) {
      return fail(xlsError(path, rc));
    }
    SheetBuilder builder(sheet, budget);
    for (unsigned int r = 0; r < rows; ++r) {
      builder.beginRow(r);
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue cell{};
        if (int rc = freexl_get_cell_value(h.get(), r, c, &cell); rc != FREEXL_OK) {
          return fail(xlsError(path, rc));
        }
        std::string_view v;
        switch (cell.type) {
          case FREEXL_CELL_INT: {
            auto res = std::to_chars(num, num + sizeof num, cell.value.int_value);
            v = std::string_view(num, static_cast<std::size_t>(res.ptr - num));
            break;
          }
          case FREEXL_CELL_DOUBLE: {
            auto res = std::to_chars(num, num + sizeof num, cell.value.double_value);
            v = std::string_view(num, static_cast<std::size_t>(res.ptr - num));
            break;
          }
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            if (cell.value.text_value != nullptr) v = cell.value.text_value;
            break;
          default:
            break;
        }
        if (v.empty()) continue;
        if (v.size() > caps.maxCellBytes) {
          return fail(fileError(path, fmt::format("工作表 {} 第 {} 行第 {} 列的内容超过上限 {} 字节",
                                                  text::quote(sheet.Name), r + 1, c + 1,
                                                  caps.maxCellBytes)));
        }
        builder.setCell(c, wb.intern(v));
      }
      if (!builder.endRow()) return fail(cellsError(path, budget));
    }
  }
  return {};
}

}  // namespace zururirodo::sheetread::detail
