// The report read back: what explain-error decodes, leniently, from a report
// file or a saved check result.
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/sys.h"
#include "base/text.h"
#include "jsonx/jsonx.h"
#include "metrictemplate/internal/report.h"

namespace zururirodo::metrictemplate {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Names a value's kind for error texts. Null would also land in the default and read as "number",
// so the decoders deal with null before they ask.
std::string_view kindOf(const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::string: return "string";
    case ordered_json::value_t::object: return "object";
    case ordered_json::value_t::array: return "array";
    case ordered_json::value_t::boolean: return "bool";
    default: return "number";
  }
}

// key is the field that was being decoded, not a full path: a text in a diagnostic's row gives
// "json: cannot unmarshal string into field row of type int".
Error typeError(const ordered_json& v, std::string_view key, std::string_view want) {
  return Error(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", kindOf(v), key, want));
}

// Null counts as success and leaves into as it was, so a fresh record keeps its empty string.
Status decodeString(const ordered_json& v, std::string_view key, std::string& into) {
  if (v.is_null()) return {};
  if (!v.is_string()) return std::unexpected(typeError(v, key, "string"));
  into = v.get<std::string>();
  return {};
}

// Accepts whole numbers within int's range. 2147483647 is stored, while 2147483648 and 3.5 end in
// the number error below; null leaves into unchanged.
Status decodeInt(const ordered_json& v, std::string_view key, int& into) {
  if (v.is_null()) return {};
  // True for both signed and unsigned storage. Each must be read through its own type, because an
  // unsigned value above the int64 range would change its value if read as signed.
  if (v.is_number_integer()) {
    // Unsigned values beyond int64 and anything beyond int are out of range.
    const bool fits =
        v.is_number_unsigned()
            ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
            : (v.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
               v.get<std::int64_t>() <= std::numeric_limits<int>::max());
    if (fits) {
      into = v.is_number_unsigned() ? static_cast<int>(v.get<std::uint64_t>())
                                    : static_cast<int>(v.get<std::int64_t>());
      return {};
    }
  }
  // The readers keep -0 as the double -0 (JSON numbers are doubles); as an
  // integer it is 0.
  if (v.is_number_float() && v.get<double>() == 0 && std::signbit(v.get<double>())) {
    into = 0;
    return {};
  }
  if (v.is_number()) {
    return fail(fmt::format("json: cannot unmarshal number {} into field {} of type int",
                            jsonx::numberText(json(v), false), key));
  }
  return std::unexpected(typeError(v, key, "int"));
}

// Unlike a scalar, null here empties the target. The list is built aside and moved in at the end,
// so a bad item leaves into untouched. A null item becomes an empty string: ["a", null] gives
// {"a", ""}.
Status decodeStringList(const ordered_json& v, std::string_view key,
                        std::vector<std::string>& into) {
  if (v.is_null()) {
    into.clear();
    return {};
  }
  if (!v.is_array()) return std::unexpected(typeError(v, key, "[]string"));
  std::vector<std::string> out;
  for (const auto& item : v) {
    std::string s;
    if (auto ok = decodeString(item, key, s); !ok) return ok;
    out.push_back(std::move(s));
  }
  into = std::move(out);
  return {};
}

// Follows the list rules for an object: null clears, and into is replaced only once all values
// have decoded. A null value yields T's default, 0 or "". Errors name the map's field, key, and
// not the entry that failed.
template <class T, class DecodeValue>
Status decodeMap(const ordered_json& v, std::string_view key, std::string_view want,
                 std::map<std::string, T>& into, DecodeValue decodeValue) {
  if (v.is_null()) {
    into.clear();
    return {};
  }
  if (!v.is_object()) return std::unexpected(typeError(v, key, want));
  std::map<std::string, T> out;
  for (const auto& [k, item] : v.items()) {
    T value{};
    if (auto ok = decodeValue(item, key, value); !ok) return ok;
    out.insert_or_assign(k, std::move(value));
  }
  into = std::move(out);
  return {};
}

// Calls assign(key, value) for each member of an object whose key equals
// one of names ignoring case; other members are skipped.
template <class Assign>
Status forEachKnownMember(const ordered_json& object, std::initializer_list<std::string_view> names,
                          Assign assign) {
  // Keys that differ only in case all match and are assigned in document order, so after
  // "RowCount": 1 and "rowcount": 2 the field holds 2. The first failing assign ends the walk.
  for (const auto& [key, value] : object.items()) {
    for (std::string_view name : names) {
      if (!text::equalFold(key, name)) continue;
      // assign gets the listed spelling, not the document's, which lets the callers compare with
      // plain ==.
      if (auto ok = assign(name, value); !ok) return ok;
      break;
    }
  }
  return {};
}

// A null item is accepted and leaves the record at its defaults, so it still takes a place in the
// list.
Status decodeDiagnostic(const ordered_json& v, Diagnostic& d) {
  if (v.is_null()) return {};
  if (!v.is_object()) return std::unexpected(typeError(v, "diagnostics", "Diagnostic"));
  return forEachKnownMember(
      v, {"code", "severity", "sheet", "row", "column", "message", "expected", "example"},
      [&](std::string_view name, const ordered_json& value) -> Status {
        if (name == "code") return decodeString(value, name, d.Code);
        if (name == "severity") return decodeString(value, name, d.Severity);
        if (name == "sheet") return decodeString(value, name, d.Sheet);
        if (name == "row") return decodeInt(value, name, d.Row);
        if (name == "column") return decodeString(value, name, d.Column);
        if (name == "message") return decodeString(value, name, d.Message);
        if (name == "expected") return decodeString(value, name, d.Expected);
        // The last name needs no test because the list above admits nothing else. A name added to
        // that list without its own branch would be decoded into Example.
        return decodeString(value, name, d.Example);
      });
}

// Works like decodeDiagnostic, with errorRowCount as the name that falls through to the last
// return.
Status decodeSheetReport(const ordered_json& v, SheetReport& s) {
  if (v.is_null()) return {};
  if (!v.is_object()) return std::unexpected(typeError(v, "sheets", "SheetReport"));
  return forEachKnownMember(
      v, {"name", "outputRowCount", "readyRowCount", "needsReviewCount", "errorRowCount"},
      [&](std::string_view name, const ordered_json& value) -> Status {
        if (name == "name") return decodeString(value, name, s.Name);
        if (name == "outputRowCount") return decodeInt(value, name, s.OutputRowCount);
        if (name == "readyRowCount") return decodeInt(value, name, s.ReadyRowCount);
        if (name == "needsReviewCount") return decodeInt(value, name, s.NeedsReviewCount);
        return decodeInt(value, name, s.ErrorRowCount);
      });
}

// want is the type text used in errors, such as "[]SheetReport". Records are collected aside, so
// into keeps its old content when one of them fails.
template <class T, class DecodeItem>
Status decodeRecordList(const ordered_json& v, std::string_view key, std::string_view want,
                        std::vector<T>& into, DecodeItem decodeItem) {
  if (v.is_null()) {
    into.clear();
    return {};
  }
  if (!v.is_array()) return std::unexpected(typeError(v, key, want));
  std::vector<T> out;
  for (const auto& item : v) {
    T record{};
    if (auto ok = decodeItem(item, record); !ok) return ok;
    out.push_back(std::move(record));
  }
  into = std::move(out);
  return {};
}

// Both decoders match against this list. A spelling here must agree with the comparisons in
// decodeField, and for containers also with isList or isMap in StreamDecoder. The views refer to
// string literals, so they can be kept for as long as needed.
const std::initializer_list<std::string_view> kReportKeys = {
    "inputPath",        "outputPath",          "reportPath",     "sheetName",
    "headerRow",        "rowCount",            "outputRowCount", "readyRowCount",
    "needsReviewCount", "errorRowCount",       "droppedColumnCount",
    "autoFilledCellCount", "mappedColumns",    "droppedColumns", "requiredBizAttrs",
    "remoteLookups",    "sheets",              "diagnostics",    "notes"};

// One known member of the report, whole.
Status decodeField(Report& r, std::string_view name, const ordered_json& v) {
  if (name == "inputPath") return decodeString(v, name, r.InputPath);
  if (name == "outputPath") return decodeString(v, name, r.OutputPath);
  if (name == "reportPath") return decodeString(v, name, r.ReportPath);
  if (name == "sheetName") return decodeString(v, name, r.SheetName);
  if (name == "headerRow") return decodeInt(v, name, r.HeaderRow);
  if (name == "rowCount") return decodeInt(v, name, r.RowCount);
  if (name == "outputRowCount") return decodeInt(v, name, r.OutputRowCount);
  if (name == "readyRowCount") return decodeInt(v, name, r.ReadyRowCount);
  if (name == "needsReviewCount") return decodeInt(v, name, r.NeedsReviewCount);
  if (name == "errorRowCount") return decodeInt(v, name, r.ErrorRowCount);
  if (name == "droppedColumnCount") return decodeInt(v, name, r.DroppedColumnCount);
  if (name == "autoFilledCellCount") return decodeInt(v, name, r.AutoFilledCellCount);
  if (name == "mappedColumns") {
    return decodeMap<std::string>(v, name, "map[string]string", r.MappedColumns, decodeString);
  }
  if (name == "droppedColumns") return decodeStringList(v, name, r.DroppedColumns);
  // Null and [] differ here: null leaves the optional unset, while [] sets it to an empty list.
  if (name == "requiredBizAttrs") {
    if (v.is_null()) {
      r.RequiredBizAttrs.reset();
      return {};
    }
    std::vector<std::string> names;
    if (auto st = decodeStringList(v, name, names); !st) return st;
    r.RequiredBizAttrs = std::move(names);
    return {};
  }
  if (name == "remoteLookups") {
    return decodeMap<int>(v, name, "map[string]int", r.RemoteLookups, decodeInt);
  }
  if (name == "sheets") {
    return decodeRecordList<SheetReport>(v, name, "[]SheetReport", r.Sheets, decodeSheetReport);
  }
  if (name == "diagnostics") {
    return decodeRecordList<Diagnostic>(v, name, "[]Diagnostic", r.Diagnostics,
                                        decodeDiagnostic);
  }
  // Notes takes whatever name is left, so a new entry in kReportKeys needs a branch above this
  // line.
  return decodeStringList(v, name, r.Notes);
}

// The known name key stands for, ignoring case, or empty.
std::string_view knownName(std::string_view key, std::initializer_list<std::string_view> names) {
  // Returns the listed literal rather than a view of key, whose text belongs to the parser and is
  // gone once parsing moves on.
  for (std::string_view name : names) {
    if (text::equalFold(key, name)) return name;
  }
  return {};
}

// A value of the given kind, for the type error of a container that is
// skipped rather than built.
ordered_json placeholder(bool isObject) {
  // An empty container is enough, since the decoders check the kind of a value before they look
  // inside it.
  return isObject ? ordered_json::object() : ordered_json::array();
}

// Reads a file in chunks for nlohmann's lexer, remembering the last bytes
// handed over (to tell -0 from 0) and whether a NUL byte passed, which the
// lexer would take for the end of input.
class ChunkReader {
 public:
  // Borrows the descriptor; whoever opened it closes it, after the last read.
  explicit ChunkReader(int fd) : fd_(fd) {}

  // Refills the buffer when it is used up, so it must have returned true before peek or advance.
  // The end, once seen, is remembered and no further read is made.
  bool available() {
    if (pos_ < len_) return true;
    if (done_) return false;
    for (;;) {
      const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n > 0) {
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        return true;
      }
      // A read interrupted by a signal has delivered nothing and is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      // To the lexer a failed read looks just like the end of the file. The flag lets clean()
      // reject a text that parsed only because it was cut at a lucky place.
      failed_ = n < 0;
      done_ = true;
      return false;
    }
  }
  char peek() const { return buf_[pos_]; }
  void advance() {
    const char c = buf_[pos_++];
    if (c == '\0') sawNul_ = true;
    // The last three bytes are kept apart from buf_, because a refill overwrites the bytes that
    // came before it.
    last_[0] = last_[1];
    last_[1] = last_[2];
    last_[2] = c;
  }
  // Called right after an integer token 0: the lexer has taken one byte
  // past the token unless the input ended with it.
  bool negativeZero() const {
    // For "[-0]" the bytes are '-', '0', ']', so the digit sits in the middle. For a text that is
    // just "-0" nothing follows, and the digit is the last byte. done_ tells the two layouts
    // apart.
    if (done_ && last_[2] == '0') return last_[1] == '-';
    return last_[1] == '0' && last_[0] == '-';
  }
  // Meaningful after parsing has finished, when the bytes have passed through advance.
  bool clean() const { return !failed_ && !sawNul_; }

 private:
  int fd_;
  // 1 << 16 is 65536 bytes, the most that one read can bring in.
  std::array<char, 1 << 16> buf_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool done_ = false;
  bool failed_ = false;
  bool sawNul_ = false;
  std::array<char, 3> last_{};
};

