/*
 * Turns the sheets of a metric workbook into rows with a status and issue text, then into output
 * sheets and a report. Normalize checks the paths, reads the workbook, fetches attributes and ID
 * maps through the NameSource port, and hands everything to normalizeSheets, which makes no
 * platform read itself. There each sheet adds its rows to one shared list and its counts, notes
 * and diagnostics to one Report. Checks that need the whole batch come after the last sheet, and
 * files are written last, or not at all when CheckOnly is set.
 */
#include "metrictemplate/normalize.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/outfile.h"
#include "base/text.h"
#include "metrictemplate/internal/column_hints.h"
#include "metrictemplate/internal/header_map.h"
#include "metrictemplate/internal/normalize_sheets.h"
#include "metrictemplate/internal/output_sheets.h"
#include "metrictemplate/internal/paths.h"
#include "metrictemplate/internal/read_workbook.h"
#include "metrictemplate/internal/report.h"
#include "metrictemplate/internal/resolve.h"
#include "metrictemplate/internal/row_validation.h"
#include "metrictemplate/internal/row_values.h"
#include "metrictemplate/internal/words.h"
#include "metrictemplate/xlsx_writer.h"

namespace zururirodo::metrictemplate {

namespace {

// The header row of the summary sheet this tool writes. A re-normalized
// standard workbook must not read its own summary rows as metrics.
constexpr std::array<std::string_view, 7> kSummaryHeader = {
    "序号", "名称", "指标类型", "所在模板", "关键来源", "行状态", "问题说明"};

// The name alone is not enough: a sheet named like the summary but with other columns is still
// read as data. headerIndex must be a valid row, so callers rule out a negative one first.
bool isOwnSummarySheet(const workbookRows& sheet, int headerIndex) {
  if (sheet.Name != kSummarySheetName) return false;
  const SheetRow& cells = sheet.Rows[static_cast<std::size_t>(headerIndex)];
  // Trailing blank cells do not count towards the width, so a summary row read with 9 cells, the
  // last two blank, still matches the 7 titles.
  std::size_t used = cells.size();
  while (used > 0 && text::isBlank(cells[used - 1])) --used;
  if (used != kSummaryHeader.size()) return false;
  for (std::size_t i = 0; i < used; ++i) {
    if (text::trimSpace(cells[i]) != kSummaryHeader[i]) return false;
  }
  return true;
}

// The empty list has to be tested first, because onlyNeedsReview is also true for no issues and
// would turn a ready row into 待确认.
std::string_view rowStatus(const Issues& issues) {
  if (issues.empty()) return kStatusReady;
  return onlyNeedsReview(issues) ? kStatusReview : kStatusError;
}

std::string joinNotes(const Notes& notes) {
  std::string out;
  for (const std::string& note : notes) {
    if (!out.empty()) out += "；";
    out += note;
  }
  return out;
}

// The issues travel beside the row because the caller, which knows the row number, still has to
// turn each one into a diagnostic; the row itself keeps only their formatted text.
struct rowOutcome {
  RowMap Row;
  metrictemplate::Issues RowIssues;
};

// One data row through every per-row stage; nothing for a row that is not
// taken (blank, or a repeated header).
std::optional<rowOutcome> normalizeWorkbookRow(std::string_view sheetName, const SheetRow& cells,
                                               const HeaderMap& header,
                                               const GlobalValues& globals, Report& report,
                                               const NormalizeOptions& options) {
  std::optional<RowMap> mapped = mapWorkbookRow(sheetName, cells, header, globals, options);
  if (!mapped) return std::nullopt;
  rowOutcome out{std::move(*mapped), {}};
  Notes notes;
  // The order of the stages matters: IDs are looked up with the canonical values, defaults go only
  // into what is still blank, and validation sees the row after every fill. All stages append to
  // the same issue list.
  normalizeRowValues(out.Row, notes, out.RowIssues);
  applyResolvedIDs(out.Row, options.Projects, options.Directories, options.Datasets, notes,
                   out.RowIssues, report.AutoFilledCellCount);
  fillOwnerDefault(out.Row, notes, out.RowIssues, report.AutoFilledCellCount);
  fillBizAttrDefaults(out.Row, options.BizAttrs, notes, out.RowIssues, report.AutoFilledCellCount);
  validateRow(out.Row, options.BizAttrs, out.RowIssues);
  // The three result columns are set after validateRow so that they cover the notes and issues of
  // every stage; a later stage that adds an issue would have to set them again.
  out.Row.set(kAutoFillNotesColumn, joinNotes(notes));
  out.Row.set(kRowStatusColumn, std::string(rowStatus(out.RowIssues)));
  out.Row.set(kIssueTextColumn, formatIssues(out.RowIssues));
  out.Row.shrink();
  return out;
}

using Step = NormalizeProgress::Step;

// Rows are told every so many, so a display costs nothing per row.
constexpr std::size_t kProgressEvery = 512;

// Counts rows over all sheets of a run. It holds a reference to the options, which must outlive
// it, and total must be complete before the first advance, or done == total would be reached
// early.
struct rowProgress {
  const NormalizeOptions& options;
  std::size_t total = 0;
  std::size_t done = 0;

