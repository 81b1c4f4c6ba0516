// Helper of bench/normalize_bench.sh (which does the timing):
//
//   normalize_bench gen  PATH ROWS   a customer workbook: a note line, then a
//                                    header and ROWS x 30 columns the way Excel
//                                    saves them (texts in the shared-strings part)
//   normalize_bench bare PATH ROWS   the floor for writing: a bare
//                                    libxlsxwriter constant_memory loop putting
//                                    the same number of cells into one sheet
//
// The customer list mixes synonym headers, free-form words and a few problem
// rows, so every stage of the normalizer has work to do.
#include <fmt/format.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kColumns = 30;

const char* const kHeader[kColumns] = {
    "指标名称", "指标类型", "指标英文名", "业务口径", "指标主题ID", "指标主题名称", "指标目录ID", "保存至",
    "数据集ID", "数据集名称", "来源字段", "聚合方式", "字段表达式", "筛选条件", "适用维度", "时间维度",
    "数据格式", "责任人", "保存方式", "衍生大类", "衍生方式", "基础指标名称", "计算范围", "复合公式",
    "公式引用指标", "客户备注", "客户分类", "更新频率", "数据来源系统", "客户编号"};

std::vector<std::string> customerRow(int i) {
  const int kind = i % 20;
  std::vector<std::string> row(kColumns);
  row[0] = fmt::format("销售指标_{}", i);
  row[1] = kind == 7 ? "复合" : kind == 9 ? "衍生" : (i % 3 == 0 ? "原子" : "atomic");
  row[2] = fmt::format("sales_metric_{}", i);
  row[3] = kind == 13 ? "" : fmt::format("统计客户订单的实付金额，按门店与日期汇总，第 {} 项", i);
  row[4] = fmt::format("proj_{}", i % 97);
  row[5] = "零售主题";
  row[6] = fmt::format("dir_{}", i % 31);
  row[7] = "零售主题/销售";
  row[8] = fmt::format("ds_{}", i % 13);
  row[9] = "订单明细";
  row[10] = fmt::format("实付金额(pay_amount_{})", i % 40);
  row[11] = kind == 17 ? "随便" : (i % 2 == 0 ? "求和" : "Count Distinct");
  row[14] = "日期,门店,区域";
  row[15] = "日期";
  row[16] = "数值";
  row[17] = fmt::format("负责人{}", i % 50);
  row[18] = i % 4 == 0 ? "发布" : "草稿";
  if (kind == 7) {
    row[23] = fmt::format("[销售指标_{}]/[销售指标_{}]", i - 7, i - 6);
    row[24] = fmt::format("销售指标_{},销售指标_{}", i - 7, i - 6);
  }
  if (kind == 9) {
    row[19] = "普通";
    row[20] = "最近N天";
    row[21] = fmt::format("销售指标_{}", i - 9);
    row[22] = "最近7天";
  }
  row[25] = fmt::format("客户备注文字 {}", i);
  row[26] = fmt::format("分类{}", i % 9);
  row[27] = "每日";
  row[28] = "ERP";
  row[29] = fmt::format("C{:06d}", i);
  return row;
}

int gen(const char* path, int rows) {
  lxw_workbook* wb = workbook_new(path);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "客户指标清单");
  worksheet_write_string(ws, 0, 0, "客户提供的指标清单（未经整理）", nullptr);
  for (int c = 0; c < kColumns; ++c) worksheet_write_string(ws, 2, static_cast<lxw_col_t>(c), kHeader[c], nullptr);
  for (int r = 0; r < rows; ++r) {
    const auto row = customerRow(r);
    for (int c = 0; c < kColumns; ++c) {
      if (row[c].empty()) continue;
      worksheet_write_string(ws, static_cast<lxw_row_t>(r + 3), static_cast<lxw_col_t>(c), row[c].c_str(), nullptr);
    }
  }
  return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}

int bare(const char* path, int rows) {
  lxw_workbook_options opts{};
  opts.constant_memory = LXW_TRUE;
  lxw_workbook* wb = workbook_new_opt(path, &opts);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
  for (int r = 0; r < rows; ++r) {
    const auto row = customerRow(r);
    for (int c = 0; c < kColumns; ++c) {
      worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), row[c].c_str(), nullptr);
    }
  }
  return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: normalize_bench gen|bare PATH ROWS\n");
    return 2;
  }
  const int rows = std::atoi(argv[3]);
  if (std::strcmp(argv[1], "gen") == 0) return gen(argv[2], rows);
  if (std::strcmp(argv[1], "bare") == 0) return bare(argv[2], rows);
  std::fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}
