// URL reading and query encoding as Go's net/url does it: host names are
// compared with what the sibling CLI reports, and the collection endpoint's
// own query must come out exactly as Go's url.Values.Encode writes it.
#include <algorithm>
#include <map>
#include <vector>

#include "base/text.h"
#include "base/url.h"
#include "usagestats/internal.h"

namespace zururirodo::usagestats {
namespace detail {
namespace {

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Returns -1 for a non-hex byte, so callers test both digits before combining them: "4A" gives 4 *
// 16 + 10 = 74.
int unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes what follows the host, colon included. Empty, ":" and ":8080" pass; "8080" and ":80a"
// fail. The size of the number is not checked.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Bytes from 0x80 up pass so that UTF-8 names may stand unescaped. "%" is absent because
// unescapeHost handles it before asking here.
bool hostCharAllowed(unsigned char c) {
  if (isAlnum(c) || c >= 0x80) return true;
  return std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// Go's unescape in host mode: only bytes >= 0x80 (and %25) may be escaped.
std::optional<std::string> unescapeHost(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0) return std::nullopt;
      const int hi = unhex(s[i + 1]);
      // A high digit below 8 means a byte under 0x80, which must be written plainly: "%41" is
      // refused instead of becoming "A", while "%E4" yields byte 0xE4. "%25" is the exception and
      // yields "%".
      if (hi < 8 && s.substr(i, 3) != "%25") return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + unhex(s[i + 2])));
      i += 2;
      continue;
    }
    if (!hostCharAllowed(c)) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Every "%" starts a two-digit hex escape (Go rejects the URL otherwise).
bool validEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

// "%" is in the accepted set because validEscapes has already proved that each one starts a full
// escape. "@" is there because parseURL splits at the last "@", so earlier ones stay in this part.
bool validUserinfo(std::string_view s) {
  if (!validEscapes(s)) return false;
  for (unsigned char c : s) {
    if (isAlnum(c)) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(static_cast<char>(c)) ==
        std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Go's parseHost; the host with its port, unescaped.
std::optional<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (!validOptionalPort(host.substr(close + 1))) return std::nullopt;
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(host.substr(colon))) return std::nullopt;
  }
  return unescapeHost(host);
}

// Go's splitHostPort as url.Hostname uses it.
std::string hostnameOf(std::string_view hostPort) {
  std::string_view host = hostPort;
  // The last colon separates a port only if digits or nothing follow it. "[::1]:8080" loses
  // ":8080" and then its brackets, giving "::1"; in "[::1]" the tail ":1]" is no port, so just the
  // brackets go.
  if (const std::size_t colon = hostPort.rfind(':');
      colon != std::string_view::npos && validOptionalPort(hostPort.substr(colon))) {
    host = hostPort.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

// Decodes one key or value: "a+b%26c" becomes "a b&c". It must run after the split at "&" and "=",
// or an escaped separator would divide the pair.
std::optional<std::string> queryUnescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0) return std::nullopt;
      out.push_back(static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2])));
      i += 2;
    } else if (s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<URLParts> parseURL(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  URLParts u;
  // The fragment is cut first, so a "?" or ":" behind "#" is not taken for a query or a scheme.
  // Its escapes are still checked, but it is not copied into u.
  std::string_view rest = text.substr(0, text.find('#'));
  if (rest.size() < text.size() && !validEscapes(text.substr(rest.size() + 1))) return std::nullopt;

  // Scheme: a letter, then letters, digits, "+", "-", "." up to ":".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing protocol scheme
      u.scheme = text::toLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  const std::size_t q = rest.find('?');
  if (q != std::string_view::npos) u.rawQuery = std::string(rest.substr(q + 1));
  {
    const std::string_view noFragment = text.substr(0, text.find('#'));
    const std::size_t schemeLen = noFragment.size() - rest.size();
    u.beforeQuery = std::string(
        q == std::string_view::npos ? noFragment : noFragment.substr(0, schemeLen + q));
  }
  rest = rest.substr(0, q);

  if (rest.substr(0, 1) != "/") {
    if (!u.scheme.empty()) return u;  // opaque: no host
    // A relative path whose first segment holds a colon is ambiguous.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) return std::nullopt;
    if (!validEscapes(rest)) return std::nullopt;
    return u;  // a bare path: no host
  }
  std::string_view path = rest;
  if (rest.substr(0, 2) == "//" && (!u.scheme.empty() || rest.substr(0, 3) != "///")) {
    std::string_view authority = rest.substr(2);
    const std::size_t slash = authority.find('/');
    path = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    std::string_view hostPart = authority;
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      if (!validUserinfo(authority.substr(0, at))) return std::nullopt;
      hostPart = authority.substr(at + 1);
    }
    auto host = parseHost(hostPart);
    if (!host) return std::nullopt;
    u.host = *host;
    u.hostname = hostnameOf(u.host);
  }
  if (!validEscapes(path)) return std::nullopt;
  return u;
}

std::optional<std::string> collectURL(std::string_view endpoint, std::string_view measurementID,
                                      std::string_view apiSecret) {
  auto u = parseURL(endpoint);
  if (!u || (u->scheme != "http" && u->scheme != "https") || u->hostname.empty()) {
    return std::nullopt;
  }
  // url.Values: the endpoint's own pairs (malformed ones dropped), then Set.
  std::map<std::string, std::vector<std::string>> values;
  std::string_view query = u->rawQuery;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    // A pair without "=" gets an empty value and is written back as "key=".
    auto value =
        queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) continue;
    values[*key].push_back(*value);
  }
  // Assignment replaces values the endpoint had under these names. The map's key order is the
  // output order, and repeated keys keep theirs: "?z=1&a=3&a=2" comes out as a=3, a=2, api_secret,
  // measurement_id, z=1.
  values["api_secret"] = {std::string(apiSecret)};
  values["measurement_id"] = {std::string(measurementID)};

  std::string out = u->beforeQuery + "?";
  bool first = true;
  for (const auto& [key, list] : values) {
    for (const auto& v : list) {
      if (!first) out += '&';
      first = false;
      out += url::queryEscape(key) + "=" + url::queryEscape(v);
    }
  }
  return out;
}

// Expects a lower-case name without port or brackets, as httpSend passes it.
bool isLoopbackHost(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  // A dotted quad in 127.0.0.0/8.
  if (host.substr(0, 4) != "127.") return false;
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    std::size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    std::string_view part = host.substr(i, j - i);
    // Length and digits are tested first, so std::stoi sees one to three digits and cannot throw.
    // "127.0.0.1." fails on its empty last part, "127.1" on the final count.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(part)) > 255) {
      return false;
    }
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

}  // namespace detail

std::string Hostname(std::string_view text) {
  std::string t = text::trim(text);
  if (t.empty()) return "";
  if (t.find("://") == std::string::npos) t = "https://" + t;
  auto u = detail::parseURL(t);
  if (!u) return "";
  std::string host = text::toLower(u->hostname);
  if (host.empty() || host.find_first_of("/?#@") != std::string::npos) return "";
  return host;
}

}  // namespace zururirodo::usagestats
