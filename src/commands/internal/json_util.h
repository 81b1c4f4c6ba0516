#pragma once
// Reading loosely typed JSON values, copying and merging objects, and
// printing results. "Absent" values are null pointers: field() gives one for
// a missing key, so callers write stringValue(field(obj, "name")).
#include <initializer_list>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "jsonx/jsonx.h"

namespace zururirodo::commands {

// obj[key], or nullptr when obj is not an object or has no such key.
const nlohmann::json* field(const nlohmann::json& obj, std::string_view key);

// Absent or null: empty. Text: trimmed. Other values: their default text
// form, trimmed (true, 1.5, 1e+06, [a 1], map[k:v]).
std::string stringValue(const nlohmann::json* value);
std::string stringValue(const nlohmann::json& value);

// The same for a value of an answer held as a jsonx::Document.
std::optional<jsonx::ValueRef> field(jsonx::ValueRef obj, std::string_view key);
std::string stringValue(std::optional<jsonx::ValueRef> value);

// Absent or null: false; boolean: itself; number: not 0; text: as
// textIsTrue says; everything else false. The readers below differ only in
// which texts count as true.
bool lenientTruth(const nlohmann::json* value, bool (*textIsTrue)(std::string_view));
// lenientTruth with the texts "true" ignoring case, "1" or "是" (not
// trimmed).
bool boolValue(const nlohmann::json* value);
bool boolValue(const nlohmann::json& value);

// The first value whose stringValue is non-empty, as that text; else empty.
std::string firstStringValue(std::initializer_list<const nlohmann::json*> values);
// The first value present and not null; else nullptr.
const nlohmann::json* firstNonNil(std::initializer_list<const nlohmann::json*> values);

// Deep copy by writing the object and reading it back (integer literals keep
// their exact digits). Should writing fail the copy is a plain copy; should
// reading back fail it is an empty object.
nlohmann::json cloneJSONMap(const nlohmann::json& object);

// Merge patch into base in place: a null patch value removes the key, an
// object merges into an object, anything else replaces the value whole.
void mergeJSONObjects(nlohmann::json& base, const nlohmann::json& patch);

// Parses a response; a JSON object is returned, any other JSON value gives an
// empty object. A parse error is returned as the reader gives it.
Result<nlohmann::json> unwrapEvalResult(std::string_view text);

// The result object of a parsed response: data if an object, else response
// if an object, else the whole object.
nlohmann::json unwrapAPIResponse(const nlohmann::json& object);

// unwrapAPIResponse of an answer held as a jsonx::Document; nullopt when the
// answer is not an object (its result object is then empty).
std::optional<jsonx::ValueRef> unwrapAPIResponse(const jsonx::Document& answer);

// The stored record a read answered with, for commands that write it back
// (read-modify-write): data or response when a non-empty object, else the
// whole response when it is a non-empty object without envelope keys
// (data, response, success, result, error). nullopt when the answer holds
// no record ({"success":true,"data":null}, data {}): writing back what
// unwrapAPIResponse gives then would drop every stored field and send the
// envelope's keys as the record's.
std::optional<nlohmann::json> storedRecordOf(const nlohmann::json& object);

// Writes the value as indented JSON plus one line feed. A value the writer
// rejects prints nothing and gives the writer's error; a failing stream is
// an error too.
Status printJSONValue(std::ostream& out, const nlohmann::json& value);
Status printJSONValue(std::ostream& out, const nlohmann::ordered_json& value);
// The same for a value of a jsonx::Document, written in pieces as it goes
// (nullopt prints the empty object).
Status printJSONValue(std::ostream& out, std::optional<jsonx::ValueRef> value);

}  // namespace zururirodo::commands
