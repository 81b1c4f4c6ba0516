#pragma once
// Percent-escaping as Go's net/url writes it: request paths and queries to
// the platform and the usage-statistics endpoint's own query.
#include <string>
#include <string_view>

namespace zururirodo::url {

// url.PathEscape: letters, digits and -_.~$&+:=@ stay, every other byte is
// %XX (upper-case hex).
std::string pathEscape(std::string_view s);
// url.QueryEscape: letters, digits and -_.~ stay, a blank becomes "+", every
// other byte is %XX (upper-case hex).
std::string queryEscape(std::string_view s);

}  // namespace zururirodo::url
