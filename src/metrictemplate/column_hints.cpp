/*
 * Guesses the standard column behind an unmapped header by running a chain of matchers and
 * returning at the first hit, so moving a step changes results. Header and column names are
 * compared as normalizeKey output, never as raw text. The steps share one candidate list, built on
 * first use and constant afterwards; its order settles ties.
 */
#include "metrictemplate/internal/column_hints.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"
#include "metrictemplate/internal/words.h"
#include "metrictemplate/schema.h"

namespace zururirodo::metrictemplate {

namespace {

// The runes are the key decoded to code points, so that edit distance counts characters; on UTF-8
// bytes one changed Chinese character could cost up to three.
struct Candidate {
  std::string_view column;
  std::string key;
  std::u32string runes;
};

std::u32string runesOf(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 1;
    out.push_back(text::decodeRune(s, i, &n));
    i += n;
  }
  return out;
}

// The template columns a customer list fills, plus the derived columns a
// reviewer meets most.
const std::vector<Candidate>& candidates() {
  static const std::vector<Candidate> list = [] {
    std::vector<Candidate> out;
    // Each column may enter once: a second copy would raise the container count in
    // droppedColumnSuggestion to 2 and suppress a clear match.
    auto add = [&](std::string_view column) {
      for (const Candidate& c : out) {
        if (c.column == column) return;
      }
      std::string key = normalizeKey(column);
      std::u32string runes = runesOf(key);
      out.push_back({column, std::move(key), std::move(runes)});
    };
    for (std::string_view c : kCommonHeadColumns) add(c);
    for (std::string_view c : kAtomicColumns) add(c);
    for (std::string_view c : kCompositeColumns) add(c);
    for (std::string_view c : kCommonTailColumns) add(c);
    for (std::string_view c : {"衍生自", "衍生类型", "时间粒度", "计算方式"}) add(c);
    return out;
  }();
  return list;
}

// Words customers use for a column, by comparison key; the first that the
// header contains wins.
// (说明 is no such word: 备注说明 is a remark, not the definition.)
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kCommonWords = {{
    {"负责人", "责任人"},     {"owner", "责任人"},       {"口径", "业务口径"},
    {"定义", "业务口径"},     {"描述", "业务口径"},
    {"主题", "指标主题名称"}, {"目录", "保存至"},        {"路径", "保存至"},
    {"维度", "适用维度"},     {"数据源", "数据集"},      {"数据表", "数据集"},
    {"表名", "数据集"},       {"字段", "来源字段"},      {"聚合", "聚合方式"},
    {"公式", "计算公式"},     {"表达式", "字段表达式"},  {"格式", "数据格式"},
    {"单位", "数据格式"},     {"英文", "英文名称"},      {"类型", "指标类型"},
    {"类别", "指标类型"},     {"状态", "保存方式"},      {"发布", "保存方式"},
    {"过滤", "筛选"},         {"条件", "筛选"},          {"时间", "时间维度"},
}};

// Levenshtein distance with a single row: before row[j] is overwritten it still holds the value
// for one character less of a, and diag carries the old row[j - 1].
std::size_t editDistance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::optional<std::string> droppedColumnSuggestion(std::string_view header) {
  const std::string key = normalizeKey(header);
  if (key.empty()) return std::nullopt;
  const auto& cands = candidates();
  for (const Candidate& c : cands) {
    if (c.key == key) return std::string(c.column);
  }
  const Candidate* longest = nullptr;
  for (const Candidate& c : cands) {
    // Both keys are valid substrings at byte level, and the longest wins so that a specific name
    // beats a shorter one inside it.
    if (key.find(c.key) == std::string::npos) continue;
    if (longest == nullptr || c.key.size() > longest->key.size()) longest = &c;
  }
  if (longest != nullptr) return std::string(longest->column);
  const std::u32string runes = runesOf(key);
  // A single character is too little evidence here, and a header found in several names is
  // ambiguous; both fall through to the word table.
  if (runes.size() >= 2) {
    const Candidate* container = nullptr;
    int containers = 0;
    for (const Candidate& c : cands) {
      if (c.key.find(key) == std::string::npos) continue;
      container = &c;
      ++containers;
    }
    if (containers == 1) return std::string(container->column);
  }
  // Table order decides: 口径负责人, if it gets this far, yields 责任人 because 负责人 is listed before 口径.
  for (const auto& [word, column] : kCommonWords) {
    if (key.find(word) != std::string::npos) return std::string(column);
  }
  const Candidate* nearest = nullptr;
  std::size_t best = 0;
  for (const Candidate& c : cands) {
    const std::size_t d = editDistance(runes, c.runes);
    // A four-character name tolerates one edit (3 <= 4) but not two (6 > 4); names under three
    // characters tolerate none.
    if (d * 3 > c.runes.size()) continue;
    if (nearest == nullptr || d < best) {
      nearest = &c;
      best = d;
    }
  }
  if (nearest != nullptr) return std::string(nearest->column);
  return std::nullopt;
}

std::vector<DroppedColumnHint> droppedColumnHints(const std::vector<std::string>& dropped) {
  std::vector<DroppedColumnHint> out;
  out.reserve(dropped.size());
  // A column without a suggestion still gets its entry, holding nullopt.
  for (const std::string& column : dropped) out.push_back({column, droppedColumnSuggestion(column)});
  return out;
}

}  // namespace zururirodo::metrictemplate
