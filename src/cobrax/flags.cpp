/*
 * Registers flags, finds them by name or shorthand, and fills them from command-line text. The
 * typed registration methods write the default to the caller's variable, keep a raw pointer to it
 * together with the kind, and pass the flag to add, which takes ownership. Flag::set later casts
 * that pointer back according to the kind, so kind and target must agree and the variable must
 * outlive the flag. The default is also kept as text for the help output.
 */
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "cobrax/cobrax.h"
#include "cobrax/internal/goparse.h"

namespace zururirodo::cobrax {

// A value is parsed before the target is touched, so a bad bool, integer or CSV record leaves the
// old value in place.
Status Flag::set(std::string_view value) {
  switch (kind) {
    case FlagKind::Text:
      *static_cast<std::string*>(target) = std::string(value);
      return {};
    case FlagKind::Switch: {
      auto v = detail::parseBool(value);
      if (!v) return std::unexpected(v.error());
      *static_cast<bool*>(target) = *v;
      return {};
    }
    case FlagKind::Int: {
      auto v = detail::parseInt(value);
      if (!v) return std::unexpected(v.error());
      *static_cast<std::int64_t*>(target) = *v;
      return {};
    }
    case FlagKind::TextArray: {
      auto* vec = static_cast<std::vector<std::string>*>(target);
      // The first value given replaces the default and later ones append. changed is only read
      // here, so it must still be false during the first call and true afterwards.
      if (!changed) vec->clear();
      vec->emplace_back(value);
      return {};
    }
    case FlagKind::TextSlice: {
      // One value can carry several items: "a,b" followed by "c" ends as a, b, c, where TextArray
      // would keep "a,b" whole.
      auto v = detail::readCSVRecord(value);
      if (!v) return std::unexpected(v.error());
      auto* vec = static_cast<std::vector<std::string>*>(target);
      if (!changed) vec->clear();
      vec->insert(vec->end(), v->begin(), v->end());
      return {};
    }
  }
  return {};
}

std::pair<std::string, std::string> Flag::placeholderAndUsage() const {
  // Usage "read `path` first" gives the name "path" and the usage "read path first". A single back
  // quote has no partner and falls through to the type name.
  std::size_t i = usage.find('`');
  if (i != std::string::npos) {
    std::size_t j = usage.find('`', i + 1);
    if (j != std::string::npos) {
      std::string name = usage.substr(i + 1, j - i - 1);
      return {name, usage.substr(0, i) + name + usage.substr(j + 1)};
    }
  }
  std::string name(typeName());
  if (kind == FlagKind::Switch) name.clear();
  if (kind == FlagKind::TextSlice) name = "strings";
  return {name, usage};
}

std::string_view Flag::typeName() const {
  switch (kind) {
    case FlagKind::Text: return "string";
    case FlagKind::Switch: return "bool";
    case FlagKind::Int: return "int";
    case FlagKind::TextArray: return "stringArray";
    case FlagKind::TextSlice: return "stringSlice";
  }
  return "string";
}

// The literals must match what the registration methods store as defValue, or flagUsages would
// print a needless default.
bool Flag::defaultIsZeroValue() const {
  switch (kind) {
    case FlagKind::Text: return defValue.empty();
    case FlagKind::Switch: return defValue == "false";
    case FlagKind::Int: return defValue == "0";
    case FlagKind::TextArray:
    case FlagKind::TextSlice: return defValue == "[]";
  }
  return true;
}

// The flag lives on the heap, so the returned reference stays valid when flags_ grows. A shorthand
// of 0 means none and skips the duplicate test.
Flag& FlagSet::add(std::unique_ptr<Flag> f) {
  // Duplicates are registration mistakes; fail loudly at start-up.
  if (lookup(f->name) != nullptr || (f->shorthand != 0 && shorthandLookup(f->shorthand))) {
    std::fprintf(stderr, "cobrax: flag --%s defined twice\n", f->name.c_str());
    std::abort();
  }
  flags_.push_back(std::move(f));
  return *flags_.back();
}

Flag& FlagSet::textVar(std::string* p, std::string name, char shorthand, std::string def,
                       std::string usage) {
  *p = def;
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->usage = std::move(usage);
  f->kind = FlagKind::Text;
  f->defValue = std::move(def);
  f->target = p;
  return add(std::move(f));
}

Flag& FlagSet::switchVar(bool* p, std::string name, char shorthand, bool def, std::string usage) {
  *p = def;
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->usage = std::move(usage);
  f->kind = FlagKind::Switch;
  f->defValue = def ? "true" : "false";
  f->noOptDefVal = "true";
  f->target = p;
  return add(std::move(f));
}

Flag& FlagSet::intVar(std::int64_t* p, std::string name, char shorthand, std::int64_t def,
                      std::string usage) {
  *p = def;
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->usage = std::move(usage);
  f->kind = FlagKind::Int;
  f->defValue = fmt::format("{}", def);
  f->target = p;
  return add(std::move(f));
}

Flag& FlagSet::textArrayVar(std::vector<std::string>* p, std::string name, std::string usage) {
  p->clear();
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->usage = std::move(usage);
  f->kind = FlagKind::TextArray;
  f->defValue = "[]";
  f->target = p;
  return add(std::move(f));
}

Flag& FlagSet::textSliceVar(std::vector<std::string>* p, std::string name, std::string usage) {
  p->clear();
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->usage = std::move(usage);
  f->kind = FlagKind::TextSlice;
  f->defValue = "[]";
  f->target = p;
  return add(std::move(f));
}

Flag* FlagSet::lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::shorthandLookup(char c) const {
  // Flags without a shorthand store 0, so searching for 0 would otherwise return the first of
  // them.
  if (c == 0) return nullptr;
  for (const auto& f : flags_) {
    if (f->shorthand == c) return f.get();
  }
  return nullptr;
}

}  // namespace zururirodo::cobrax
