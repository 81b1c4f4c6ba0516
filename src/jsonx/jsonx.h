#pragma once
// The tool's one JSON writer and its lenient readers.
//
// Writer: compact for request bodies, two-blank indentation for printed
// results; keys of nlohmann::json objects come out in ascending byte order,
// nlohmann::ordered_json objects in insertion (declared) order; <, >, &,
// U+2028 and U+2029 escaped as \u003c \u003e \u0026 \u2028 \u2029; invalid
// UTF-8 written as U+FFFD; doubles in the shortest round-trip form with an
// exponent only below 1e-6 or from 1e21 on; integers that were read as
// integers are written digit for digit, so numbers a double cannot hold
// survive a read-modify-write.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zururirodo::jsonx {

// Deeper nesting than this is rejected by the readers and the writer.
inline constexpr int kMaxDepth = 512;

// Writers. indent=false gives the compact form, true two blanks per level
// (empty objects and arrays stay "{}" and "[]"). NaN, infinities, binary
// values and nesting beyond kMaxDepth are errors ("json: unsupported value:
// NaN").
Result<std::string> write(const nlohmann::json& value, bool indent = false);
Result<std::string> write(const nlohmann::ordered_json& value, bool indent = false);
// Convenience for values known to be writable (depth checked by the reader):
// on error returns "null".
std::string compact(const nlohmann::json& value);
std::string pretty(const nlohmann::json& value);
std::string pretty(const nlohmann::ordered_json& value);

// A JSON text for one string value, with the writer's escaping.
std::string quoteString(std::string_view s);

// Number forms.
// JSON form: 3, 1000000, 0.5, 1e-7, 1e+21, -0. NaN and the infinities give
// NaN, +Inf and -Inf, which are not JSON (the writer refuses them).
std::string formatNumber(double v);
// Default text form of a number (as Go's %v): shortest digits, exponent when
// the decimal exponent is < -4 or >= 6, written with a sign and at least two
// digits: 12, 1.5, 0.0001, 1e-05, 123456, 1e+06, 1.7341632e+12.
std::string formatNumberG(double v);
// Text form of any JSON number value: goStyle=false the JSON form (integer
// kinds digit for digit), true the formatNumberG form of the value as a
// double (1000000 gives 1e+06). Not a number: the empty text.
std::string numberText(const nlohmann::json& number, bool goStyle);

// The default text form of a decoded JSON value, as Go's %v prints it:
// texts as they are, numbers as formatNumberG, true/false, null as <nil>,
// lists as [a b], objects as map[k:v] with keys in byte order. Deep values
// do not recurse.
std::string goText(const nlohmann::json& value);

// Readers. Messages follow the style of Go's encoding/json
// ("unexpected end of JSON input", "invalid character 'x' looking for
// beginning of value", "invalid character 'x' after top-level value").
// Integers that fit 64 bits stay integers; other numbers, and -0, are
// doubles. The last of duplicate keys wins. Bytes that are not UTF-8 and
// escapes of unpaired surrogates read as U+FFFD; a leading byte order mark is
// skipped. Nesting deeper than kMaxDepth is an error. Nothing throws.
Result<nlohmann::json> parse(std::string_view text);
Result<nlohmann::ordered_json> parseOrdered(std::string_view text);
// An object; the literal null reads as an empty object; any other non-object
// value is an error.
Result<nlohmann::json> parseObject(std::string_view text);
// Several JSON values one after another (white space between them, or none
// where a value ends unambiguously: {"a":1}{"b":2}). Anything that is not a
// value, after the last one included, is an error.
Result<std::vector<nlohmann::json>> parseSequence(std::string_view text);

// Reads JSON values one at a time from a text holding several, for callers
// that want only the first few and must not fail on what follows them. The
// text must outlive the decoder.
class Decoder {
 public:
  explicit Decoder(std::string_view text) : text_(text) {}
  // The next value; an empty optional once only white space is left. After
  // an error every later call returns the same error.
  Result<std::optional<nlohmann::json>> next();
  // Offset just past the last value read.
  std::size_t offset() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<Error> error_;
};

