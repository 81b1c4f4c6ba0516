/*
 * Rewrites and checks filter trees in separate passes: normalizing pushes negations down to the
 * conditions, validating checks the result, and enriching copies missing field metadata into
 * conditions. The passes share one pattern, a stack of frames that each hold a composition's item
 * list and the next index, so items are visited depth first in tree order. Normalizing runs before
 * validating because it leaves unknown types and malformed operators for validation to report.
 * Enriching comes last and relies on the shape the earlier passes established.
 */
#include "webfilter/webfilter.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "jsonx/jsonx.h"
#include "webfilter/filter_types.h"

// Every walk below keeps its own stack instead of recursing: filters come from
// users and agents, and a hostile nesting depth must not crash the tool. The
// current path lives in one buffer that each frame truncates back to its own
// length, so paths cost memory in proportion to the depth, not its square.

namespace zururirodo::webfilter {

namespace {

using json = nlohmann::json;

// The result points into obj itself, so it must not be used after that entry is erased. Null means
// the key is absent; a JSON null still gives a pointer, which callers test separately.
const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}
json* member(json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Numbers are accepted where text is expected: an fdId of 3 reads as "3".
std::string trimmedText(const json* v) { return text::trim(stringValue(v)); }

// type / operator value: trimmed, lower case.
std::string kindOf(const json& node) { return text::toLower(trimmedText(member(node, "type"))); }

std::string lowerText(const json* v) { return text::toLower(trimmedText(v)); }

// path names the node; the message adds ".not". The path is only copied on
// failure: building it per node would cost the square of the depth.
Result<bool> boolValue(const json* v, std::string_view path) {
  // An absent or null flag counts as false, but the text "true" or the number 1 is an error.
  if (v == nullptr || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  return fail(fmt::format("{}.not 必须是 boolean", path));
}

// composition is the length of the owning composition's path. With "filter.value[2]" (15
// characters) and i = 1, anything deeper is cut off and the buffer becomes
// "filter.value[2].value[1]".
void appendItemPath(std::string& path, std::size_t composition, std::size_t i) {
  path.resize(composition);
  path += ".value[";
  path += std::to_string(i);
  path += ']';
}

// ---------------------------------------------------------------- normalize

struct NormFrame {
  // Kept beside items so that the composition's own flag can be cleared once its items are done.
  json* node;
  json* items;
  std::size_t pathLen;
  // The negation in force for the items: the composition's own flag combined with everything above
  // it.
  bool negated;
  std::size_t next;
};

// Settles a condition's negation in its filterType, then clears the flag. Only the shape needed
// for that is checked here; whether the type is valid and fdId is present is left to validation.
Status normalizeCondition(json& node, const std::string& path, bool negated) {
  json* value = member(node, "value");
  if (value == nullptr || !value->is_object()) {
    return fail(fmt::format("{}.value 必须是字段筛选对象", path));
  }
  std::string t = text::toUpper(trimmedText(member(*value, "filterType")));
  // Aliases go first because the negation table lists only canonical names: a negated LIKE becomes
  // CONTAINS, then NOT_CONTAINS.
  if (auto canonical = filterTypeAlias(t)) t = std::string(*canonical);
  if (negated) {
    // A type without an exact complement, such as BT, is refused here, since dropping the negation
    // would change what the filter selects.
    auto neg = filterTypeNegation(t);
    if (!neg) {
      return fail(fmt::format("{}.not=true 无法无损转换 filterType={}，请改用可显式取反的筛选类型",
                              path, t));
    }
    t = std::string(*neg);
  }
  // Decided after the negation, so a negated NOT_NULL also ends up with an empty list. The flag is
  // computed before t is moved from.
  const bool emptyList = t == "IS_NULL" || t == "NOT_NULL";
  (*value)["filterType"] = std::move(t);
  if (emptyList) (*value)["filterValue"] = json::array();
  node["not"] = false;
  return {};
}

// One node that is known to be an object and is not an operator item of a
// composition. A composition is pushed; its items are handled by the loop.
Status normalizeNode(json& node, const std::string& path, bool inherited,
                     std::vector<NormFrame>& stack) {
  const std::string kind = kindOf(node);
  auto own = boolValue(member(node, "not"), path);
  if (!own) return std::unexpected(std::move(own.error()));
  // Exclusive or: a negated condition inside a negated composition has true != true, so the two
  // cancel out and its type stays as it is.
  const bool negated = *own != inherited;

  if (kind == "condition") return normalizeCondition(node, path, negated);
  if (kind == "composition") {
    json* items = member(node, "value");
    if (items == nullptr || !items->is_array()) {
      return fail(fmt::format("{}.value 必须是 WebFilterData 数组", path));
    }
    // At this point path names this composition, so its length is the prefix that item paths are
    // cut back to.
    stack.push_back(NormFrame{&node, items, path.size(), negated, 0});
    return {};
  }
  // Reached only when the root itself is an operator, because the loop in normalizeTree handles
  // operator items. Validation then rejects such a root.
  if (kind == "operator") {
    if (negated) return fail(fmt::format("{}.type=operator 不支持 not=true", path));
    node["value"] = lowerText(member(node, "value"));
    node.erase("not");
    return {};
  }
  return {};  // unknown kinds are reported by validation
}

// Walks the tree from the root, which starts without inherited negation. The stack stays empty
// when the root is not a composition, and the loop is skipped.
Status normalizeTree(json& filter) {
  std::string path = "filter";
  std::vector<NormFrame> stack;
  if (auto st = normalizeNode(filter, path, false, stack); !st) return st;
  while (!stack.empty()) {
    NormFrame& f = stack.back();
    // The items have taken over the negation by now, so the composition's flag is cleared. Left
    // true, it would negate them a second time on the next run.
    if (f.next == f.items->size()) {
      (*f.node)["not"] = false;
      stack.pop_back();
      continue;
    }
    // The index is advanced and negated copied before normalizeNode runs, because a push may
    // reallocate the stack and leave f dangling.
    const std::size_t i = f.next++;
    const bool negated = f.negated;
    appendItemPath(path, f.pathLen, i);
    json& item = (*f.items)[i];
    if (!item.is_object()) return fail(fmt::format("{} 必须是 WebFilterData 对象", path));
    if (kindOf(item) == "operator") {
      std::string op = lowerText(member(item, "value"));
      // De Morgan: not (a and b) is (not a) or (not b), so operators flip whenever the items are
      // negated. Other texts pass through unchanged and fail validation.
      if (negated) {
        if (op == "and") {
          op = "or";
        } else if (op == "or") {
          op = "and";
        }
      }
      item["value"] = std::move(op);
      continue;
    }
    if (auto st = normalizeNode(item, path, negated, stack); !st) return st;  // may push
  }
  return {};
}

// ----------------------------------------------------------------- validate

struct ValFrame {
  const json* items;
  std::size_t pathLen;
  std::size_t next;
  bool haveOperator;
  std::string firstOperator;
};

// Two rules by type: the null tests need an array that is present and empty, while types that take
// values need at least one element. The contents of the elements are not examined.
Status validateFilterValue(const json& value, const std::string& path, const std::string& t) {
  const json* fv = member(value, "filterValue");
  if (t == "IS_NULL" || t == "NOT_NULL") {
    if (fv == nullptr || !fv->is_array() || !fv->empty()) {
      return fail(fmt::format("{}.value.filterValue 在 {} 时必须是空数组", path, t));
    }
    return {};
  }
  // Must come after the null tests, for which filterTypeRequiresValue also answers true.
  if (!filterTypeRequiresValue(t)) return {};
  if (fv == nullptr || !fv->is_array() || fv->empty()) {
    return fail(fmt::format("{}.value.filterValue 在 {} 时必须是非空数组", path, t));
  }
  return {};
}

// Checks one node and pushes it if it is a composition, leaving its items to the loop in
// validateTree. insideComposition is true only for items in operator positions, so a root operator
// is refused.
Status validateNode(const json& node, const std::string& path, bool insideComposition,
                    std::vector<ValFrame>& stack) {
  const std::string kind = kindOf(node);
  if (kind.empty()) return fail(fmt::format("{}.type 不能为空", path));
  if (const json* n = member(node, "not"); n != nullptr && !n->is_null() && !n->is_boolean()) {
    return fail(fmt::format("{}.not 必须是 boolean", path));
  }
  const json* value = member(node, "value");
  // Applies to every kind, so the branches below can use value without testing for null again.
  if (value == nullptr || value->is_null()) return fail(fmt::format("{}.value 不能为空", path));

  if (kind == "operator") {
    if (!insideComposition) {
      return fail(fmt::format("{}.type=operator 只能出现在 composition.value 的条件之间", path));
    }
    const std::string op = lowerText(value);
    if (op != "and" && op != "or") return fail(fmt::format("{}.value 仅支持 and/or", path));
    return {};
  }
  if (kind == "condition") {
    if (!value->is_object()) return fail(fmt::format("{}.value 必须是字段筛选对象", path));
    if (trimmedText(member(*value, "fdId")).empty()) {
      return fail(fmt::format("{}.value.fdId 不能为空", path));
    }
    // Case is ignored when checking, so "eq" passes here although only Normalize rewrites it to
    // "EQ".
    const std::string t = text::toUpper(trimmedText(member(*value, "filterType")));
    if (t.empty()) return fail(fmt::format("{}.value.filterType 不能为空", path));
    if (!isValidFilterType(t)) {
      return fail(fmt::format("{}.value.filterType={} 非法", path, text::quote(t)));
    }
    return validateFilterValue(*value, path, t);
  }
  if (kind == "composition") {
    if (!value->is_array()) return fail(fmt::format("{}.value 必须是 WebFilterData 数组", path));
    // n conditions need n - 1 operators, which makes the length odd: 3, 5, 7. A composition around
    // a single condition is refused, as is a list of 4.
    if (value->size() < 3 || value->size() % 2 == 0) {
      return fail(fmt::format("{}.value 必须按 条件、运算符、条件 交替排列", path));
    }
    stack.push_back(ValFrame{value, path.size(), 0, false, {}});
    return {};
  }
  return fail(fmt::format(
      "{}.type={} 非法，仅支持 condition/operator/composition；group/combineType/conditions 不是 "
      "WebFilterData 协议",
      path, text::quote(kind)));
}

Status validateTree(const json& filter) {
  std::string path = "filter";
  std::vector<ValFrame> stack;
  if (auto st = validateNode(filter, path, false, stack); !st) return st;
  while (!stack.empty()) {
    ValFrame& f = stack.back();
    if (f.next == f.items->size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t i = f.next++;
    appendItemPath(path, f.pathLen, i);
    const json& item = (*f.items)[i];
    if (!item.is_object()) return fail(fmt::format("{} 必须是 WebFilterData 对象", path));
    const bool isOperator = kindOf(item) == "operator";
    // Even positions hold conditions or compositions and odd ones operators. Since the length is
    // odd, the list also ends with a condition or composition.
    if (i % 2 == 1) {
      if (!isOperator) return fail(fmt::format("{} 必须是 operator", path));
      if (auto st = validateNode(item, path, true, stack); !st) return st;  // never pushes
      std::string op = lowerText(member(item, "value"));
      // The first operator sets the rule for this composition alone. A nested one has its own
      // frame, so "a and (b or c)" is accepted while "a and b or c" is not.
      if (!f.haveOperator) {
        f.haveOperator = true;
        f.firstOperator = std::move(op);
      } else if (op != f.firstOperator) {
        // Cuts the item's part off the path, so the message names the composition and not the
        // operator that differs.
        return fail(fmt::format("{} 内的 operator 必须一致，不能混用 and/or",
                                std::string_view(path).substr(0, f.pathLen)));
      }
    } else {
      if (isOperator) return fail(fmt::format("{} 必须是 condition 或 composition", path));
      if (auto st = validateNode(item, path, false, stack); !st) return st;  // may push
    }
  }
  return {};
}

// ------------------------------------------------------------ field metadata

using FieldIndex = std::map<std::string, const json*, std::less<>>;

// Items in list order, each followed by its subs (any depth); a later entry
// for the same fdId replaces an earlier one.
FieldIndex collectFieldMetadata(const json& fields) {
  // The index stores pointers into fields, not copies, so fields must outlive it and stay
  // unchanged.
  FieldIndex index;
  if (!fields.is_array()) return index;
  struct Frame {
    const json* list;
    std::size_t next;
  };
  std::vector<Frame> stack{{&fields, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.list->size()) {
      stack.pop_back();
      continue;
    }
    // item refers to the JSON list, not to the frame, so it stays valid when the push below moves
    // the stack.
    const json& item = (*f.list)[f.next++];
    if (!item.is_object()) continue;
    std::string id = trimmedText(member(item, "fdId"));
    // An entry without an fdId is left out of the index, but its subs are still searched.
    if (!id.empty()) index[std::move(id)] = &item;
    if (const json* subs = member(item, "subs"); subs != nullptr && subs->is_array()) {
      stack.push_back(Frame{subs, 0});
    }
  }
  return index;
}

// Fills gaps first, then checks. A condition whose fdId is not in the index can still pass if it
// carries all four keys itself.
Status enrichCondition(json& node, const FieldIndex& index, const std::string& path) {
  json* value = member(node, "value");
  if (value == nullptr || !value->is_object()) return {};  // excluded by Normalize
  auto entry = index.find(trimmedText(member(*value, "fdId")));
  if (entry != index.end()) {
    for (std::string_view key : fieldMetadataKeys) {
      const std::string k(key);
      // A non-blank value already on the condition wins over the metadata; absent, null and blank
      // values are replaced.
      if (!trimmedText(member(*value, k.c_str())).empty()) continue;
      const json* source = member(*entry->second, k.c_str());
      if (source != nullptr && !source->is_null()) (*value)[k] = *source;
    }
  }
  // A second pass is needed because the source may lack a key or hold a blank text. Collecting all
  // the gaps lets one message name them together, such as "dsId, metaType".
  std::string missing;
  for (std::string_view key : fieldMetadataKeys) {
    const std::string k(key);
    if (!trimmedText(member(*value, k.c_str())).empty()) continue;
    if (!missing.empty()) missing += ", ";
    missing += k;
  }
  if (!missing.empty()) {
    return fail(fmt::format(
        "{}.value 缺少 Web 回显所需字段元数据: {}；请提供完整 applicableDims 或条件字段信息", path,
        missing));
  }
  return {};
}

Status enrichDefinitionFields(json& filter, const FieldIndex& index) {
  struct Frame {
    json* items;
    std::size_t pathLen;
    std::size_t next;
  };
  std::string path = "filter";
  std::vector<Frame> stack;
  // Works on the shared path and stack: the caller sets path to the node before the call, and a
  // composition is pushed with that length.
  auto visit = [&](json& node) -> Status {
    if (!node.is_object()) return {};
    const std::string kind = kindOf(node);
    if (kind == "condition") return enrichCondition(node, index, path);
    if (kind == "composition") {
      if (json* items = member(node, "value"); items != nullptr && items->is_array()) {
        stack.push_back(Frame{items, path.size(), 0});
      }
    }
    return {};
  };
  if (auto st = visit(filter); !st) return st;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.items->size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t i = f.next++;
    appendItemPath(path, f.pathLen, i);
    if (auto st = visit((*f.items)[i]); !st) return st;  // may push
  }
  return {};
}

}  // namespace

Status Normalize(json& filter) {
  if (!filter.is_object()) return fail("filter 必须是 WebFilterData 对象");
  if (auto st = normalizeTree(filter); !st) return st;
  return Validate(filter);
}

Status NormalizeDefinition(json& filter, const json& fields) {
  if (auto st = Normalize(filter); !st) return st;
  // The index is built only after normalizing succeeds. It is a temporary that lives until the
  // call returns, while its pointers lead into the caller's fields.
  return enrichDefinitionFields(filter, collectFieldMetadata(fields));
}

// A null JSON value is not an array, so the index is empty and nothing gets filled in.
Status NormalizeDefinition(json& filter) { return NormalizeDefinition(filter, json()); }

Status Validate(const json& filter) {
  if (!filter.is_object()) return fail("filter 必须是 WebFilterData 对象");
  return validateTree(filter);
}

// The parsed tree is owned here and handed out only on success, so a half-rewritten tree never
// reaches the caller.
Result<json> ParseAndValidate(std::string_view textIn) {
  auto parsed = jsonx::parse(textIn);
  if (!parsed) return failWrap("解析 WebFilterData JSON 失败: ", parsed.error());
  if (auto st = Normalize(*parsed); !st) return std::unexpected(std::move(st.error()));
  return std::move(*parsed);
}

std::vector<std::string> ConditionFieldIDs(const json& filter) {
  std::vector<std::string> ids;
  struct Frame {
    const json* items;
    std::size_t next;
  };
  std::vector<Frame> stack;
  // Malformed nodes are skipped without an error, because this may run on a tree that was not
  // validated.
  auto visit = [&](const json& node) {
    if (!node.is_object()) return;
    const std::string kind = kindOf(node);
    const json* value = member(node, "value");
    if (kind == "condition") {
      if (value != nullptr && value->is_object()) {
        std::string id = trimmedText(member(*value, "fdId"));
        if (!id.empty()) ids.push_back(std::move(id));
      }
    } else if (kind == "composition") {
      if (value != nullptr && value->is_array()) stack.push_back(Frame{value, 0});
    }
  };
  visit(filter);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.items->size()) {
      stack.pop_back();
      continue;
    }
    // The index is advanced before visit runs, and f is not touched afterwards, as a push may move
    // it.
    visit((*f.items)[f.next++]);  // may push
  }
  return ids;
}

}  // namespace zururirodo::webfilter
