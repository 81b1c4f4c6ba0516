#pragma once
// The package's constant tables and value readers. Shared with the tests;
// other packages go through webfilter.h.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zururirodo::webfilter {

// The filter types the web pages accept (aliases are not among them).
std::span<const std::string_view> validFilterTypes();
bool isValidFilterType(std::string_view t);

// The type that means "not t", when one exists without loss.
std::optional<std::string_view> filterTypeNegation(std::string_view t);

// Canonical type for an alias (EMPTY, NOT_EMPTY, LIKE, NOT_LIKE).
std::optional<std::string_view> filterTypeAlias(std::string_view t);

// False for the types whose filterValue is free-form and never examined.
bool filterTypeRequiresValue(std::string_view t);

// Metadata keys the web pages need to show a condition, in reporting order.
inline constexpr std::array<std::string_view, 4> fieldMetadataKeys = {"dsId", "name", "fdType",
                                                                      "metaType"};

// A value read where text is expected: absent (nullptr) and null read as "",
// a text as itself, anything else as its default text form (3, 1.5, 1e+06,
// true, [a b], map[k:v]). Not trimmed.
std::string stringValue(const nlohmann::json* value);

}  // namespace zururirodo::webfilter
