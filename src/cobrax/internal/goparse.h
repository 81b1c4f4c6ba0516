#pragma once
// Value parsing with the exact rules and error texts of the Go library calls
// our flag syntax mirrors (strconv.ParseInt base 0, strconv.ParseBool, one
// record of encoding/csv). Internal to cobrax; exposed for its tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zururirodo::cobrax::detail {

// strconv.ParseInt(s, 0, 64): optional sign, 0x/0o/0b/0 prefixes, '_'
// between digits. Errors: `strconv.ParseInt: parsing "s": invalid syntax`
// or `...: value out of range`.
Result<std::int64_t> parseInt(std::string_view s);

// strconv.ParseBool: 1 t T TRUE true True / 0 f F FALSE false False.
Result<bool> parseBool(std::string_view s);

// The first record of s read as CSV (comma separated, RFC 4180 quoting,
// empty lines skipped); "" gives no fields. Errors as encoding/csv words them
// ("parse error on line 1, column 2: bare \" in non-quoted-field").
Result<std::vector<std::string>> readCSVRecord(std::string_view s);

// strconv.QuoteRune of a single byte taken as a code point ('x', '\n', 'ä').
std::string quoteByteRune(unsigned char c);

// Go's strings.ToLower-based Levenshtein distance of cobra's suggestions
// (byte-wise after lower-casing).
int levenshtein(std::string_view s, std::string_view t);

}  // namespace zururirodo::cobrax::detail
