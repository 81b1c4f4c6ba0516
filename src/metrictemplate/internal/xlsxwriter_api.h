#pragma once
// libxlsxwriter, loaded on first use. Only the template commands write a
// workbook, and linking the library would make every start-up pay for
// loading and relocating it and what it pulls in (libcrypto, minizip, zlib).
// Its header is used for the types and function types only.
//
// Including this header reroutes the library calls of the including file
// through the loaded table: keep it the last include, and call
// loadXlsxWriter() (and stop on its error) before any libxlsxwriter call.
#include <xlsxwriter.h>

#include "base/error.h"

namespace zururirodo::metrictemplate::detail {

// The functions the workbook writer uses, typed from the library's header.
#define ZR_XLSXWRITER_FUNCTIONS(X) \
  X(workbook_new_opt)              \
  X(workbook_add_format)           \
  X(workbook_add_worksheet)        \
  X(workbook_validate_sheet_name)  \
  X(workbook_close)                \
  X(lxw_workbook_free)             \
  X(lxw_strerror)                  \
  X(format_set_align)              \
  X(format_set_bg_color)           \
  X(format_set_bold)               \
  X(format_set_font_color)         \
  X(format_set_pattern)            \
  X(format_set_text_wrap)          \
  X(worksheet_activate)            \
  X(worksheet_set_column_opt)      \
  X(worksheet_write_blank)         \
  X(worksheet_write_comment_opt)   \
  X(worksheet_write_rich_string)   \
  X(worksheet_write_string)        \
  X(worksheet_set_row)             \
  X(worksheet_freeze_panes)        \
  X(worksheet_autofilter)          \
  X(worksheet_set_landscape)       \
  X(worksheet_fit_to_pages)        \
  X(worksheet_repeat_rows)         \
  X(worksheet_data_validation_range)\
  X(worksheet_hide)

struct XlsxWriterAPI {
#define ZR_XLSXWRITER_SLOT(fn) decltype(&::fn) fn;
  ZR_XLSXWRITER_FUNCTIONS(ZR_XLSXWRITER_SLOT)
#undef ZR_XLSXWRITER_SLOT
};

// Opens library and resolves the table from it, or the error naming the
// library and package, e.g.
// "无法加载 libxlsxwriter.so.4（请安装 Debian 软件包 libxlsxwriter4）: <cause>".
Result<XlsxWriterAPI> openXlsxWriter(const char* library, const char* package);

// The table loaded from where dynlib::locate says the library is, or why loading failed. Loaded by
// the first call (thread-safe), kept for the life of the process.
const Result<XlsxWriterAPI>& loadXlsxWriter();

// The loaded table; aborts when loading failed (a missing loadXlsxWriter()
// check is a programming error, not a user one).
const XlsxWriterAPI& xlsxWriter();

}  // namespace zururirodo::metrictemplate::detail

// Every call of the listed functions goes through the table from here on
// (not in the loader itself, which fills the table).
#ifndef ZR_XLSXWRITER_LOADER
#define workbook_new_opt (::zururirodo::metrictemplate::detail::xlsxWriter().workbook_new_opt)
#define workbook_add_format (::zururirodo::metrictemplate::detail::xlsxWriter().workbook_add_format)
#define workbook_add_worksheet \
  (::zururirodo::metrictemplate::detail::xlsxWriter().workbook_add_worksheet)
#define workbook_validate_sheet_name \
  (::zururirodo::metrictemplate::detail::xlsxWriter().workbook_validate_sheet_name)
#define workbook_close (::zururirodo::metrictemplate::detail::xlsxWriter().workbook_close)
#define lxw_workbook_free (::zururirodo::metrictemplate::detail::xlsxWriter().lxw_workbook_free)
#define lxw_strerror (::zururirodo::metrictemplate::detail::xlsxWriter().lxw_strerror)
#define format_set_align (::zururirodo::metrictemplate::detail::xlsxWriter().format_set_align)
#define format_set_bg_color (::zururirodo::metrictemplate::detail::xlsxWriter().format_set_bg_color)
#define format_set_bold (::zururirodo::metrictemplate::detail::xlsxWriter().format_set_bold)
#define format_set_font_color \
  (::zururirodo::metrictemplate::detail::xlsxWriter().format_set_font_color)
#define format_set_pattern (::zururirodo::metrictemplate::detail::xlsxWriter().format_set_pattern)
#define format_set_text_wrap \
  (::zururirodo::metrictemplate::detail::xlsxWriter().format_set_text_wrap)
#define worksheet_activate (::zururirodo::metrictemplate::detail::xlsxWriter().worksheet_activate)
#define worksheet_set_column_opt \
  (::zururirodo::metrictemplate::detail::xlsxWriter().worksheet_set_column_opt)
#define worksheet_write_blank \
  (::zururirodo::metrictemplate::detail::xlsxWriter().worksheet_write_blank)
#define worksheet_write_comment_opt \
  (::zururirodo::metrictemplate::detail::xlsxWriter().worksheet_write_comment_opt)
#define worksheet_write_rich_string \
  (::zururirodo::metrictemplate::detail::xlsxWriter().worksheet_write_rich_string)
#define worksheet_write_string \
  (::zururirodo::metrictemplate::detail::xlsxWriter().worksheet_write_string)
#define worksheet_set_row (::zururirodo::metrictemplate::detail::xlsxWriter().worksheet_set_row)
#define worksheet_freeze_panes (::zururirodo::metrictemplate::detail::xlsxWriter().worksheet_freeze_panes)
#define worksheet_autofilter (::zururirodo::metrictemplate::detail::xlsxWriter().worksheet_autofilter)
#define worksheet_set_landscape (::zururirodo::metrictemplate::detail::xlsxWriter().worksheet_set_landscape)
#define worksheet_fit_to_pages (::zururirodo::metrictemplate::detail::xlsxWriter().worksheet_fit_to_pages)
#define worksheet_repeat_rows (::zururirodo::metrictemplate::detail::xlsxWriter().worksheet_repeat_rows)
#define worksheet_data_validation_range (::zururirodo::metrictemplate::detail::xlsxWriter().worksheet_data_validation_range)
#define worksheet_hide (::zururirodo::metrictemplate::detail::xlsxWriter().worksheet_hide)
#endif  // ZR_XLSXWRITER_LOADER