// Gives ChunkReader the iterator form that sax_parse takes. Copies share the reader's single
// position, so this is for one pass over the input; a default-made iterator stands for the end.
class ChunkIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  explicit ChunkIterator(ChunkReader* reader = nullptr) : reader_(reader) {}
  char operator*() const { return reader_->peek(); }
  ChunkIterator& operator++() {
    reader_->advance();
    return *this;
  }
  ChunkIterator operator++(int) {
    ChunkIterator old = *this;
    ++*this;
    return old;
  }
  // Two iterators are equal when both are at the end or neither is, which is enough for the test
  // against the end iterator. Comparing may read the next chunk from the file.
  bool operator==(const ChunkIterator& o) const { return atEnd() == o.atEnd(); }

 private:
  bool atEnd() const { return reader_ == nullptr || !reader_->available(); }
  ChunkReader* reader_;
};

// Decodes the report as nlohmann's parser reads it, holding only the
// report's records: list items and map values are decoded one at a time,
// members the report does not know are passed over unbuilt. It refuses
// (and the caller reads the file the whole way) whatever needs the whole
// text: a syntax error (told in encoding/json's words), bytes that are not
// UTF-8, lone surrogates, nesting past the limit.
class StreamDecoder {
 public:
  explicit StreamDecoder(ChunkReader& reader) : reader_(reader) {}

