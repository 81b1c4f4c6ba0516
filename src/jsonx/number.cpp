// Number text forms. Both start from the shortest round-trip digits and
// place the decimal point themselves: std::to_chars in fixed notation would
// print the exact binary value of large doubles (123456789012345677877)
// instead of the shortest digits padded with zeros (123456789012345680000).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "jsonx/internal/detail.h"
#include "jsonx/jsonx.h"

namespace zururirodo::jsonx {

namespace {

struct Decimal {
  bool neg = false;
  char digits[24];  // significant digits, no leading or trailing zeros
  int count = 0;
  int exp = 0;  // value = d.ddd x 10^exp
};

// v must be finite and non-zero.
void decompose(double v, Decimal& d) {
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    d.neg = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  ++p;  // 'e'
  const bool expNeg = *p == '-';
  ++p;  // sign
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  d.exp = expNeg ? -e : e;
}

void appendFixed(std::string& out, const Decimal& d) {
  if (d.neg) out.push_back('-');
  const int point = d.exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(d.digits, static_cast<std::size_t>(d.count));
  } else if (point >= d.count) {
    out.append(d.digits, static_cast<std::size_t>(d.count));
    out.append(static_cast<std::size_t>(point - d.count), '0');
  } else {
    out.append(d.digits, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(d.digits + point, static_cast<std::size_t>(d.count - point));
  }
}

void appendExponent(std::string& out, const Decimal& d, int minExpDigits) {
  if (d.neg) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out.push_back('e');
  out.push_back(d.exp < 0 ? '-' : '+');
  const int e = d.exp < 0 ? -d.exp : d.exp;
  char buf[8];
  const auto res = std::to_chars(buf, buf + sizeof buf, e);
  for (auto n = res.ptr - buf; n < minExpDigits; ++n) out.push_back('0');
  out.append(buf, res.ptr);
}

bool appendSpecial(std::string& out, double v) {
  if (std::isnan(v)) {
    out.append("NaN");
    return true;
  }
  if (std::isinf(v)) {
    out.append(v > 0 ? "+Inf" : "-Inf");
    return true;
  }
  if (v == 0) {
    out.append(std::signbit(v) ? "-0" : "0");
    return true;
  }
  return false;
}

}  // namespace

namespace detail {

void appendNumberJSON(std::string& out, double v) {
  if (appendSpecial(out, v)) return;
  // Integral values well inside 2^53: the integer digits are already the
  // shortest form, and most numbers in practice are of this kind.
  if (v == std::trunc(v) && std::fabs(v) < 1e15) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(v));
    out.append(buf, res.ptr);
    return;
  }
  Decimal d;
  decompose(v, d);
  const double a = std::fabs(v);
  if (a < 1e-6 || a >= 1e21) {
    appendExponent(out, d, 1);
  } else {
    appendFixed(out, d);
  }
}

void appendNumberG(std::string& out, double v) {
  if (appendSpecial(out, v)) return;
  Decimal d;
  decompose(v, d);
  if (d.exp < -4 || d.exp >= 6) {
    appendExponent(out, d, 2);
  } else {
    appendFixed(out, d);
  }
}

}  // namespace detail

std::string formatNumber(double v) {
  std::string out;
  detail::appendNumberJSON(out, v);
  return out;
}

std::string formatNumberG(double v) {
  std::string out;
  detail::appendNumberG(out, v);
  return out;
}

std::string numberText(const nlohmann::json& number, bool goStyle) {
  using nlohmann::json;
  switch (number.type()) {
    case json::value_t::number_integer: {
      const auto i = number.get<json::number_integer_t>();
      return goStyle ? formatNumberG(static_cast<double>(i)) : std::to_string(i);
    }
    case json::value_t::number_unsigned: {
      const auto u = number.get<json::number_unsigned_t>();
      return goStyle ? formatNumberG(static_cast<double>(u)) : std::to_string(u);
    }
    case json::value_t::number_float: {
      const auto f = number.get<json::number_float_t>();
      return goStyle ? formatNumberG(f) : formatNumber(f);
    }
    default:
      return {};
  }
}

}  // namespace zururirodo::jsonx
