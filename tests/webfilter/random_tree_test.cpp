// Randomized trees: whatever shape a hand-written filter takes, the package
// must answer with a result or a message rooted at "filter" that points at a
// real place in the input, and never crash. Valid trees must keep their
// meaning when negations are folded.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jsonx/jsonx.h"
#include "webfilter/webfilter.h"

namespace zururirodo::webfilter {
namespace {

using json = nlohmann::json;

// Draws random inputs from one seeded engine, so a failing round can be replayed with the same
// seed and standard library; how the distribution maps engine output to numbers is left to the
// library. tree() picks a shape, node_() and composition() build the levels, and condition() and
// operatorNode() the leaves. Faults are kept to a minority of the draws, because a tree of many
// nodes is accepted only if each node is.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  // Returns 0 to n - 1, so n must be at least 1; pick(0) would ask for the range 0 to -1, which is
  // undefined.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  // N is deduced from the array, so adding a text to a table adjusts the odds by itself. The
  // result refers into the array, which callers keep static.
  template <class T, std::size_t N>
  const T& oneOf(const T (&items)[N]) {
    return items[pick(static_cast<int>(N))];
  }

  // At depth 0 only the six scalar cases can be drawn, so the recursion ends after at most depth
  // levels of nesting.
  json junk(int depth) {
    static const char* texts[] = {"", " ", "and", "OR", "EQ", "condition", "条件", "a\tb", "\x01", "null"};
    switch (pick(depth > 0 ? 8 : 6)) {
      case 0: return nullptr;
      case 1: return chance(50);
      case 2: return pick(2000) - 1000;
      case 3: return (pick(2000) - 1000) / 7.0;
      case 4: return oneOf(texts);
      case 5: return 1e21;
      case 6: {
        json a = json::array();
        for (int i = pick(4); i > 0; --i) a.push_back(junk(depth - 1));
        return a;
      }
      default: {
        json o = json::object();
        static const char* keys[] = {"type", "value", "not", "fdId", "x"};
        // A key drawn twice overwrites its earlier value, so three draws may leave fewer than
        // three members.
        for (int i = pick(4); i > 0; --i) o[oneOf(keys)] = junk(depth - 1);
        return o;
      }
    }
  }

  // Half the draws are real booleans and one in eight is null, which normalization reads as false.
  // The text "true", the number 1 and the empty list have the wrong type.
  json notValue() {
    switch (pick(8)) {
      case 0: case 1: return true;
      case 2: case 3: return false;
      case 4: return nullptr;
      case 5: return "true";
      case 6: return 1;
      default: return json::array();
    }
  }

  void maybeNot(json& node) {
    // Wrongly typed flags stay rare: 40% of calls add the key, a tenth of those use notValue(),
    // and three eighths of that are neither boolean nor null, about 1.5% in all.
    if (chance(40)) node["not"] = chance(90) ? json(chance(50)) : notValue();
  }

