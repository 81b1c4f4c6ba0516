// Writes the nine-sheet standard workbook of a large normalization through
// writeXLSX and, for comparison, the same cells through a bare libxlsxwriter
// loop without any styling. Each variant runs in its own child process so its
// peak memory (ru_maxrss) is its own.
//
//   template_write_bench [--rows N] [--reps R] [--dir FOLDER]
//
// Each variant runs R times (default 3), interleaved; the best wall and CPU
// times are reported (CPU time is the steadier figure on a busy machine).
// N data rows (default 50000) are spread over the eight template sheets, 30
// columns each; the summary sheet lists every row, as the normalizer does.
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "metrictemplate/xlsx_writer.h"

namespace mt = zururirodo::metrictemplate;

namespace {

// Data row i goes to entry i % 8, which is sheet i % 8 + 1 of the workbook because the summary
// comes first.
const char* const kTemplateSheets[] = {"原子指标模板", "复合指标模板", "同比环比衍生模板", "最近N衍生模板",
                                       "累计衍生模板", "期末值衍生模板", "业务限定衍生模板", "组合衍生模板"};

// The labels must stay in the order in which buildSheets pushes the cells, and five of them are
// looked up by text as required columns.
std::vector<std::string> header30() {
  return {"指标类型", "名称", "英文名称", "业务口径", "指标主题ID", "指标主题名称", "指标目录ID",
          "保存至", "数据集ID", "数据集", "来源字段", "聚合方式", "字段表达式", "筛选", "适用维度",
          "时间维度", "数据格式", "责任人", "保存方式", "业务属性:等级", "业务属性:负责部门",
          "业务属性:口径说明", "业务属性:更新频率", "业务属性:数据来源", "业务属性:安全级别",
          "业务属性:标签", "业务属性:备注", "自动填充说明", "行状态", "问题说明"};
}

// Builds the same input for every variant, with no randomness, so that the children differ only in
// how they write it. The summary must be sheet 0, since the row loop addresses both it and the
// templates by index.
std::vector<mt::outputSheet> buildSheets(int rows) {
  const auto header = header30();
  std::vector<mt::outputSheet> sheets;
  mt::outputSheet summary{"汇总", {}, {}, 2, true};
  summary.Rows.push_back({"指标总数", std::to_string(rows), "原子指标数", "0", "复合指标数", "0",
                          "衍生指标数", "0"});
  // The empty row puts the summary's column header at index 2, the number given in its initializer
  // above; the template sheets have theirs at 0.
  summary.Rows.push_back({});
  summary.Rows.push_back({"序号", "名称", "指标类型", "所在模板", "关键来源", "行状态", "问题说明"});
  sheets.push_back(std::move(summary));
  for (const char* name : kTemplateSheets) {
    mt::outputSheet s{name, {header}, {}, 0, false};
    for (const char* req : {"指标类型", "名称", "业务口径", "适用维度", "责任人"}) s.Required[req] = true;
    sheets.push_back(std::move(s));
  }
  for (int i = 0; i < rows; ++i) {
    // The reference stays valid because no sheet is added inside this loop. Row 10, for example,
    // goes to sheets[3] and has kind 0, a problem row.
    auto& sheet = sheets[1 + static_cast<std::size_t>(i % 8)];
    const int kind = i % 10;  // three rows in ten carry problems
    // Kinds 0, 3 and 6 carry text. Since i % 8 and i % 10 share their parity, templates at even
    // positions get kinds 0 and 6, those at odd positions only kind 3.
    std::string issues = kind == 0   ? "名称重复；业务口径超长"
                         : kind == 3 ? "存在未解析引用: sales"
                         : kind == 6 ? "指标主题不存在；业务属性:等级 必填"
                                     : "";
    std::vector<std::string> row;
    // The 30 cells are 19 fixed columns, 8 business attributes, and the fill note, status and
    // issues.
    row.reserve(30);
    row.push_back("原子指标");
    row.push_back(fmt::format("示例销售额_{}", i));
    row.push_back(fmt::format("example_sales_{}", i));
    row.push_back(fmt::format("统计示例订单的销售金额，按门店与日期汇总，第 {} 行", i));
    row.push_back(fmt::format("project_{}", i % 97));
    row.push_back("零售主题");
    row.push_back(fmt::format("dir_{}", i % 31));
    row.push_back("零售主题/销售");
    row.push_back(fmt::format("ds_{}", i % 13));
    row.push_back("订单明细");
    row.push_back("销售金额");
    row.push_back("SUM");
    row.push_back("");
    row.push_back(i % 4 == 0 ? R"({"type":"condition","not":false,"value":{"fdId":"fd_region","filterType":"IN","filterValue":["华东"]}})"
                             : "");
    row.push_back("日期,门店,区域");
    row.push_back("日期");
    row.push_back("数值");
    row.push_back("当前登录用户");
    row.push_back("草稿");
    // The values cycle through 17 texts: row 10 gets 10 to 16 and then 0.
    for (int a = 0; a < 8; ++a) row.push_back(fmt::format("属性值{}", (i + a) % 17));
    row.push_back(kind == 3 ? "" : "已按名称解析指标主题ID、指标目录ID");
    row.push_back(issues.empty() ? "可创建" : "错误");
    row.push_back(issues);
    // This has to come before the move below, as it still reads the name, type and status
    // (row[28]) from the row.
    sheets[0].Rows.push_back({std::to_string(i + 1), row[1], row[0], sheet.Name, "数据集: 订单明细；字段: 销售金额；聚合: SUM",
                              row[28], issues});
    sheet.Rows.push_back(std::move(row));
  }
  return sheets;
}

// The same cells, plain text, no formats, no widths, comments or hiding.
int bareLoop(const std::string& path, const std::vector<mt::outputSheet>& sheets, bool constantMemory) {
  lxw_workbook_options opts{};
  // In constant-memory mode the library flushes a row once a later one begins, so cells must
  // arrive in row order, as the loops below deliver them.
  opts.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &opts);
  for (const auto& s : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, s.Name.c_str());
    for (std::size_t r = 0; r < s.Rows.size(); ++r) {
      for (std::size_t c = 0; c < s.Rows[r].size(); ++c) {
        // With no format, the library writes nothing for an empty string, so blank cells add no
        // content to the file.
        worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                               s.Rows[r][c].c_str(), nullptr);
      }
    }
  }
  // Closing assembles and saves the file, so it belongs to the measured work, and its result alone
  // decides the return code.
  return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}

