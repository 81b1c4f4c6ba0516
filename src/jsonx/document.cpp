// Documents: reading their values, and writing them out in pieces.
#include <bit>
#include <cstring>
#include <ostream>

#include <nlohmann/json.hpp>

#include "jsonx/internal/detail.h"
#include "jsonx/internal/document.h"
#include "jsonx/jsonx.h"

namespace zururirodo::jsonx {

using detail::DocNode;

namespace detail {

// The returned view stays valid as long as the arena: growth of blocks_ moves the pointers, while
// the character blocks stay put. An empty text takes no space and gives a view with null data.
std::string_view TextArena::copy(std::string_view s) {
  if (s.empty()) return {};
  // The limit is 16384 bytes: a text of that size still goes into the shared block, one of 16385
  // does not. So opening a new shared block abandons at most 16383 bytes at the end of the old
  // one.
  if (s.size() > kBlock / 4) {
    // A long text gets a block of its own; the current block stays open.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(s.size()));
    std::memcpy(blocks_.back().get(), s.data(), s.size());
    return {blocks_.back().get(), s.size()};
  }
  if (left_ < s.size()) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
    next_ = blocks_.back().get();
    left_ = kBlock;
  }
  std::memcpy(next_, s.data(), s.size());
  const std::string_view out(next_, s.size());
  next_ += s.size();
  left_ -= s.size();
  return out;
}

}  // namespace detail

namespace {

const DocNode& nodeOf(const detail::DocumentData* doc, std::uint32_t n) { return doc->nodes[n]; }

// Only for string nodes, whose payload is an address; in other kinds it is a number or an index
// and must not be read as a pointer.
std::string_view textOf(const DocNode& node) {
  return {reinterpret_cast<const char*>(static_cast<std::uintptr_t>(node.payload)), node.size};
}

}  // namespace

ValueRef::Kind ValueRef::kind() const { return nodeOf(doc_, node_).kind; }

// The kind is not checked, so a nonzero number also gives true; test isBool() first.
bool ValueRef::boolean() const { return nodeOf(doc_, node_).payload != 0; }

std::string_view ValueRef::string() const {
  const DocNode& node = nodeOf(doc_, node_);
  return node.kind == Kind::kString ? textOf(node) : std::string_view();
}

std::size_t ValueRef::size() const {
  const DocNode& node = nodeOf(doc_, node_);
  return node.kind == Kind::kArray || node.kind == Kind::kObject ? node.size : 0;
}

// Array entries take one slot and object entries two, key then node. With payload 10 and i = 2, an
// array reads items[12]; an object reads items[15], its key being at items[14]. There is no bounds
// check: i must be below size().
ValueRef ValueRef::at(std::size_t i) const {
  const DocNode& node = nodeOf(doc_, node_);
  const std::size_t stride = node.kind == Kind::kObject ? 2 : 1;
  return {doc_, doc_->items[node.payload + stride * i + stride - 1]};
}

std::string_view ValueRef::keyAt(std::size_t i) const {
  const DocNode& node = nodeOf(doc_, node_);
  return doc_->keys[doc_->items[node.payload + 2 * i]];
}

