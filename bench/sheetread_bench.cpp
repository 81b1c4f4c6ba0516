// Reads a large customer workbook with sheetread::Read and, as the floor no
// reader can beat, inflates the same parts with `unzip -p` into /dev/null.
// The workbook is one sheet: a header and N rows x 30 columns of mostly
// distinct texts (1.5 million cells by default), written twice: by our own
// writeXLSX (texts inline in the sheet) and the way Excel saves (every text
// in the shared-strings part, via libxlsxwriter's default mode). Every
// measured step runs in its own child process so its peak memory
// (ru_maxrss) is its own.
//
//   sheetread_bench [--rows N] [--reps R] [--dir FOLDER] [--keep]
//
// Each step runs R times (default 3), interleaved; the best wall and CPU
// times are reported (CPU time is the steadier figure on a busy machine).
// Targets: reading within 3x the unzip floor, peak RSS within 200 MiB.
// Then, when LibreOffice is at hand, the shared-strings workbook saved as a
// legacy .xls and read next to the .xlsx: the .xls no slower.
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
#include "sheetread/sheetread.h"

namespace mt = zururirodo::metrictemplate;

namespace {

constexpr int kColumns = 30;

mt::outputSheet buildSheet(int rows) {
  mt::outputSheet sheet;
  sheet.Name = "指标";
  std::vector<std::string> header;
  for (int c = 0; c < kColumns; ++c) header.push_back(fmt::format("列{}", c + 1));
  sheet.Rows.push_back(std::move(header));
  for (int r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    row.reserve(kColumns);
    for (int c = 0; c < kColumns; ++c) {
      // Mostly distinct: a few columns repeat (types, owners), as customer
      // lists do; the rest are unique texts of realistic length.
      if (c == 1) {
        row.push_back(r % 3 == 0 ? "原子指标" : "衍生指标");
      } else if (c == 5) {
        row.push_back(fmt::format("责任人{}", r % 50));
      } else {
        row.push_back(fmt::format("客户指标{}_{}_说明文字", r, c));
      }
    }
    sheet.Rows.push_back(std::move(row));
  }
  return sheet;
}

int writeOurs(const std::string& path, int rows) {
  auto st = mt::writeXLSX(path, {buildSheet(rows)});
  if (!st) {
    std::fprintf(stderr, "writeXLSX: %s\n", st.error().message().c_str());
    return 1;
  }
  return 0;
}

// The same cells the way Excel stores them: every text in the shared-strings
// part, the sheet holding indexes (libxlsxwriter's default mode).
int writeShared(const std::string& path, int rows) {
  const mt::outputSheet sheet = buildSheet(rows);
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
  for (std::size_t r = 0; r < sheet.Rows.size(); ++r) {
    for (std::size_t c = 0; c < sheet.Rows[r].size(); ++c) {
      worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                             sheet.Rows[r][c].c_str(), nullptr);
    }
  }
  return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}

double cpuOf(const struct rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Outcome {
  double seconds = 0;
  double cpu = 0;
  long maxrssKiB = 0;
  bool ok = false;
};

// Runs fn in a child; wall time from the parent, CPU and peak memory from
// the child's resource usage (its own waited-for children included).
template <class F>
Outcome runChild(F fn) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  Outcome o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.cpu = cpuOf(ru);
  o.maxrssKiB = ru.ru_maxrss;
  o.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return o;
}