// Sums user and system time of the calling process. 1.25 s of user and 0.5 s of system time give
// 1.75.
double cpuSeconds() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The defaults describe a failed run, which is what runChild returns when it cannot create the
// pipe.
struct Outcome {
  double seconds = 0;
  double cpu = 0;
  long maxrssKiB = 0;
  long fileBytes = 0;
  bool ok = false;
};

// Runs one variant in a child; the child reports its write time through a pipe.
template <class F>
Outcome runChild(int rows, const std::string& path, F variant) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The rows are built before the clocks start, so they cost no reported time but do count
    // towards the child's peak memory. The data-only variant shows that share.
    auto sheets = buildSheets(rows);
    const double cpu0 = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const int rc = variant(path, sheets);
    const double times[2] = {
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
        cpuSeconds() - cpu0};
    (void)!::write(fds[1], times, sizeof times);
    ::_exit(rc);
  }
  ::close(fds[1]);
  Outcome o;
  // Both values stay zero if the child ends before reporting: the parent has closed its write end,
  // so the read meets end of file instead of waiting forever.
  double times[2] = {0, 0};
  (void)!::read(fds[0], times, sizeof times);
  o.seconds = times[0];
  o.cpu = times[1];
  ::close(fds[0]);
  int status = 0;
  // wait4 returns the usage of this one child, which keeps the variants' memory peaks apart.
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  o.maxrssKiB = ru.ru_maxrss;
  o.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::error_code ec;
  // The data-only variant leaves no file; the error code turns that into size 0 instead of an
  // exception. Removing the file afterwards lets all variants share one path.
  const auto size = std::filesystem::file_size(path, ec);
  o.fileBytes = ec ? 0 : static_cast<long>(size);
  std::filesystem::remove(path, ec);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 50000;
  int reps = 3;
  std::string dir = std::filesystem::temp_directory_path().string();
  // Options are read as name and value pairs. A last name without a value is ignored, and an
  // unknown name is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
    // At least one repetition is needed to fill the outcomes; a value that is not a number reads
    // as 0 and becomes 1.
    if (std::strcmp(argv[i], "--reps") == 0) reps = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  const std::string path = dir + "/template_write_bench.xlsx";

  // Keeps the lowest times but the highest memory, and one failed run marks the variant as failed.
  // The figures may come from different runs: 1.9 s at 310 MiB and 2.1 s at 300 MiB give 1.9 s and
  // 310 MiB. The first run is copied whole, because the zero defaults would win every minimum.
  auto best = [](Outcome& acc, const Outcome& o, bool first) {
    if (first) {
      acc = o;
      return;
    }
    acc.seconds = std::min(acc.seconds, o.seconds);
    acc.cpu = std::min(acc.cpu, o.cpu);
    acc.maxrssKiB = std::max(acc.maxrssKiB, o.maxrssKiB);
    acc.ok = acc.ok && o.ok;
  };
  Outcome data, writer, bare, bareCM;
  for (int rep = 0; rep < reps; ++rep) {
    const bool first = rep == 0;
    best(data, runChild(rows, path, [](const std::string&, const auto&) { return 0; }), first);
    best(writer, runChild(rows, path, [](const std::string& p, const auto& sheets) {
           auto st = mt::writeXLSX(p, sheets);
           // The message is printed in the child because only the exit code and the two times
           // travel back to the parent.
           if (!st) std::fprintf(stderr, "writeXLSX: %s\n", st.error().message().c_str());
           return st ? 0 : 1;
         }), first);
    best(bare, runChild(rows, path, [](const std::string& p, const auto& sheets) {
           return bareLoop(p, sheets, false);
         }), first);
    best(bareCM, runChild(rows, path, [](const std::string& p, const auto& sheets) {
           return bareLoop(p, sheets, true);
         }), first);
  }

  fmt::print("{} data rows x 30 columns over 8 template sheets + summary ({} rows x 7), best of {}\n",
             rows, rows, reps);
  fmt::print("{:<32} {:>8} {:>8} {:>11} {:>9}\n", "variant", "wall s", "cpu s", "maxrss MiB", "file MiB");
  auto line = [](const char* name, const Outcome& o) {
    fmt::print("{:<32} {:>8.3f} {:>8.3f} {:>11.1f} {:>9.1f}{}\n", name, o.seconds, o.cpu,
               static_cast<double>(o.maxrssKiB) / 1024.0, static_cast<double>(o.fileBytes) / 1048576.0,
               o.ok ? "" : "  FAILED");
  };
  line("data only (building the rows)", data);
  line("writeXLSX", writer);
  line("bare loop, default mode", bare);
  line("bare loop, constant_memory", bareCM);
  // Values above 1 mean writeXLSX is slower: 3 s against 2 s prints 1.50x. Building the rows is in
  // neither figure.
  fmt::print("writeXLSX / bare default:         wall {:.2f}x  cpu {:.2f}x\n", writer.seconds / bare.seconds,
             writer.cpu / bare.cpu);
  fmt::print("writeXLSX / bare constant_memory: wall {:.2f}x  cpu {:.2f}x\n", writer.seconds / bareCM.seconds,
             writer.cpu / bareCM.cpu);
  // The exit code reflects only whether the three writing variants succeeded; the ratios do not
  // affect it.
  return writer.ok && bare.ok && bareCM.ok ? 0 : 1;
}