std::optional<ValueRef> ValueRef::find(std::string_view key) const {
  // Needed before the search, because keyAt() would take an array's node indexes for key indexes.
  if (!isObject()) return std::nullopt;
  // Members are in key order.
  std::size_t lo = 0;
  // The key, if present, lies in [lo, hi), which shrinks on every pass.
  std::size_t hi = size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::string_view k = keyAt(mid);
    if (k == key) return at(mid);
    if (k < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::nullopt;
}

nlohmann::json ValueRef::toJSON() const {
  const DocNode& node = nodeOf(doc_, node_);
  switch (node.kind) {
    case Kind::kNull: return nullptr;
    case Kind::kBool: return node.payload != 0;
    case Kind::kInt: return static_cast<std::int64_t>(node.payload);
    case Kind::kUnsigned: return node.payload;
    // The payload holds the double's bit pattern, so a numeric conversion would give a different
    // number.
    case Kind::kDouble: return std::bit_cast<double>(node.payload);
    case Kind::kString: return std::string(textOf(node));
    case Kind::kArray: {
      nlohmann::json out = nlohmann::json::array();
      for (std::size_t i = 0; i < size(); ++i) out.push_back(at(i).toJSON());
      return out;
    }
    case Kind::kObject: {
      nlohmann::json out = nlohmann::json::object();
      for (std::size_t i = 0; i < size(); ++i) out[std::string(keyAt(i))] = at(i).toJSON();
      return out;
    }
  }
  return nullptr;
}

// Node 0 must be the top-level value. The result holds a plain pointer and does not keep the data
// alive.
ValueRef Document::root() const { return {data_.get(), 0}; }

namespace {

constexpr std::size_t kFlushAt = 64 * 1024;

void appendScalar(std::string& out, const DocNode& node) {
  using Kind = ValueRef::Kind;
  switch (node.kind) {
    case Kind::kNull: out.append("null"); break;
    case Kind::kBool: out.append(node.payload != 0 ? "true" : "false"); break;
    case Kind::kInt: detail::appendInteger(out, static_cast<std::int64_t>(node.payload)); break;
    case Kind::kUnsigned: detail::appendInteger(out, node.payload); break;
    case Kind::kDouble: detail::appendNumberJSON(out, std::bit_cast<double>(node.payload)); break;
    case Kind::kString: detail::appendQuoted(out, textOf(node)); break;
    // Arrays and objects add nothing here; open in write() handles them before calling.
    default: break;
  }
}

}  // namespace

Status write(std::ostream& out, ValueRef value, bool indent) {
  // Depth is bounded by the reader, and doubles read from text are finite:
  // every document value can be written.
  struct Frame {
    ValueRef v;
    std::size_t next;
  };
  std::string buf;
  // The size is tested only after an entry is appended, so the buffer can pass kFlushAt; the extra
  // 4096 bytes absorb small overshoots without reallocation.
  buf.reserve(kFlushAt + 4096);
  std::vector<Frame> stack;
  auto flush = [&] {
    out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    buf.clear();
    return static_cast<bool>(out);
  };
  // Writes a scalar or empty container whole, but for any other container only the opening
  // bracket; the loop below adds its entries and closing bracket.
  auto open = [&](ValueRef v) {
    if (!v.isArray() && !v.isObject()) {
      appendScalar(buf, nodeOf(v.doc_, v.node_));
      return;
    }
    if (v.size() == 0) {
      buf.append(v.isArray() ? "[]" : "{}");
      return;
    }
    buf.push_back(v.isArray() ? '[' : '{');
    stack.push_back(Frame{v, 0});
  };
  open(value);
  while (!stack.empty()) {
    const int depth = static_cast<int>(stack.size());
    Frame& f = stack.back();
    if (f.next == f.v.size()) {
      // The closing bracket lines up with the line that opened the container, one level less than
      // its entries.
      if (indent) detail::appendNewline(buf, depth - 1);
      buf.push_back(f.v.isArray() ? ']' : '}');
      stack.pop_back();
      continue;
    }
    if (f.next > 0) buf.push_back(',');
    if (indent) detail::appendNewline(buf, depth);
    // The index advances before open, since a push there can reallocate the stack and leave f
    // dangling.
    const std::size_t i = f.next++;
    if (f.v.isObject()) {
      detail::appendQuoted(buf, f.v.keyAt(i));
      buf.append(indent ? ": " : ":");
    }
    open(f.v.at(i));  // may move f
    if (buf.size() >= kFlushAt && !flush()) return fail("json: write failed");
  }
  // Sends what is left, including the last closing brackets or a lone scalar, which never enters
  // the loop. On failure, earlier pieces may already be in the stream.
  if (!flush()) return fail("json: write failed");
  return {};
}

}  // namespace zururirodo::jsonx
