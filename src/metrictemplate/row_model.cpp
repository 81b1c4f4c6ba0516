/*
 * Interns column names as small integer ids and stores each row as a vector of id and value pairs
 * sorted by id. Every RowMap shares one process-wide key table, so an id means the same column in
 * all rows. Lookups binary-search the vector, and set keeps it sorted and never stores an empty
 * value, so an absent cell and an empty one read alike.
 */
#include "metrictemplate/internal/row_model.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace zururirodo::metrictemplate {

namespace {

struct KeyTable {
  std::deque<std::string> names;  // stable addresses for the views below
  std::unordered_map<std::string_view, ColumnID> ids;
};

KeyTable& keyTable() {
  static KeyTable table;
  return table;
}

}  // namespace

ColumnID columnID(std::string_view key) {
  KeyTable& t = keyTable();
  if (auto it = t.ids.find(key); it != t.ids.end()) return it->second;
  auto id = static_cast<ColumnID>(t.names.size());
  // Store the name first, then key the map with a view of the stored copy; a view of the caller's
  // text could dangle.
  t.names.emplace_back(key);
  t.ids.emplace(t.names.back(), id);
  return id;
}

std::string_view columnName(ColumnID id) {
  const KeyTable& t = keyTable();
  return id < t.names.size() ? std::string_view(t.names[id]) : std::string_view();
}

namespace {
auto findEntry(const std::vector<std::pair<ColumnID, std::string>>& values, ColumnID id) {
  return std::lower_bound(values.begin(), values.end(), id,
                          [](const auto& entry, ColumnID key) { return entry.first < key; });
}
}  // namespace

std::string_view RowMap::get(ColumnID id) const {
  auto it = findEntry(values_, id);
  return it != values_.end() && it->first == id ? std::string_view(it->second)
                                                : std::string_view();
}

std::string_view RowMap::get(std::string_view key) const {
  const KeyTable& t = keyTable();
  auto it = t.ids.find(key);
  return it == t.ids.end() ? std::string_view() : get(it->second);
}

void RowMap::set(ColumnID id, std::string value) {
  auto it = std::lower_bound(values_.begin(), values_.end(), id,
                             [](const auto& entry, ColumnID key) { return entry.first < key; });
  bool present = it != values_.end() && it->first == id;
  if (value.empty()) {
    if (present) values_.erase(it);
    return;
  }
  if (present) {
    it->second = std::move(value);
  } else {
    // The lower bound is the sorted insertion point: with ids 2 and 5 present, 4 goes before 5.
    values_.emplace(it, id, std::move(value));
  }
}

void RowMap::set(std::string_view key, std::string value) {
  // Clearing an unknown column must not register its name, so this path looks up without columnID.
  if (value.empty()) {
    const KeyTable& t = keyTable();
    auto it = t.ids.find(key);
    if (it != t.ids.end()) set(it->second, std::string());
    return;
  }
  set(columnID(key), std::move(value));
}

}  // namespace zururirodo::metrictemplate
