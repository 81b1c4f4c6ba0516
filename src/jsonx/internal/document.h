#pragma once
// The storage behind jsonx::Document; shared by the reader that fills it
// and the accessors and writer that read it.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jsonx/jsonx.h"

namespace zururirodo::jsonx::detail {

struct DocNode {
  ValueRef::Kind kind = ValueRef::Kind::kNull;
  // Text length, or member or element count.
  std::uint32_t size = 0;
  // Bool, number bits, text address, or index of the first entry in items.
  std::uint64_t payload = 0;
};

// Texts copied into blocks that never move.
class TextArena {
 public:
  std::string_view copy(std::string_view s);

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

struct DocumentData {
  // Blocks, not one vector: growing never copies what is there, so the peak
  // stays near the final size.
  std::deque<DocNode> nodes;
  // Elements: node indexes. Members: key index and node index, in ascending
  // key order, one per key.
  std::deque<std::uint32_t> items;
  std::vector<std::string_view> keys;
  std::unordered_map<std::string_view, std::uint32_t> keyIndex;
  TextArena texts;
};

}  // namespace zururirodo::jsonx::detail