  bool null() { return scalar(ordered_json(nullptr)); }
  bool boolean(bool v) { return scalar(ordered_json(v)); }
  bool number_integer(std::int64_t v) {
    // Stored as a double so that the sign survives; decodeInt turns it back into 0 for integer
    // fields.
    if (v == 0 && reader_.negativeZero()) return scalar(ordered_json(-0.0));
    return scalar(ordered_json(v));
  }
  bool number_unsigned(std::uint64_t v) { return scalar(ordered_json(v)); }
  bool number_float(double v, const std::string& /*text*/) { return scalar(ordered_json(v)); }
  bool string(std::string& v) { return scalar(ordered_json(std::move(v))); }
  // JSON text has no binary values, so this exists only to complete the handler interface.
  bool binary(ordered_json::binary_t& /*v*/) { return false; }
  bool start_object(std::size_t /*size*/) { return open(true); }
  bool start_array(std::size_t /*size*/) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    // A key inside a skipped container belongs to nothing that is being built.
    if (skipDepth_ > 0) return true;
    if (!dom_.empty()) {
      // operator[] creates the entry or finds the earlier one, and place() fills it next. The
      // pointer is used before this object gains another key, which could move its entries.
      slot_ = &(*dom_.back()->get_ptr<ordered_json::object_t*>())[k];
    } else if (frames_.back().kind == Frame::kRoot) {
      member_ = knownName(k, kReportKeys);
      // Set before the value is decoded, so a file with one known key counts as a report even if
      // that value has the wrong type.
      if (!member_.empty()) knownKey_ = true;
    } else {
      // Kept until the value arrives, since decodeMapValue needs both halves of the entry.
      mapKey_ = std::move(k);
    }
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*ex*/) {
    // Ends the parse with false, which run() turns into an empty optional.
    return false;
  }

  // Nothing when nlohmann's parser refused the text.
  std::optional<Result<Report>> run() {
    // The true asks for strict parsing, so text after the root value is refused; the false leaves
    // comments disallowed.
    const bool parsed = ordered_json::sax_parse(ChunkIterator(&reader_), ChunkIterator(), this,
                                                ordered_json::input_format_t::json, true, false);
    if (!parsed || !reader_.clean()) return std::nullopt;
    // Looked at only after the whole text has parsed. A type error followed by a syntax error thus
    // goes back to the caller undecided, and decodeReport, which parses before it decodes, reports
    // the syntax error.
    if (error_) return std::unexpected(*error_);
    return std::move(report_);
  }

  // An object without any of the report's keys is some other JSON file.
  bool notAReport() const { return rootObject_ && !knownKey_; }

 private:
  bool rootObject_ = false;
  bool knownKey_ = false;
  // One open container that is decoded piece by piece. member is empty for the root; otherwise it
  // is the kReportKeys name that receives the collected values.
  struct Frame {
    enum Kind { kRoot, kList, kMap } kind;
    std::string_view member;
  };

  // Where the value now starting goes.
  enum class Target { kRoot, kMember, kItem, kMapValue };
  // Read from the innermost frame. Records being built in dom_ and skipped containers have no
  // frame, so callers handle those states first.
  Target target() const {
    if (frames_.empty()) return Target::kRoot;
    switch (frames_.back().kind) {
      case Frame::kRoot: return Target::kMember;
      case Frame::kList: return Target::kItem;
      default: return Target::kMapValue;
    }
  }

  // The first error wins. Parsing goes on after it, but nothing more is decoded.
  void note(Status st) {
    if (!st && !error_) error_ = st.error();
  }

  // Any value without children comes through here. It returns true even after a type error, as
  // false would mean that the text itself was refused.
  bool scalar(ordered_json v) {
    if (skipDepth_ > 0) return true;
    if (!dom_.empty()) {
      place(std::move(v));
      return true;
    }
    finish(v);
    return true;
  }

  // A whole value at the current target: decoded into the report.
  void finish(const ordered_json& v) {
    if (error_) return;
    switch (target()) {
      case Target::kRoot:
        // A null root is an empty report; any other scalar, or an array, is a type error.
        if (!v.is_null()) {
          note(fail(fmt::format("json: cannot unmarshal {} into an object", kindOf(v))));
        }
        return;
      case Target::kMember:
        // member_ is empty for a key the report does not know, and its value is dropped.
        if (!member_.empty()) note(decodeField(report_, member_, v));
        return;
      case Target::kItem: return decodeItem(frames_.back().member, v);
      case Target::kMapValue: return decodeMapValue(frames_.back().member, v);
    }
  }

  void decodeItem(std::string_view member, const ordered_json& v) {
    if (member == "sheets") {
      SheetReport s{};
      note(decodeSheetReport(v, s));
      // Added even when decoding failed; that is harmless because close() does not move a list
      // into the report once error_ is set.
      sheets_.push_back(std::move(s));
    } else if (member == "diagnostics") {
      Diagnostic d{};
      note(decodeDiagnostic(v, d));
      diagnostics_.push_back(std::move(d));
    } else {
      std::string s;
      note(decodeString(v, member, s));
      strings_.push_back(std::move(s));
    }
  }

  void decodeMapValue(std::string_view member, const ordered_json& v) {
    if (member == "remoteLookups") {
      int n = 0;
      note(decodeInt(v, member, n));
      intMap_.insert_or_assign(std::move(mapKey_), n);
    } else {
      std::string s;
      note(decodeString(v, member, s));
      stringMap_.insert_or_assign(std::move(mapKey_), std::move(s));
    }
  }

  static bool isList(std::string_view m) {
    return m == "droppedColumns" || m == "requiredBizAttrs" || m == "notes" || m == "sheets" ||
           m == "diagnostics";
  }
  static bool isMap(std::string_view m) { return m == "mappedColumns" || m == "remoteLookups"; }

  bool open(bool isObject) {
    // Checked before the depth is counted, so skipped containers are held to the same limit as
    // decoded ones.
    if (depth_ >= jsonx::kMaxDepth) return false;
    ++depth_;
    if (skipDepth_ > 0) {
      // Only the depth is tracked, so that close() can tell when the skipped container itself
      // ends.
      ++skipDepth_;
      return true;
    }
    if (!dom_.empty()) {
      // The nested container goes into its parent first and is then filled in place. Its address
      // holds while it is open, because the parent gains no entries until it closes.
      dom_.push_back(place(placeholder(isObject)));
      return true;
    }
    const Target t = target();
    const std::string_view member = t == Target::kRoot ? "" : frames_.back().member;
    bool descend = false;
    if (t == Target::kRoot) {
      descend = isObject;
      if (descend) frames_.push_back({Frame::kRoot, {}});
      rootObject_ = isObject;
    } else if (t == Target::kMember && !member_.empty() && !error_) {
      // The shape must fit the member: mappedColumns descends for an object and notes for an
      // array. An object under notes does not descend and becomes a type error below.
      descend = isObject ? isMap(member_) : isList(member_);
      if (descend) {
        frames_.push_back({isObject ? Frame::kMap : Frame::kList, member_});
        // Each list or map starts empty, so when a key occurs twice the later container replaces
        // the earlier one instead of extending it.
        strings_.clear();
        sheets_.clear();
        diagnostics_.clear();
        stringMap_.clear();
        intMap_.clear();
      }
    } else if (t == Target::kItem && isObject && !error_ &&
               (member == "sheets" || member == "diagnostics")) {
      // One record of a list: small, built and decoded as a whole.
      domRoot_ = ordered_json::object();
      // domRoot_ is a member, so its address is steady while the record grows below it.
      dom_.push_back(&domRoot_);
      return true;
    }
    if (!descend) {
      // Reports a container where none fits, such as an array as the root or an object as
      // rowCount. One under an unknown key is passed over without an error.
      if (t != Target::kMember || !member_.empty()) finish(placeholder(isObject));
      // For {"x": {"a": [1]}, "rowCount": 5} the object under x sets 1, its array makes 2, and the
      // two closings bring it back to 0, so rowCount is decoded normally.
      skipDepth_ = 1;
    }
    return true;
  }

  // Mirrors open(): skipped containers first, then records in dom_, then frames. The order must be
  // the same in both, or a closing would be charged to the wrong stack.
  bool close() {
    --depth_;
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    if (!dom_.empty()) {
      dom_.pop_back();
      // With the outermost object closed the record is complete. The innermost frame is the list
      // again, so finish() sees it as an item.
      if (dom_.empty()) finish(domRoot_);
      return true;
    }
    const Frame f = frames_.back();
    frames_.pop_back();
    // After an error the collected values are not handed over, since run() returns the error and
    // not the report.
    if (f.kind == Frame::kRoot || error_) return true;
    if (f.member == "sheets") {
      report_.Sheets = std::move(sheets_);
    } else if (f.member == "diagnostics") {
      report_.Diagnostics = std::move(diagnostics_);
    } else if (f.member == "droppedColumns") {
      report_.DroppedColumns = std::move(strings_);
    } else if (f.member == "notes") {
      report_.Notes = std::move(strings_);
    } else if (f.member == "requiredBizAttrs") {
      report_.RequiredBizAttrs = std::move(strings_);
    } else if (f.member == "remoteLookups") {
      report_.RemoteLookups = std::move(intMap_);
    } else {
      report_.MappedColumns = std::move(stringMap_);
    }
    strings_.clear();
    return true;
  }

  // Adds a value to the record being built; the last of duplicate keys wins.
  ordered_json* place(ordered_json v) {
    ordered_json* top = dom_.back();
    if (auto* items = top->get_ptr<ordered_json::array_t*>()) {
      items->push_back(std::move(v));
      return &items->back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  ChunkReader& reader_;
  Report report_;
  // Holds a type error only; a refused text is signalled by sax_parse's result.
  std::optional<Error> error_;
  std::vector<Frame> frames_;
  std::string_view member_;
  std::string mapKey_;
  int depth_ = 0;
  // Number of open containers inside the skipped one, itself included; 0 means nothing is being
  // skipped.
  int skipDepth_ = 0;
  ordered_json domRoot_;
  // The open containers of the current record, outermost first; empty when no record is being
  // built.
  std::vector<ordered_json*> dom_;
  ordered_json* slot_ = nullptr;
  // Serves three members in turn: droppedColumns, notes and requiredBizAttrs. They can share it
  // because only one list is open at a time.
  std::vector<std::string> strings_;
  std::vector<SheetReport> sheets_;
  std::vector<Diagnostic> diagnostics_;
  std::map<std::string, std::string> stringMap_;
  std::map<std::string, int> intMap_;
};
}  // namespace