Outcome shell(const std::string& cmd) {
  return runChild([&] {
    // The shell waits for unzip, so its usage lands in the shell's children.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  });
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Reads the workbook and checks it holds every cell; the child's status.
int readCounting(const std::string& path, std::uint64_t wantCells) {
  auto wb = zururirodo::sheetread::Read(path);
  if (!wb) {
    std::fprintf(stderr, "Read: %s\n", wb.error().message().c_str());
    return 1;
  }
  std::uint64_t cells = 0;
  for (const auto& s : wb->Sheets) {
    for (const auto& r : s.Rows) cells += r.size();
  }
  if (cells != wantCells) {
    std::fprintf(stderr, "Read: %llu cells, want %llu\n", static_cast<unsigned long long>(cells),
                 static_cast<unsigned long long>(wantCells));
    return 1;
  }
  return 0;
}

struct Measured {
  Outcome written, read, floor;
  std::string parts;
  double fileMiB = 0;
};

Measured measure(const std::string& path, int rows, int reps, bool keep, int (*write)(const std::string&, int)) {
  Measured m;
  m.written = runChild([&] { return write(path, rows); });
  if (!m.written.ok) return m;
  const std::string sheetPart = "xl/worksheets/sheet1.xml";
  const std::string sstPart = "xl/sharedStrings.xml";
  const std::uint64_t wantCells = static_cast<std::uint64_t>(rows + 1) * kColumns;
  // The parts the reader must inflate: the sheet, and the shared strings
  // when the writer made any.
  const bool hasSST = shell("unzip -l " + quoted(path) + " " + sstPart + " > /dev/null 2>&1").ok;
  m.parts = hasSST ? sheetPart + " " + sstPart : sheetPart;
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
  for (int rep = 0; rep < reps; ++rep) {
    const bool first = rep == 0;
    best(m.read, runChild([&] { return readCounting(path, wantCells); }), first);
    best(m.floor, shell("unzip -p " + quoted(path) + " " + m.parts + " > /dev/null"), first);
  }
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  m.fileMiB = static_cast<double>(ec ? 0 : bytes) / 1048576.0;
  if (!keep) std::filesystem::remove(path, ec);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 50000;
  int reps = 3;
  bool keep = false;
  std::string dir = std::filesystem::temp_directory_path().string();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep") == 0) keep = true;
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--reps") == 0) reps = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  struct Variant {
    const char* name;
    const char* file;
    int (*write)(const std::string&, int);
  };
  const Variant variants[] = {
      {"writeXLSX (inline strings)", "sheetread_bench_ours.xlsx", writeOurs},
      {"shared strings, as Excel saves", "sheetread_bench_sst.xlsx", writeShared},
  };
  bool ok = true;
  fmt::print("{} rows x {} columns ({} cells), best of {}\n", rows, kColumns,
             static_cast<std::uint64_t>(rows + 1) * kColumns, reps);
  for (const auto& v : variants) {
    const Measured m = measure(dir + "/" + v.file, rows, reps, keep, v.write);
    fmt::print("\n{}: file {:.1f} MiB, written in {:.1f} s\n", v.name, m.fileMiB, m.written.seconds);
    fmt::print("{:<64} {:>8} {:>8} {:>11}\n", "step", "wall s", "cpu s", "maxrss MiB");
    auto line = [](const std::string& name, const Outcome& o) {
      fmt::print("{:<64} {:>8.3f} {:>8.3f} {:>11.1f}{}\n", name, o.seconds, o.cpu,
                 static_cast<double>(o.maxrssKiB) / 1024.0, o.ok ? "" : "  FAILED");
    };
    line("sheetread::Read", m.read);
    line("unzip -p " + m.parts + " > /dev/null", m.floor);
    const double wallRatio = m.read.seconds / m.floor.seconds;
    const double cpuRatio = m.read.cpu / m.floor.cpu;
    const double rssMiB = static_cast<double>(m.read.maxrssKiB) / 1024.0;
    fmt::print("Read / unzip floor: wall {:.2f}x  cpu {:.2f}x  (target <= 3x wall: {})\n", wallRatio,
               cpuRatio, wallRatio <= 3.0 ? "met" : "MISSED");
    fmt::print("Read peak RSS: {:.1f} MiB (target <= 200 MiB: {})\n", rssMiB,
               rssMiB <= 200 ? "met" : "MISSED");
    ok = ok && m.written.ok && m.read.ok && m.floor.ok;
  }

  // Legacy .xls: the shared-strings workbook saved by LibreOffice as Excel
  // 97, read next to that same .xlsx. Skipped without soffice.
  if (!shell("command -v soffice > /dev/null 2>&1").ok) {
    fmt::print("\nlegacy .xls: skipped (no soffice on PATH)\n");
    return ok ? 0 : 1;
  }
  const std::string outDir = dir;
  const std::string xlsx = dir + "/sheetread_bench_lo.xlsx";
  const std::string xls = dir + "/sheetread_bench_lo.xls";
  const Outcome written = runChild([&] { return writeShared(xlsx, rows); });
  const Outcome converted =
      shell("soffice --headless -env:UserInstallation=file://" + dir + "/sheetread_bench_profile --convert-to " +
            quoted("xls:MS Excel 97") + " --outdir " + quoted(outDir) + " " + quoted(xlsx) + " > /dev/null 2>&1");
  if (!written.ok || !converted.ok) {
    fmt::print("\nlegacy .xls: writing or converting failed\n");
    return 1;
  }
  const std::uint64_t wantCells = static_cast<std::uint64_t>(rows + 1) * kColumns;
  Outcome readXls, readXlsx;
  for (int rep = 0; rep < reps; ++rep) {
    for (auto [path, acc] : {std::pair{&xls, &readXls}, std::pair{&xlsx, &readXlsx}}) {
      const Outcome o = runChild([&] { return readCounting(*path, wantCells); });
      if (rep == 0) {
        *acc = o;
      } else {
        acc->seconds = std::min(acc->seconds, o.seconds);
        acc->cpu = std::min(acc->cpu, o.cpu);
        acc->maxrssKiB = std::max(acc->maxrssKiB, o.maxrssKiB);
        acc->ok = acc->ok && o.ok;
      }
    }
  }
  std::error_code ec;
  const double xlsMiB = static_cast<double>(std::filesystem::file_size(xls, ec)) / 1048576.0;
  fmt::print("\nlegacy .xls (LibreOffice, BIFF8, {:.1f} MiB) next to the same workbook as .xlsx\n", xlsMiB);
  fmt::print("{:<64} {:>8} {:>8} {:>11}\n", "step", "wall s", "cpu s", "maxrss MiB");
  for (auto [name, o] : {std::pair{"sheetread::Read .xls", &readXls}, std::pair{"sheetread::Read .xlsx", &readXlsx}}) {
    fmt::print("{:<64} {:>8.3f} {:>8.3f} {:>11.1f}{}\n", name, o->seconds, o->cpu,
               static_cast<double>(o->maxrssKiB) / 1024.0, o->ok ? "" : "  FAILED");
  }
  fmt::print(".xls / .xlsx: wall {:.2f}x  cpu {:.2f}x  (target <= 1x cpu: {})\n", readXls.seconds / readXlsx.seconds,
             readXls.cpu / readXlsx.cpu, readXls.cpu <= readXlsx.cpu ? "met" : "MISSED");
  if (!keep) {
    std::filesystem::remove(xls, ec);
    std::filesystem::remove(xlsx, ec);
  }
  std::filesystem::remove_all(dir + "/sheetread_bench_profile", ec);
  return ok && readXls.ok && readXlsx.ok ? 0 : 1;
}
