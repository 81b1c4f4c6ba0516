// Reads a large customer workbook with sheetread::Read and, as the floor no
// reader can beat, inflates the same parts with `unzip -p` into /dev/null.
// The workbook (one sheet, a header and N rows x 30 columns of mostly
// distinct texts, so 1.5 million shared strings by default) is written with
// our own writeXLSX first. Every measured step runs in its own child process
// so its peak memory (ru_maxrss) is its own.
//
//   sheetread_bench [--rows N] [--reps R] [--dir FOLDER] [--keep]
//
// Each step runs R times (default 3), interleaved; the best wall and CPU
// times are reported. Targets: reading within 3x the unzip floor, peak RSS
// within 200 MiB.
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

int writeWorkbook(const std::string& path, int rows) {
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
  auto st = mt::writeXLSX(path, {sheet});
  if (!st) {
    std::fprintf(stderr, "writeXLSX: %s\n", st.error().message().c_str());
    return 1;
  }
  return 0;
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
  const std::string path = dir + "/sheetread_bench.xlsx";

  const Outcome written = runChild([&] { return writeWorkbook(path, rows); });
  if (!written.ok) return 1;
  const std::string sheetPart = "xl/worksheets/sheet1.xml";
  const std::string sstPart = "xl/sharedStrings.xml";
  const std::uint64_t wantCells = static_cast<std::uint64_t>(rows + 1) * kColumns;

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
  Outcome read, floorBoth, floorSheet, floorSST;
  for (int rep = 0; rep < reps; ++rep) {
    const bool first = rep == 0;
    best(read, runChild([&] {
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
             std::fprintf(stderr, "Read: %llu cells, want %llu\n",
                          static_cast<unsigned long long>(cells),
                          static_cast<unsigned long long>(wantCells));
             return 1;
           }
           return 0;
         }),
         first);
    best(floorBoth,
         shell("unzip -p " + quoted(path) + " " + sheetPart + " " + sstPart + " > /dev/null"), first);
    best(floorSheet, shell("unzip -p " + quoted(path) + " " + sheetPart + " > /dev/null"), first);
    best(floorSST, shell("unzip -p " + quoted(path) + " " + sstPart + " > /dev/null"), first);
  }

  std::error_code ec;
  const auto fileBytes = std::filesystem::file_size(path, ec);
  fmt::print("{} rows x {} columns ({} cells), file {:.1f} MiB, written in {:.1f} s; best of {}\n", rows,
             kColumns, wantCells, static_cast<double>(ec ? 0 : fileBytes) / 1048576.0, written.seconds,
             reps);
  fmt::print("{:<44} {:>8} {:>8} {:>11}\n", "step", "wall s", "cpu s", "maxrss MiB");
  auto line = [](const std::string& name, const Outcome& o) {
    fmt::print("{:<44} {:>8.3f} {:>8.3f} {:>11.1f}{}\n", name, o.seconds, o.cpu,
               static_cast<double>(o.maxrssKiB) / 1024.0, o.ok ? "" : "  FAILED");
  };
  line("sheetread::Read", read);
  line("unzip -p sheet1.xml sharedStrings.xml", floorBoth);
  line("unzip -p sheet1.xml", floorSheet);
  line("unzip -p sharedStrings.xml", floorSST);
  const double wallRatio = read.seconds / floorBoth.seconds;
  const double cpuRatio = read.cpu / floorBoth.cpu;
  const double rssMiB = static_cast<double>(read.maxrssKiB) / 1024.0;
  fmt::print("Read / unzip floor: wall {:.2f}x  cpu {:.2f}x  (target <= 3x wall: {})\n", wallRatio,
             cpuRatio, wallRatio <= 3.0 ? "met" : "MISSED");
  fmt::print("Read peak RSS: {:.1f} MiB (target <= 200 MiB: {})\n", rssMiB, rssMiB <= 200 ? "met" : "MISSED");
  if (!keep) std::filesystem::remove(path, ec);
  return read.ok && floorBoth.ok ? 0 : 1;
}