// ---- answers held compactly -------------------------------------------------
//
// A parsed value that costs little more than its text: nodes of 16 bytes in
// blocks, member keys stored once per document, texts left where they stand
// in the text read or, when escaped, copied into an arena. Read
// with the same rules as parse() (same errors, numbers, U+FFFD, last of
// duplicate keys wins) and written by write() with the same bytes as the
// nlohmann value parse() gives.

class Document;
namespace detail {
struct DocumentData;
}

// A value of a Document; valid while the document lives.
class ValueRef {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kInt, kUnsigned, kDouble, kString, kArray, kObject };

  Kind kind() const;
  bool isObject() const { return kind() == Kind::kObject; }
  bool isArray() const { return kind() == Kind::kArray; }
  bool isString() const { return kind() == Kind::kString; }
  bool isNull() const { return kind() == Kind::kNull; }
  bool isBool() const { return kind() == Kind::kBool; }
  bool boolean() const;             // kBool
  std::string_view string() const;  // kString
  // Members (in ascending key order) or elements.
  std::size_t size() const;
  ValueRef at(std::size_t i) const;
  std::string_view keyAt(std::size_t i) const;  // kObject
  // The member named key of an object.
  std::optional<ValueRef> find(std::string_view key) const;
  // A copy as an nlohmann value, for small parts only.
  nlohmann::json toJSON() const;

 private:
  friend class Document;
  friend Status write(std::ostream& out, ValueRef value, bool indent);
  ValueRef(const detail::DocumentData* doc, std::uint32_t node) : doc_(doc), node_(node) {}
  const detail::DocumentData* doc_;
  std::uint32_t node_;
};

// What of a value to hold: the members named here, each whole or (with
// inner entries) only their own listed members. A list is filtered element
// by element. An empty list keeps everything.
struct Keep {
  std::string_view key;
  std::vector<Keep> inner;
};

class Document {
 public:
  ValueRef root() const;

 private:
  friend Result<Document> parseDocument(std::string_view, const std::vector<Keep>&);
  std::shared_ptr<const detail::DocumentData> data_;
};

// Reads text into a Document, holding only what keep names. The document
// refers to text (texts without escapes are not copied): text must outlive
// it.
Result<Document> parseDocument(std::string_view text, const std::vector<Keep>& keep = {});

// Writes a document value as write(value, indent) would, in pieces, to out.
// A failing stream is an error.
Status write(std::ostream& out, ValueRef value, bool indent);

// ---- records read leniently ---------------------------------------------------
//
// How Go's encoding/json fills a record from an object: keys match field
// names ignoring case (Unicode-wide), members are applied in text order so
// the last of duplicate keys wins and a wrongly typed member is an error even
// when a later one is fine, null leaves a scalar field as it is, integer
// fields take integer literals only. A parsed nlohmann object has lost both
// the order and the spelling of its keys, so records are decoded from the
// members of the text.

struct Member {
  std::string key;       // decoded, as written
  std::string_view raw;  // the value's text as written
};

// The members of an object text in order; nullopt for the literal null. A
// byte order mark is skipped. Errors: the reader's for text that is not JSON,
// "json: cannot unmarshal <kind> into an object" for any other value.
Result<std::optional<std::vector<Member>>> objectMembers(std::string_view text);

// Whether the member fills the field named name (ignoring case).
bool keyIs(const Member& m, std::string_view name);

// Field decoders. A value of the wrong kind gives "json: cannot unmarshal
// <kind> into field <field> of type <type>", field being the member's key
// unless given.
Status decodeString(const Member& m, std::string& into, std::string_view field = {});
Status decodeInt(const Member& m, std::int64_t& into, std::string_view field = {});
Status decodeBool(const Member& m, bool& into, std::string_view field = {});
// A list of texts: null empties it, a null element reads as "".
Status decodeStringList(const Member& m, std::vector<std::string>& into,
                        std::string_view field = {});

// Offset just past the JSON value that starts at or after pos (white space
// skipped), or npos when no complete value starts there.
std::size_t valueEnd(std::string_view text, std::size_t pos);

}  // namespace zururirodo::jsonx