  void advance(std::size_t n) {
    const std::size_t before = done;
    done += n;
    // Reports when a multiple of 512 is crossed, not just hit: going from 500 to 520 changes done
    // / 512 from 0 to 1 and reports once. The second test makes sure the last row is told even
    // when the total is no multiple.
    if (options.OnProgress && (done / kProgressEvery != before / kProgressEvery || done == total)) {
      options.OnProgress({.Stage = Step::Normalizing, .Done = done, .Total = total});
    }
  }
};

// Every path advances progress by exactly the sheet's row count, which is what lets done reach
// total. With 10 rows and the header at index 2, that is 3 for the rows up to the header and 1 for
// each of the 7 below.
void normalizeWorkbook(const workbookRows& sheet, Report& report, std::vector<RowMap>& rows,
                       const NormalizeOptions& options, rowProgress& progress) {
  if (sheet.Rows.empty()) return;
  HeaderDetection header = detectHeader(sheet.Rows, options.BizAttrs);
  if (header.Index < 0 || isOwnSummarySheet(sheet, header.Index)) {
    progress.advance(sheet.Rows.size());
    return;
  }
  progress.advance(static_cast<std::size_t>(header.Index) + 1);
  // Only the first sheet taken names the report. normalizeSheets later reads an empty SheetName as
  // "no sheet was taken".
  if (report.SheetName.empty()) {
    report.SheetName = sheet.Name;
    report.HeaderRow = header.Index + 1;
  }
  const auto headerIndex = static_cast<std::size_t>(header.Index);
  // Only the rows above the header are searched; with the header at index 0 the span is empty.
  GlobalValues globals =
      detectGlobalValues(std::span<const SheetRow>(sheet.Rows.data(), headerIndex));
  if (options.MissingColumnDiagnostics) {
    appendMissingColumnDiagnostics(report, sheet.Name, header.Index + 1, header.Map);
  }
  recordMappedColumns(report, sheet.Rows[headerIndex], header.Map);

  for (std::size_t r = headerIndex + 1; r < sheet.Rows.size(); ++r) {
    auto outcome =
        normalizeWorkbookRow(sheet.Name, sheet.Rows[r], header.Map, globals, report, options);
    // Counted before the skip below, since blank and repeated header rows are part of the total
    // too.
    progress.advance(1);
    if (!outcome) continue;
    ++report.RowCount;
    // Reported rows are 1-based: index 4 of sheet.Rows becomes row 5.
    const int rowNumber = static_cast<int>(r) + 1;
    for (const validationIssue& issue : outcome->RowIssues) {
      report.Diagnostics.push_back(issueDiagnostic(sheet.Name, rowNumber, issue.Code,
                                                   issue.Column, issue.Severity, issue.Message));
    }
    rows.push_back(std::move(outcome->Row));
  }
}

// Counts from the status text in the rows rather than from the issue lists, because the batch
// check changes 行状态 after those lists are gone. Any status other than the first two counts as an
// error, so the three counts add up to the number of rows.
void recountRowStatuses(Report& report, std::span<const RowMap> rows) {
  report.ReadyRowCount = report.NeedsReviewCount = report.ErrorRowCount = 0;
  for (const RowMap& row : rows) {
    std::string_view status = row.get(kRowStatusColumn);
    if (status == kStatusReady) {
      ++report.ReadyRowCount;
    } else if (status == kStatusReview) {
      ++report.NeedsReviewCount;
    } else {
      ++report.ErrorRowCount;
    }
  }
}

// A sheet that is not in the report reads as 0 rows, the same as an empty one. Meaningful only
// once report.Sheets is filled.
int sheetOutputRowCount(const Report& report, std::string_view name) {
  for (const SheetReport& sheet : report.Sheets) {
    if (sheet.Name == name) return sheet.OutputRowCount;
  }
  return 0;
}

// Ties one derived sheet to the words that hint at its kind of metric. The order of Signals
// matters for the text: the warning quotes the first six at most.
struct derivedSemanticRule {
  std::string_view Sheet;
  std::string_view Label;
  std::vector<std::string_view> Signals;
};

const std::vector<derivedSemanticRule>& derivedSemanticRules() {
  static const std::vector<derivedSemanticRule> rules = {
      {"同比环比衍生模板", "同比环比",
       {"同比", "环比", "同环比", "日环比", "周同比", "月同比", "季同比", "年同比"}},
      {"最近N衍生模板", "最近N/时间窗口",
       {"最近", "最近N", "近7", "近30", "近一周", "近一个月", "近3月", "近N", "昨日", "昨天",
        "上周", "本周", "上月", "本月", "上季度", "本季度", "去年", "今年"}},
      {"累计衍生模板", "累计",
       {"累计", "历史累计", "日累计", "周累计", "月累计", "季度累计", "年累计", "至今累计"}},
      {"期末值衍生模板", "期末值", {"期末", "期末值", "末次有值", "自然最后一天"}},
      {"业务限定衍生模板", "业务限定", {"业务限定", "筛选限定", "限定", "仅统计", "只统计", "过滤"}},
  };
  return rules;
}

// Most words match anywhere in the column's key: "同比 (%)" has the key "同比%" and counts. 统计口径 is
// the one word that must be the whole key, so "统计口径说明" does not count.
bool hasDroppedSemanticColumns(const std::vector<std::string>& dropped) {
  static constexpr std::array<std::string_view, 9> equal = {
      "同比", "环比", "公式", "分子", "分母", "同环比", "表达式", "统计口径", "计算公式"};
  static constexpr std::array<std::string_view, 6> contained = {"表达式", "公式", "同比",
                                                                "环比",   "分子", "分母"};
  for (const std::string& column : dropped) {
    std::string key = normalizeKey(column);
    if (std::find(equal.begin(), equal.end(), key) != equal.end()) return true;
    for (std::string_view word : contained) {
      if (key.find(word) != std::string::npos) return true;
    }
  }
  return false;
}

// Both sides go through normalizeKey, so case and blanks do not matter: "最近 N 天" becomes "最近n天"
// and contains "最近n", the key of the signal "最近N".
bool hasDerivedSemanticSignal(std::string_view text, const std::vector<std::string_view>& signals) {
  std::string key = normalizeKey(text);
  return std::any_of(signals.begin(), signals.end(), [&](std::string_view signal) {
    return key.find(normalizeKey(signal)) != std::string::npos;
  });
}

std::vector<std::string> rowsWithDerivedSemanticSignals(std::span<const RowMap> rows,
                                                        const std::vector<std::string_view>& signals) {
  std::vector<std::string> names;
  for (const RowMap& row : rows) {
    std::string joined = fmt::format("{} {} {} {}", row.get("名称"), row.get("业务口径"),
                                     row.get("计算公式"), row.get("衍生类型"));
    if (!hasDerivedSemanticSignal(joined, signals)) continue;
    std::string name = text::trim(row.get("名称"));
    // A row without a name still counts as a finding, so it gets a placeholder instead of being
    // left out.
    names.push_back(name.empty() ? "未命名指标" : name);
    // Five examples are enough for the note, so the scan stops there.
    if (names.size() == 5) break;
  }
  return names;
}

std::string joinViews(std::span<const std::string_view> parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Adds two independent kinds of note: one when telling columns were dropped while the composite
// and derived sheets are all empty, and one per empty derived sheet whose words occur in the rows.
// Needs DroppedColumns and Sheets filled, and must run before the report is written for the notes
// to be in it.
void appendSemanticMappingWarning(Report& report, std::span<const RowMap> rows) {
  bool derivedNonEmpty = std::any_of(
      kDerivedSheetNames.begin(), kDerivedSheetNames.end(),
      [&](std::string_view sheet) { return sheetOutputRowCount(report, sheet) > 0; });
  if (hasDroppedSemanticColumns(report.DroppedColumns) &&
      sheetOutputRowCount(report, kCompositeSheetName) == 0 && !derivedNonEmpty) {
    report.Notes.push_back(
        "检测到原始表包含疑似业务语义列（如表达式/公式/同比/环比/分子/分母），但复合指标和衍生指标 "
        "sheet 均为空。请先由 agent 理解原始 Excel 语义并生成 ai_mapped.xlsx，再执行 template "
        "normalize；不要直接交付全原子模板。");
  }
  for (const derivedSemanticRule& rule : derivedSemanticRules()) {
    if (sheetOutputRowCount(report, rule.Sheet) > 0) continue;
    std::vector<std::string> names = rowsWithDerivedSemanticSignals(rows, rule.Signals);
    if (names.empty()) continue;
    std::string where = derivedNonEmpty ? fmt::format("{} 为空", rule.Sheet)
                                        : std::string("所有衍生指标 sheet 均为空");
    std::string examples;
    for (const std::string& name : names) {
      if (!examples.empty()) examples += "、";
      examples += name;
    }
    // The quoted signals are capped with min because span::first must not be asked for more than
    // there is: the 期末值 rule has only 4.
    report.Notes.push_back(fmt::format(
        "检测到指标名称/业务口径中存在疑似{}衍生语义（如{}），但{}。请回到语义映射阶段检查是否漏建{}衍生指标；"
        "不要直接交付缺少该类衍生指标的模板。示例指标：{}",
        rule.Label,
        joinViews(std::span(rule.Signals).first(std::min<std::size_t>(6, rule.Signals.size())), "、"),
        where, rule.Label, examples));
  }
}

// The closest row to a header when no sheet has one: the most cells that
// are column names (the upper row, then the earlier sheet, on a tie), among
// the first rows of each sheet, where headers stand.
Error withHeaderNotFound(const Error& e, const std::vector<workbookRows>& sheets,
                         const std::vector<BizAttrConfig>& attrs) {
  // With a header in some sheet the failure has another cause, so the error goes back unchanged.
  for (const workbookRows& sheet : sheets) {
    if (!sheet.Rows.empty() && detectHeader(sheet.Rows, attrs).Index >= 0) return e;
  }
  constexpr std::size_t kRowsLooked = 50;
  constexpr std::size_t kCellsTold = 6;
  const headerRecognizer recognise(attrs);
  auto payload = std::make_shared<HeaderNotFound>();
  // Starting below 0 lets the first non-blank row win even when none of its cells is a known
  // column name.
  int best = -1;
  for (const workbookRows& sheet : sheets) {
    for (std::size_t r = 0; r < sheet.Rows.size() && r < kRowsLooked; ++r) {
      const SheetRow& cells = sheet.Rows[r];
      if (rowIsEmpty(cells)) continue;
      int known = 0;
      std::vector<std::string> unknown;
      for (std::string_view cell : cells) {
        const std::string trimmed = text::trim(cell);
        if (trimmed.empty()) continue;
        if (!recognise(trimmed).empty()) {
          ++known;
        } else if (unknown.size() < kCellsTold) {
          unknown.push_back(trimmed);
        }
      }
      // Only a strictly better row replaces the best one, which is how the upper row and the
      // earlier sheet win a tie.
      if (known <= best) continue;
      best = known;
      payload->Sheet = sheet.Name;
      payload->Row = static_cast<int>(r) + 1;
      payload->UnknownCells = std::move(unknown);
    }
  }
  return Error::wrap(e.message(), e, std::move(payload));
}

// The workbook and its report belong together: both are checked before
// either is written and put in place only once both are complete, the
// report last. The report is the run's record and names the workbook, so
// whoever finds a new report finds its workbook already there, and a run
// that fails or is interrupted leaves the previous pair as it was.
Status writeOutputs(const NormalizeOptions& options, const std::vector<outputSheet>& sheets,
                    const Report& report) {
  const bool withReport = !options.ReportPath.empty();
  if (auto s = sys::checkOutputPath(options.OutputPath); !s) return s;
  if (withReport) {
    if (auto s = sys::checkOutputPath(options.ReportPath); !s) return s;
  }
  sys::OutputFiles files;
  if (auto s = writeXLSX(files, options.OutputPath, sheets); !s) return s;
  if (withReport) {
    if (auto s = writeReport(files, options.ReportPath, report); !s) return s;
  }
  return files.commit();
}

}  // namespace

Result<Report> normalizeSheets(const NormalizeOptions& options,
                               const std::vector<workbookRows>& workbook) {
  if (text::isBlank(options.InputPath)) return fail("input 不能为空");
  if (!options.CheckOnly && text::isBlank(options.OutputPath)) return fail("out 不能为空");

  Report report;
  report.InputPath = text::trim(options.InputPath);
  report.OutputPath = options.OutputPath;
  report.ReportPath = options.ReportPath;
  if (!options.BizAttrs.empty()) report.RemoteLookups["metricAttrConfig"] = 1;
  // Added to, not assigned, so a kind already counted above keeps its count.
  for (const auto& [kind, count] : options.RemoteLookups) report.RemoteLookups[kind] += count;
  std::vector<std::string> required = requiredBizAttrNames(options.BizAttrs);
  if (!required.empty()) report.RequiredBizAttrs = std::move(required);

  std::vector<RowMap> rows;
  rowProgress progress{options};
  // The total is summed up in a loop of its own because progress compares against it from the
  // first sheet on.
  for (const workbookRows& sheet : workbook) progress.total += sheet.Rows.size();
  for (const workbookRows& sheet : workbook) {
    normalizeWorkbook(sheet, report, rows, options, progress);
  }
  // Two failures share this message: no sheet was taken, where the closest row to a header is
  // attached if no header exists at all, and a header with no usable row below it.
  if (report.RowCount == 0) {
    Error e("未识别到可处理的数据行");
    if (report.SheetName.empty()) return fail(withHeaderNotFound(e, workbook, options.BizAttrs));
    return fail(e);
  }

  // Has to wait for all sheets, since a composite may refer to a derived metric read later. It can
  // turn a row's status into 错误, so the recount must follow it.
  validateCompositeBatchDependencies(rows);
  recountRowStatuses(report, rows);

  // Sorted first because std::unique removes only neighbouring repeats; the count and the hints
  // are then taken from the list without repeats.
  std::sort(report.DroppedColumns.begin(), report.DroppedColumns.end());
  report.DroppedColumns.erase(std::unique(report.DroppedColumns.begin(), report.DroppedColumns.end()),
                              report.DroppedColumns.end());
  report.DroppedColumnCount = static_cast<int>(report.DroppedColumns.size());
  report.DroppedColumnHints = droppedColumnHints(report.DroppedColumns);

  std::vector<outputSheet> sheets = buildOutputSheets(options.BizAttrs, rows, false, false);
  appendDroppedColumnBlock(sheets.front(), report.DroppedColumnHints);
  for (const outputSheet& sheet : sheets) {
    if (!sheet.ExcludeStats) report.OutputRowCount += sheetRowCount(sheet);
  }
  report.Sheets = sheetReports(sheets);
  appendSemanticMappingWarning(report, rows);

  if (!options.CheckOnly) {
    if (options.OnProgress) options.OnProgress({.Stage = Step::Writing});
    if (auto written = writeOutputs(options, sheets, report); !written) {
      return std::unexpected(written.error());
    }
  }
  return report;
}

Result<Report> Normalize(const NormalizeRequest& request, NameSource& names) {
  const std::string input = text::trim(request.InputPath);
  if (input.empty()) return fail("input 不能为空");
  // Local checks first: a refused path costs no platform read.
  auto paths = outputPaths(request.CheckOnly, request.OutputPath, request.ReportPath, input);
  if (!paths) return std::unexpected(paths.error());

  // The maps start absent, not empty: absent means ID resolution was skipped. Missing columns are
  // diagnosed only in check runs.
  NormalizeOptions options{
      .InputPath = input,
      .OutputPath = std::move(paths->OutputPath),
      .ReportPath = std::move(paths->ReportPath),
      .ProjectID = request.ProjectID,
      .ParentDirID = request.ParentDirID,
      .DatasetID = request.DatasetID,
      .BizAttrs = {},
      .Projects = std::nullopt,
      .Directories = std::nullopt,
      .Datasets = std::nullopt,
      .RemoteLookups = {},
      .CheckOnly = request.CheckOnly,
      .MissingColumnDiagnostics = request.CheckOnly,
      .OnProgress = request.OnProgress,
  };
  auto tell = [&](Step step) {
    if (request.OnProgress) request.OnProgress({.Stage = step});
  };
  // Read once: the names looked up and the rows normalized come from the
  // same content, and a pipe or FIFO works as input. Read before the
  // attribute configuration, so the dataset searches can go with it; a
  // failed configuration read is still the failure reported.
  tell(Step::Reading);
  auto book = readWorkbook(input);
  tell(Step::Idle);
  if (!request.SkipBizAttrs) {
    if (book && !request.SkipIDResolve) {
      // Announces the reads that can already be foreseen; the names are scanned again below, once
      // the attribute columns are known.
      names.Prefetch(firstWaveBeforeAttrs(book->Sheets, request.ProjectID, request.ParentDirID,
                                          request.DatasetID));
    }
    auto attrs = names.BizAttrs();
    if (!attrs) return std::unexpected(attrs.error());
    options.BizAttrs = std::move(*attrs);
  }
  if (!book) return std::unexpected(book.error());

  // When skipped, the maps stay absent and lookupResolver finds nothing, so the ID columns keep
  // what the row stages gave them.
  if (!request.SkipIDResolve) {
    auto refs = scanReferencesInSheets(book->Sheets, options.BizAttrs);
    if (!refs) return fail(withHeaderNotFound(refs.error(), book->Sheets, options.BizAttrs));
    auto maps = buildResolvers(names, *refs, request.ProjectID, request.ParentDirID,
                               request.DatasetID);
    if (!maps) return std::unexpected(maps.error());
    options.Projects = std::move(maps->Projects);
    options.Directories = std::move(maps->Directories);
    options.Datasets = std::move(maps->Datasets);
    options.RemoteLookups = std::move(maps->RemoteLookups);
  }
  auto report = normalizeSheets(options, book->Sheets);
  // Told on failure as well, so a display does not stay on the last step.
  tell(Step::Idle);
  return report;
}

}  // namespace zururirodo::metrictemplate
