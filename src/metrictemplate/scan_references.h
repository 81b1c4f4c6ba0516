#pragma once
// The names a customer file refers to that need a platform lookup before
// normalization: `template normalize` resolves them and hands the results to
// the normalizer.
#include <string>
#include <vector>

#include "base/error.h"
#include "metriccontract/metriccontract.h"

namespace zururirodo::metrictemplate {

// Each list sorted ascending, without repeats.
struct ReferenceNames {
  std::vector<std::string> ProjectNames;    // 指标主题名称 of rows without 指标主题ID
  std::vector<std::string> DirectoryPaths;  // 保存至 of rows without 指标目录ID
  std::vector<std::string> DatasetNames;    // 数据集 of non-composite rows without 数据集ID
};

// Reads the file and lists the names. Reader errors come back unchanged; a
// file without any header row fails with "未识别到表头行".
Result<ReferenceNames> ScanReferences(const std::string& inputPath,
                                      const std::vector<metriccontract::BizAttrConfig>& bizAttrs);

}  // namespace zururirodo::metrictemplate