  // Nine times in ten this is the wanted kind, though often padded or upper-cased, since such
  // spellings are legal. The rest is mostly a wrong or misplaced word, and now and then arbitrary
  // JSON.
  json kind(const char* wanted) {
    if (chance(90)) {
      static const char* pads[] = {"", " ", "\t", "\u3000"};
      std::string k = wanted;
      if (chance(30)) {
        for (auto& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      return std::string(oneOf(pads)) + k + oneOf(pads);
    }
    static const char* others[] = {"group", "", "combineType", "conditions", "operator", "condition",
                                   "composition"};
    if (chance(80)) return oneOf(others);
    return junk(1);
  }

  json filterType() {
    // Mixes names that are valid as written, names that need trimming or upper-casing, aliases
    // such as LIKE and EMPTY, and texts that stay invalid, such as BETWEEN and the blank ones.
    static const char* types[] = {"BT", "GT", "ge", " lt ", "LE", "EQ", "ne", "IN", "NI", "CUSTOM",
                                  "SPARK_EXPR", "DATE_EXPR", "STARTSWITH", "not_startswith",
                                  "ENDSWITH", "NOT_ENDSWITH", "CONTAINS", "NOT_CONTAINS", "IS_NULL",
                                  "NOT_NULL", "OPEN_BT_OPEN", "CUSTOM_EXPR_FROM_VALUE",
                                  "DATE_N_RANGE", "EMPTY", "not_empty", "LIKE", "NOT_LIKE",
                                  "BETWEEN", "", "  "};
    if (chance(90)) return oneOf(types);
    return junk(1);
  }

  json condition() {
    json node = json::object();
    node["type"] = kind("condition");
    maybeNot(node);
    if (chance(8)) {
      if (chance(50)) node["value"] = junk(2);
      return node;
    }
    json v = json::object();
    static const char* ids[] = {"f1", "f2", " f3 ", "", " ", "f4"};
    if (!chance(5)) v["fdId"] = chance(90) ? json(oneOf(ids)) : junk(1);
    if (!chance(5)) v["filterType"] = filterType();
    // Five of the eight draws give a non-empty list, which types such as EQ need. Absent, empty
    // and arbitrary operands take one draw each; the empty list is right for IS_NULL and wrong for
    // EQ.
    switch (pick(8)) {
      case 0: break;
      case 1: v["filterValue"] = json::array(); break;
      case 2: v["filterValue"] = junk(2); break;
      default: v["filterValue"] = json::array({1, "a"}); break;
    }
    static const char* metaKeys[] = {"dsId", "name", "fdType", "metaType"};
    // Each key is left out more often than not, so NormalizeDefinition has to fill gaps from the
    // field list or report them.
    for (const char* k : metaKeys) {
      if (chance(40)) v[k] = chance(85) ? json("m") : junk(1);
    }
    node["value"] = std::move(v);
    return node;
  }

  json operatorNode() {
    json node = json::object();
    node["type"] = kind("operator");
    if (chance(10)) maybeNot(node);
    static const char* ops[] = {"and", "or", "AND", " Or ", "xor", ""};
    if (!chance(5)) node["value"] = chance(90) ? json(oneOf(ops)) : junk(1);
    return node;
  }

  json composition(int depth) {
    json node = json::object();
    node["type"] = kind("composition");
    maybeNot(node);
    if (chance(5)) {
      if (chance(50)) node["value"] = junk(2);
      return node;
    }
    json items = json::array();
    // The first form gives 1, 3, 5 or 7 items, the odd counts that an alternating list needs,
    // though 1 is still too short to be accepted. The second gives 0 to 5, and so even counts too.
    int n = chance(85) ? 2 * pick(4) + 1 : pick(6);
    bool mixOps = chance(10);
    const char* op = chance(50) ? "and" : "OR";
    for (int i = 0; i < n; ++i) {
      if (chance(3)) {
        items.push_back(junk(1));
      } else if (i % 2 == 1) {
        json o = chance(95) ? operatorNode() : node_(depth - 1);
        // Only an existing value is replaced, so an operator made without one stays incomplete. A
        // condition or composition that landed in this place has its value overwritten by the word
        // as well.
        if (!mixOps && o.is_object() && o.contains("value") && chance(85)) o["value"] = op;
        items.push_back(std::move(o));
      } else {
        items.push_back(chance(4) ? operatorNode() : node_(depth - 1));
      }
    }
    node["value"] = std::move(items);
    return node;
  }

  // Of 100 draws, 45 give a condition, 40 a composition, 7 a stray operator and 8 a node built
  // around the kind "group". Depth falls by one per composition, and at 0 only condition() is
  // left, which ends the recursion.
  json node_(int depth) {
    if (depth <= 0) return condition();
    int r = pick(100);
    if (r < 45) return condition();
    if (r < 85) return composition(depth);
    if (r < 92) return operatorNode();
    json odd = json::object();
    odd["type"] = kind("group");
    maybeNot(odd);
    if (chance(70)) odd["value"] = junk(2);
    return odd;
  }

  // A long chain of compositions, built without recursion.
  json chain(int depth) {
    json inner = condition();
    for (int i = 0; i < depth; ++i) {
      json items = json::array();
      bool first = chance(50);
      // The deep member goes first or last, so paths through the chain mix .value[0] and
      // .value[2]. Moving it keeps the cost per level independent of the depth reached.
      if (first) items.push_back(std::move(inner));
      else items.push_back(condition());
      items.push_back(json{{"type", "operator"}, {"value", "and"}});
      if (first) items.push_back(condition());
      else items.push_back(std::move(inner));
      json comp = json::object();
      comp["type"] = "composition";
      if (chance(30)) comp["not"] = chance(50);
      comp["value"] = std::move(items);
      inner = std::move(comp);
    }
    return inner;
  }

  json tree() {
    int r = pick(100);
    if (r < 3) return junk(2);             // not an object at all
    // Chains have 200 to 999 levels, far more than the 6 that the node_() call below can be given.
    if (r < 5) return chain(200 + pick(800));
    return node_(pick(7));
  }

  json fields() {
    switch (pick(4)) {
      case 0: return nullptr;
      case 1: return junk(2);
      default: break;
    }
    json list = json::array();
    for (int i = pick(5); i > 0; --i) {
      if (chance(15)) {
        list.push_back(junk(1));
        continue;
      }
      json item = {{"fdId", oneOf({"f1", "f2", "f3", "f4", "x"})}};
      for (const char* k : {"dsId", "name", "fdType", "metaType"}) {
        if (chance(70)) item[k] = chance(85) ? json("v") : junk(1);
      }
      // The nested entry is for f2, so it can compete with a top-level f2 for the same conditions.
      if (chance(30)) item["subs"] = json::array({json{{"fdId", "f2"}, {"name", "s"}, {"subs", junk(1)}}});
      list.push_back(std::move(item));
    }
    return list;
  }

 private:
  // Overload for braced lists. It returns the pointer by value, because the list's backing array
  // is gone once the calling expression ends, while the string literals live on.
  const char* oneOf(std::initializer_list<const char*> items) {
    return *(items.begin() + pick(static_cast<int>(items.size())));
  }

  // Each draw advances this state, so adding or removing one changes the trees that come after it.
  std::mt19937_64 rng_;
};

// The message starts with a path rooted at "filter" whose .value[i] steps
// lead to an existing place in the input tree, and its tail is one of the
// package's message forms.
::testing::AssertionResult wellPlaced(const std::string& msg, const json& root) {
  if (!msg.starts_with("filter")) return ::testing::AssertionFailure() << "not rooted: " << msg;
  // 6 is the length of "filter", and 7 below that of ".value[". For "filter.value[2].not ..." the
  // loop reads index 2, steps into that item and leaves pos at 15, where the tail ".not ..."
  // begins. A ".value" without a bracket stays in the tail.
  std::size_t pos = 6;
  const json* cur = &root;
  while (msg.compare(pos, 7, ".value[") == 0) {
    std::size_t end = msg.find(']', pos + 7);
    if (end == std::string::npos || end == pos + 7) {
      return ::testing::AssertionFailure() << "bad index in " << msg.substr(0, 300);
    }
    std::size_t idx = 0;
    for (std::size_t i = pos + 7; i < end; ++i) {
      if (msg[i] < '0' || msg[i] > '9') return ::testing::AssertionFailure() << "bad index: " << msg;
      idx = idx * 10 + static_cast<std::size_t>(msg[i] - '0');
    }
    if (!cur->is_object()) return ::testing::AssertionFailure() << "path leaves the tree: " << msg;
    auto it = cur->find("value");
    if (it == cur->end() || !it->is_array() || idx >= it->size()) {
      return ::testing::AssertionFailure() << "path leaves the tree: " << msg.substr(0, 300);
    }
    cur = &(*it)[idx];
    pos = end + 1;
  }
  const std::string_view tail = std::string_view(msg).substr(pos);
  // An empty second text asks for an exact match. Otherwise the pair fixes the start and the end,
  // and what lies between, such as a quoted type, is not checked.
  static const std::pair<std::string_view, std::string_view> forms[] = {
      {" 必须是 WebFilterData 对象", ""},
      {".not 必须是 boolean", ""},
      {".not=true 无法无损转换 filterType=", "，请改用可显式取反的筛选类型"},
      {".value 必须是字段筛选对象", ""},
      {".value 必须是 WebFilterData 数组", ""},
      {".type=operator 不支持 not=true", ""},
      {".type 不能为空", ""},
      {".value 不能为空", ""},
      {".value 仅支持 and/or", ""},
      {".type=operator 只能出现在 composition.value 的条件之间", ""},
      {".value.fdId 不能为空", ""},
      {".value.filterType 不能为空", ""},
      {".value.filterType=\"", "\" 非法"},
      {".value.filterValue 在 ", " 时必须是空数组"},
      {".value.filterValue 在 ", " 时必须是非空数组"},
      {".value 必须按 条件、运算符、条件 交替排列", ""},
      {" 必须是 operator", ""},
      {" 必须是 condition 或 composition", ""},
      {" 内的 operator 必须一致，不能混用 and/or", ""},
      {".type=\"", "\" 非法，仅支持 condition/operator/composition；group/combineType/conditions 不是 WebFilterData 协议"},
      {".value 缺少 Web 回显所需字段元数据: ", "；请提供完整 applicableDims 或条件字段信息"},
  };
  for (const auto& [head, end] : forms) {
    if (end.empty() ? tail == head : (tail.starts_with(head) && tail.ends_with(end))) {
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "unknown message form: " << msg.substr(0, 300);
}

// After normalization no condition or composition is negated.
bool noNegationLeft(const json& root) {
  // An explicit stack, because generated chains run to hundreds of levels. The pointers refer into
  // root, which must not change meanwhile. Call this only on a validated tree: at("value") throws
  // if a composition has none.
  std::vector<const json*> todo{&root};
  while (!todo.empty()) {
    const json* n = todo.back();
    todo.pop_back();
    const std::string kind = [&] {
      auto it = n->find("type");
      std::string k = it != n->end() && it->is_string() ? it->get<std::string>() : "";
      // Strips ASCII blanks only. An ideographic space stays on, which is why the kind is matched
      // below by substring and not by equality.
      std::erase_if(k, [](char c) { return c == ' ' || c == '\t'; });
      for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return k;
    }();
    if (kind.find("condition") != std::string::npos || kind.find("composition") != std::string::npos) {
      auto it = n->find("not");
      if (it == n->end() || *it != json(false)) return false;
    }
    if (kind.find("composition") != std::string::npos) {
      for (const auto& item : n->at("value")) {
        if (item.is_object()) todo.push_back(&item);
      }
    }
  }
  return true;
}

// Gives Validate, Normalize and NormalizeDefinition a fresh copy of the same tree each, so that
// none sees what another changed, and checks each error path against the untouched input.
TEST(RandomTrees, NeverCrashAndAlwaysNameAPlaceUnderFilter) {
  Gen gen(0x5eed'f11e'7e2d'0001ULL);
  int normalized = 0;
  int rejected = 0;
  for (int round = 0; round < 4000; ++round) {
    SCOPED_TRACE(round);
    const json original = gen.tree();
    const json fields = gen.fields();

    json validated = original;
    Status v = Validate(validated);
    ASSERT_TRUE(validated == original) << "Validate changed the tree";
    if (!v) {
      ASSERT_TRUE(wellPlaced(v.error().message(), original));
    }

    json tree = original;
    Status st = Normalize(tree);
    // Called whatever the outcome of Normalize, so malformed trees exercise it too.
    const auto ids = ConditionFieldIDs(original);
    if (!st) {
      ++rejected;
      // Normalization rewrites values, never the shape, so the path still
      // resolves in the input.
      ASSERT_TRUE(wellPlaced(st.error().message(), original));
    } else {
      ++normalized;
      ASSERT_TRUE(Validate(tree).has_value()) << jsonx::compact(tree);
      ASSERT_TRUE(noNegationLeft(tree)) << jsonx::compact(tree);
      EXPECT_EQ(ConditionFieldIDs(tree), ids);
      json again = tree;
      ASSERT_TRUE(Normalize(again).has_value());
      ASSERT_TRUE(again == tree) << "not idempotent: " << jsonx::compact(tree);
    }

    json def = original;
    Status d = NormalizeDefinition(def, fields);
    if (!d) {
      ASSERT_TRUE(wellPlaced(d.error().message(), original));
      // The definition form reports normalization errors first, so where Normalize fails both
      // messages must agree. It may also fail alone, when field metadata is missing.
      if (!st) {
        EXPECT_EQ(d.error().message(), st.error().message());
      }
    } else {
      ASSERT_TRUE(st.has_value());
      ASSERT_TRUE(Validate(def).has_value());
    }
  }
  // The generator must exercise both outcomes to mean anything.
  EXPECT_GT(normalized, 300);
  EXPECT_GT(rejected, 300);
}

// ----------------------------------------------------- meaning preserved

// Independent of the package's tables: each negatable type is one side of a
// predicate pair; aliases map to their canonical side.
struct Side {
  // Bit position, 0 to 7, within the eight bits that eval() sets aside for one field.
  int pair;
  bool negative;
};
// eval() looks types up with at(), which throws for one without an entry, such as BT, so
// validTree() must draw its types from these keys.
const std::map<std::string, Side>& sides() {
  static const std::map<std::string, Side> m = {
      {"GT", {0, false}}, {"LE", {0, true}},
      {"GE", {1, false}}, {"LT", {1, true}},
      {"EQ", {2, false}}, {"NE", {2, true}},
      {"IN", {3, false}}, {"NI", {3, true}},
      {"STARTSWITH", {4, false}}, {"NOT_STARTSWITH", {4, true}},
      {"ENDSWITH", {5, false}}, {"NOT_ENDSWITH", {5, true}},
      {"CONTAINS", {6, false}}, {"NOT_CONTAINS", {6, true}}, {"LIKE", {6, false}}, {"NOT_LIKE", {6, true}},
      {"IS_NULL", {7, false}}, {"NOT_NULL", {7, true}}, {"EMPTY", {7, false}}, {"NOT_EMPTY", {7, true}},
  };
  return m;
}

std::string canon(const json& v) {
  std::string s = v.get<std::string>();
  std::erase_if(s, [](char c) { return c == ' ' || c == '\t'; });
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Computes the truth of a tree in a world of random bits, without help from the package. Both
// sides of a pair read the same bit: GT on f2 reads bit 2 * 8 + 0 = 16, and LE on f2 gives the
// inverse.
bool eval(const json& node, std::uint64_t world) {
  // contains() has to come first, because operator[] on a const json with a missing key is
  // undefined. A null flag counts as not negated.
  const bool neg = node.contains("not") && node["not"].is_boolean() && node["not"].get<bool>();
  bool result;
  if (canon(node["type"]) == "CONDITION") {
    const json& v = node["value"];
    const Side s = sides().at(canon(v["filterType"]));
    const int field = v["fdId"].get<std::string>()[1] - '0';
    const bool base = (world >> (field * 8 + s.pair)) & 1U;
    result = base != s.negative;
  } else {
    const json& items = node["value"];
    // The first operator stands for all, since validTree() uses one operator per list; its minimum
    // of two members means that items[1] exists.
    const bool isAnd = canon(items[1]["value"]) == "AND";
    result = eval(items[0], world);
    for (std::size_t i = 2; i < items.size(); i += 2) {
      const bool r = eval(items[i], world);
      result = isAnd ? (result && r) : (result || r);
    }
  }
  return result != neg;
}

json validTree(Gen& g, int depth) {
  json node = json::object();
  if (g.chance(2)) node["not"] = nullptr;
  else if (g.chance(50)) node["not"] = g.chance(50);
  if (depth <= 0 || g.chance(35)) {
    // Each of these has an opposite, directly or through its alias, so any negation drawn above
    // can be folded and Normalize has no reason to fail.
    static const char* types[] = {"GT", " le", "ge", "LT", "EQ", "ne ", "In", "NI", "STARTSWITH",
                                  "not_startswith", "ENDSWITH", "NOT_ENDSWITH", "contains",
                                  "NOT_CONTAINS", "like", "NOT_LIKE", "IS_NULL", "NOT_NULL",
                                  "empty", "NOT_EMPTY"};
    node["type"] = g.chance(50) ? "condition" : " Condition ";
    std::string t = g.oneOf(types);
    json fv = json::array({1});
    if (canon(json(t)).find("NULL") != std::string::npos || canon(json(t)).find("EMPTY") != std::string::npos) {
      fv = json::array();
    }
    // Ids run from f0 to f5 with a single digit, as eval() reads only the character after the f.
    node["value"] = {{"fdId", "f" + std::to_string(g.pick(6))}, {"filterType", t}, {"filterValue", fv}};
    return node;
  }
  node["type"] = g.chance(50) ? "composition" : "COMPOSITION";
  static const char* ands[] = {"and", " AND", "And "};
  static const char* ors[] = {"or", "OR", " Or"};
  const bool isAnd = g.chance(50);
  json items = json::array();
  const int members = 2 + g.pick(3);
  for (int i = 0; i < members; ++i) {
    if (i > 0) items.push_back(json{{"type", "operator"}, {"value", isAnd ? g.oneOf(ands) : g.oneOf(ors)}});
    items.push_back(validTree(g, depth - 1));
  }
  node["value"] = std::move(items);
  return node;
}

TEST(RandomTrees, FoldingNegationsKeepsTheMeaning) {
  Gen g(20240611);
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    const json original = validTree(g, g.pick(5));
    json tree = original;
    Status st = Normalize(tree);
    ASSERT_TRUE(st.has_value()) << st.error().message() << "\n" << jsonx::compact(original);
    for (int w = 0; w < 16; ++w) {
      // Two 24-bit draws make 48 bits, which covers the 6 fields times 8 pairs that eval() can
      // look up.
      const std::uint64_t world = (static_cast<std::uint64_t>(g.pick(1 << 24)) << 24) ^ g.pick(1 << 24);
      ASSERT_EQ(eval(tree, world), eval(original, world))
          << jsonx::compact(original) << "\n=> " << jsonx::compact(tree);
    }
  }
}

// ------------------------------------------------------------ depth

// Deeper than the call stack could take with a frame or two per level.
json deepChain(int depth, const char* leafType) {
  json inner = {{"type", "condition"},
                {"value", {{"fdId", "leaf"}, {"filterType", leafType}, {"filterValue", {1}}}}};
  const json side = {{"type", "condition"},
                     {"value", {{"fdId", "side"}, {"filterType", "EQ"}, {"filterValue", {1}}}}};
  for (int i = 0; i < depth; ++i) {
    json items = json::array();
    // Moved, not copied: copying a json value recurses once per level, which would exhaust the
    // stack at this depth.
    items.push_back(std::move(inner));
    items.push_back(json{{"type", "operator"}, {"value", "AND"}});
    items.push_back(side);
    inner = json{{"type", "composition"}};
    inner["value"] = std::move(items);
  }
  // Negating just the root forces the negation through each level down to the leaf.
  inner["not"] = true;
  return inner;
}

TEST(DeepTrees, HandledWithoutRecursion) {
  constexpr int kDepth = 100000;
  json tree = deepChain(kDepth, "GT");
  ASSERT_TRUE(Normalize(tree).has_value());
  ASSERT_TRUE(NormalizeDefinition(tree, json::array({json{{"fdId", "leaf"}, {"dsId", "d"}, {"name", "n"},
                                                         {"fdType", "t"}, {"metaType", "m"}},
                                                     json{{"fdId", "side"}, {"dsId", "d"}, {"name", "n"},
                                                          {"fdType", "t"}, {"metaType", "m"}}}))
                  .has_value());
  const json* n = &tree;
  int swapped = 0;
  for (int i = 0; i < kDepth; ++i) {
    const json& items = n->find("value").value();
    // The root's negation reaches each member composition in turn, so each AND must have become
    // or.
    if (items[1].find("value")->get_ref<const std::string&>() == "or") ++swapped;
    n = &items[0];
  }
  EXPECT_EQ(swapped, kDepth);
  EXPECT_EQ((*n)["value"]["filterType"], "LE");
  EXPECT_EQ((*n)["value"]["name"], "n");
  // One side condition per level, plus the leaf.
  EXPECT_EQ(ConditionFieldIDs(tree).size(), static_cast<std::size_t>(kDepth) + 1);

  // BT has no opposite while the EQ side conditions do, so the failure sits at the very bottom and
  // its path has 100000 steps.
  json bad = deepChain(kDepth, "BT");
  auto st = Normalize(bad);
  ASSERT_FALSE(st.has_value());
  std::string want;
  for (int i = 0; i < kDepth; ++i) want += ".value[0]";
  EXPECT_EQ(st.error().message(),
            "filter" + want + ".not=true 无法无损转换 filterType=BT，请改用可显式取反的筛选类型");
}

TEST(DeepTrees, DeepJunkValuesReadAsText) {
  json v = json::array();
  for (int i = 0; i < 200000; ++i) {
    json outer = json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  json tree = {{"type", "condition"}};
  tree["value"] = {{"fdId", "f"}};
  // Moved in for the same reason as above, and given a usable fdId beside it so that filterType is
  // what gets reported.
  tree["value"]["filterType"] = std::move(v);
  auto st = Validate(tree);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().message().starts_with("filter.value.filterType=\"[[[[")) << st.error().message().substr(0, 80);
}

}  // namespace
}  // namespace zururirodo::webfilter