// Parses the whole text before decoding, so a syntax error is reported ahead of any type error. A
// null document gives an empty report and leaves *notAReport unwritten, so the caller must set it
// beforehand.
Result<Report> decodeReport(std::string_view text, bool* notAReport) {
  auto parsed = jsonx::parseOrdered(text);
  if (!parsed) return std::unexpected(parsed.error());
  Report r;
  if (parsed->is_null()) return r;
  if (!parsed->is_object()) {
    return fail(fmt::format("json: cannot unmarshal {} into an object", kindOf(*parsed)));
  }
  bool known = false;
  auto ok = forEachKnownMember(*parsed, kReportKeys,
                               [&](std::string_view name, const ordered_json& v) -> Status {
                                 known = true;
                                 return decodeField(r, name, v);
                               });
  if (!ok) return std::unexpected(ok.error());
  // Written only on success, and an empty object {} counts as not a report too.
  if (notAReport != nullptr) *notAReport = !known;
  return r;
}

Result<Report> ReadReport(std::string_view pathIn) {
  const std::string path(text::trim(pathIn));
  // A regular file is decoded as it is read, so a large report costs about
  // what its records take; whatever that cannot settle (syntax errors in
  // Go's words, repaired text, a device or FIFO) is read whole as before.
  if (auto limit = sys::readLimit(); limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      std::optional<Result<Report>> streamed;
      bool foreign = false;
      // The type is asked of the open descriptor, so the answer is about the very file that will
      // be read. Other kinds skip the streaming pass.
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ChunkReader reader(fd);
        StreamDecoder decoder(reader);
        streamed = decoder.run();
        // Copied out here because reader and decoder end with this block.
        foreign = decoder.notAReport();
      }
      ::close(fd);
      // Empty means the text was not settled, and control falls through to the full read. A type
      // error is final and is returned from here.
      if (streamed) {
        if (!*streamed) return failWrap("解析模板 report 失败: ", streamed->error());
        if (foreign) return fail(fmt::format("文件不是模板 report: {}", path));
        return std::move(*streamed);
      }
    }
  }
  auto data = sys::readWholeFile(path);
  if (!data) return failWrap("读取模板 report 失败: ", data.error());
  bool foreign = false;
  // Repeats the decoding from the full text, with the same field decoders and the same two
  // outcomes as above: a wrapped error or a foreign file.
  auto report = decodeReport(*data, &foreign);
  if (!report) return failWrap("解析模板 report 失败: ", report.error());
  // {"a":1} is valid JSON but no report: reading it as an empty one would
  // report a clean result for a file that says nothing.
  if (foreign) return fail(fmt::format("文件不是模板 report: {}", path));
  return report;
}

// Counts the diagnostics of error severity and falls back on the row counter when there are none.
// Two such diagnostics with ErrorRowCount 5 give 2; no diagnostics with ErrorRowCount 3 give 3.
int ErrorCount(const Report& report) {
  int count = 0;
  for (const Diagnostic& d : report.Diagnostics) {
    if (d.Severity == kSeverityError) ++count;
  }
  if (count == 0 && report.ErrorRowCount > 0) return report.ErrorRowCount;
  return count;
}

// The set removes repeats and sorts, so the order of diagnostics does not matter. The result can
// be empty while ErrorCount is positive, when that count came from ErrorRowCount.
std::vector<std::string> ErrorCodes(const Report& report) {
  std::set<std::string> codes;
  for (const Diagnostic& d : report.Diagnostics) {
    if (d.Severity == kSeverityError) codes.insert(d.Code);
  }
  return {codes.begin(), codes.end()};
}

}  // namespace zururirodo::metrictemplate
