/*
 * Reads loosely shaped JSON into plain strings, booleans and records, and writes results out as
 * indented JSON. Lookups through field on a parsed value give a pointer into that value, with null
 * for an absent member, and the string and truth helpers accept that null, so calls chain without
 * checks between them. Response text goes through unwrapEvalResult first; unwrapAPIResponse or
 * storedRecordOf then picks the payload out of its envelope.
 */
#include "commands/internal/json_util.h"

#include <ostream>

#include "base/text.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {

using nlohmann::json;

// The result points into obj, so it holds only while obj lives and the member is not erased. A
// member that holds JSON null gives a non-null pointer; a caller that treats null as absent must
// test is_null as well.
const json* field(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string stringValue(const json* value) {
  if (value == nullptr || value->is_null()) return "";
  if (value->is_string()) return text::trim(value->get_ref<const std::string&>());
  return text::trim(jsonx::goText(*value));
}

std::string stringValue(const json& value) { return stringValue(&value); }

std::optional<jsonx::ValueRef> field(jsonx::ValueRef obj, std::string_view key) {
  return obj.find(key);
}

std::string stringValue(std::optional<jsonx::ValueRef> value) {
  if (!value || value->isNull()) return "";
  if (value->isString()) return text::trim(value->string());
  // Numbers, truth values, lists and objects are rare here: the text form of
  // a copy.
  return text::trim(jsonx::goText(value->toJSON()));
}

// A null pointer, JSON null, lists and objects count as false, and 0.5 is as true as 1. Only for
// strings does the caller decide, through textIsTrue.
bool lenientTruth(const json* value, bool (*textIsTrue)(std::string_view)) {
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  if (value->is_string()) return textIsTrue(value->get_ref<const std::string&>());
  return false;
}

// The text is not trimmed here: "TRUE" is true, " true " is false.
bool boolValue(const json* value) {
  return lenientTruth(value, [](std::string_view s) {
    return text::equalFold(s, "true") || s == "1" || s == "是";
  });
}

bool boolValue(const json& value) { return boolValue(&value); }

std::string firstStringValue(std::initializer_list<const json*> values) {
  for (const json* v : values) {
    std::string s = stringValue(v);
    if (!s.empty()) return s;
  }
  return "";
}

const json* firstNonNil(std::initializer_list<const json*> values) {
  for (const json* v : values) {
    if (v != nullptr && !v->is_null()) return v;
  }
  return nullptr;
}

// Copies by writing the value out and parsing it again. A value that cannot be written is copied
// directly; text that does not parse back as an object gives {}.
json cloneJSONMap(const json& object) {
  auto text = jsonx::write(object);
  if (!text) return object;
  auto copy = jsonx::parseObject(*text);
  if (!copy) return json::object();
  return std::move(*copy);
}

// Null in the patch deletes, objects on both sides merge member by member, and everything else
// replaces, lists included. With base {"a":{"x":1,"y":2},"b":[3]} and patch
// {"a":{"y":null},"b":[4]}, base becomes {"a":{"x":1},"b":[4]}.
void mergeJSONObjects(json& base, const json& patch) {
  if (!patch.is_object()) return;
  if (!base.is_object()) base = json::object();
  for (const auto& [key, value] : patch.items()) {
    if (value.is_null()) {
      base.erase(key);
      continue;
    }
    auto it = base.find(key);
    if (value.is_object() && it != base.end() && it->is_object()) {
      mergeJSONObjects(*it, value);
    } else {
      base[key] = value;
    }
  }
}

Result<json> unwrapEvalResult(std::string_view text) {
  auto parsed = jsonx::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  // Valid JSON that is not an object, such as [1], becomes {}, so only text that fails to parse is
  // an error.
  if (!parsed->is_object()) return json::object();
  return std::move(*parsed);
}

json unwrapAPIResponse(const json& object) {
  // Only an object counts as payload: {"data":[1]} comes back whole, with the list still under its
  // key.
  if (const json* data = field(object, "data"); data && data->is_object()) return *data;
  if (const json* resp = field(object, "response"); resp && resp->is_object()) return *resp;
  return object;
}

std::optional<jsonx::ValueRef> unwrapAPIResponse(const jsonx::Document& answer) {
  const jsonx::ValueRef root = answer.root();
  if (!root.isObject()) return std::nullopt;
  if (auto data = root.find("data"); data && data->isObject()) return data;
  if (auto resp = root.find("response"); resp && resp->isObject()) return resp;
  return root;
}

std::optional<json> storedRecordOf(const json& object) {
  auto isObject = [](const json* v) { return v != nullptr && v->is_object(); };
  const json* data = field(object, "data");
  const json* resp = field(object, "response");
  const json* record = isObject(data) ? data : isObject(resp) ? resp : nullptr;
  if (record == nullptr) {
    // No payload: the whole answer is the record only when it carries none
    // of the envelope's keys ({"success":true,"data":null} is no record).
    for (const char* key : {"data", "response", "success", "result", "error"}) {
      if (field(object, key) != nullptr) return std::nullopt;
    }
    record = &object;
  }
  if (!record->is_object() || record->empty()) return std::nullopt;
  return *record;
}

namespace {

template <class J>
Status printIndented(std::ostream& out, const J& value) {
  auto text = jsonx::write(value, true);
  if (!text) return std::unexpected(text.error());
  out << *text << '\n';
  // Flushing before the stream is tested lets a failed buffered write show up in the returned
  // status.
  out.flush();
  if (!out) return fail("写出 JSON 结果失败");
  return {};
}

}  // namespace

Status printJSONValue(std::ostream& out, const json& value) { return printIndented(out, value); }

Status printJSONValue(std::ostream& out, const nlohmann::ordered_json& value) {
  return printIndented(out, value);
}

Status printJSONValue(std::ostream& out, std::optional<jsonx::ValueRef> value) {
  if (!value) return printJSONValue(out, json::object());
  // Streamed: the indented text of a large answer is never held whole.
  if (!jsonx::write(out, *value, true)) return fail("写出 JSON 结果失败");
  out << '\n';
  out.flush();
  if (!out) return fail("写出 JSON 结果失败");
  return {};
}

}  // namespace zururirodo::commands
