// The registered command tree: every command, in the root's order, with
// its usage line, aliases, short help and argument rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "commands/internal/root.h"

namespace zururirodo::commands {
namespace {

// One expected command. table() lists the rows depth-first, and the first test compares row i with
// the i-th command that walk() finds, so a new command needs its row at the matching position,
// with a group's children directly after the group.
struct Row {
  // Names joined by single spaces, exactly as walk() builds them, for example "batch online". The
  // use text of the same row starts with the command's own word only, "online".
  std::string path;  // below the root
  std::string use;
  std::vector<std::string> aliases;
  std::optional<cobrax::ArgRule> args;  // nullopt: a group
  std::string shortHelp;
};

// These three helpers build the expected rules with the cobrax factories, so the test can compare
// kind and n with the rule of the registered command.
cobrax::ArgRule none() { return cobrax::noArgs(); }
cobrax::ArgRule exactly(int n) { return cobrax::exactArgs(n); }
cobrax::ArgRule atMost(int n) { return cobrax::maximumNArgs(n); }

// The rows are built on the first call and live until the program ends, so the reference a test
// holds stays valid while it loops.
const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
      {"create", "create", {}, none(), "新建原子指标"},
      {"edit", "edit <metric_id>", {}, exactly(1), "编辑原子指标"},
      {"delete", "delete <metric_id>", {}, exactly(1), "删除指标"},
      {"batch", "batch", {}, std::nullopt, "批量上线或下线指标"},
      {"batch online", "online", {}, none(), "批量上线指标草稿"},
      {"batch offline", "offline", {}, none(), "批量下线指标"},
      {"project-create", "project-create <name>", {}, exactly(1), "创建指标主题"},
      {"dir-create", "dir-create <name>", {}, exactly(1), "创建指标目录"},
      {"accelerate", "accelerate", {"acceleration", "acc"}, std::nullopt, "指标查询加速写操作"},
      {"accelerate create", "create <metric_id>", {}, exactly(1), "创建指标查询加速"},
      {"accelerate edit", "edit <accelerate_metric_id>", {}, exactly(1), "编辑指标查询加速"},
      {"accelerate delete", "delete <accelerate_metric_id>", {}, exactly(1), "删除指标查询加速"},
      {"accelerate priority", "priority <metric_id>", {}, exactly(1), "调整指标查询加速优先级"},
      {"metric-tree", "metric-tree", {"tree"}, std::nullopt, "指标树写操作"},
      {"metric-tree create", "create <name>", {}, atMost(1), "创建指标树"},
      {"metric-tree get", "get <metric_tree_id>", {}, exactly(1), "获取指标树详情"},
      {"metric-tree rename", "rename <metric_tree_id> <name>", {}, exactly(2), "原地更新指标树名称"},
      {"metric-tree move", "move <metric_tree_id>", {}, exactly(1), "原地移动指标树目录"},
      {"metric-tree update-config", "update-config <metric_tree_id>", {}, exactly(1),
       "原地更新指标树配置"},
      {"template", "template", {}, std::nullopt, "指标批量导入模板工具"},
      {"template schema", "schema", {}, none(), "输出原子/复合指标模板的机器可读 schema"},
      {"template init", "init", {}, none(), "生成符合当前 schema 的原子或复合指标最小模板"},
      {"template normalize", "normalize <excel_or_csv>", {}, exactly(1),
       "将客户指标 Excel 转换为标准指标模板"},
      {"template explain-error", "explain-error <report.json>", {}, exactly(1),
       "以稳定 JSON 返回模板错误的 Sheet、行、列和修正示例"},
      {"public-dim", "public-dim", {"public-dimension", "pubdim"}, std::nullopt, "公共维度相关操作"},
      {"public-dim list", "list [keyword]", {}, atMost(1), "查询公共维度列表"},
      {"public-dim get", "get <public_dim_id>", {}, exactly(1), "获取公共维度详情"},
      {"public-dim fd-map", "fd-map <ds_id>", {}, exactly(1), "查询数据集字段到公共维度的映射"},
      {"public-dim create", "create", {}, none(), "新建公共维度"},
      {"public-dim edit", "edit <public_dim_id>", {}, exactly(1), "编辑公共维度"},
      {"public-dim owner", "owner <public_dim_id>", {}, exactly(1), "转移公共维度责任人"},
      {"public-dim delete", "delete <public_dim_id>", {}, exactly(1), "删除公共维度"},
      {"business-dict", "business-dict", {"business-metric", "biz-dict"}, std::nullopt,
       "业务字典相关操作"},
      {"business-dict list", "list [keyword]", {}, atMost(1), "查询业务字典列表"},
      {"business-dict get", "get <business_dict_id>", {}, exactly(1), "获取业务字典详情"},
      {"business-dict tree", "tree", {}, none(), "查询业务字典目录树"},
      {"business-dict create", "create", {}, none(), "新建业务字典"},
      {"business-dict edit", "edit <business_dict_id>", {}, exactly(1), "原地编辑业务字典"},
      {"business-dict delete", "delete <business_dict_id>", {}, exactly(1), "删除业务字典"},
      {"fetch", "fetch <method> <path>", {}, exactly(2), "透传调用指标平台相关 API"},
  };
  return rows;
}

// Depth-first in the order of adding, paths below the root.
void walk(const cobrax::Command& c, const std::string& prefix,
          std::vector<const cobrax::Command*>* out, std::vector<std::string>* paths) {
  // A child is recorded before its own children are visited, which gives "batch", "batch online",
  // "batch offline" and then "project-create". The table relies on this order.
  for (const auto& child : c.children()) {
    // The empty prefix marks the start of the walk. Without this case the top-level paths would
    // begin with a space and match no row.
    std::string path = prefix.empty() ? child->name() : prefix + " " + child->name();
    // The pointers are borrowed from the tree, so the root must outlive the list. Both lists grow
    // by one entry here and stay aligned index by index.
    out->push_back(child.get());
    paths->push_back(path);
    walk(*child, path, out, paths);
  }
}

TEST(Tree, EveryCommandInOrderWithItsUseAliasesHelpAndArgumentRule) {
  Context ctx(std::cout, std::cerr, std::cin);
  auto root = newRootCommand(ctx);
  // walk() leaves out the command it starts from, so the root has no row and is checked by hand
  // here.
  EXPECT_EQ(root->name(), "zururirodo");
  EXPECT_EQ(root->shortHelp, "Norvane BI 指标写操作 CLI");
  EXPECT_FALSE(root->args.has_value());
  std::vector<const cobrax::Command*> cmds;
  std::vector<std::string> paths;
  walk(*root, "", &cmds, &paths);
  const auto& rows = table();
  std::vector<std::string> want;
  for (const Row& r : rows) want.push_back(r.path);
  // This must stop the test on a mismatch: equal path lists prove that cmds has as many entries as
  // rows, which keeps cmds[i] below in range.
  ASSERT_EQ(paths, want);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const cobrax::Command& c = *cmds[i];
    // Adds the path to each failure message in this round, since the fields compared below do not
    // tell which command they belong to.
    SCOPED_TRACE(r.path);
    EXPECT_EQ(c.use, r.use);
    EXPECT_EQ(c.aliases, r.aliases);
    EXPECT_EQ(c.shortHelp, r.shortHelp);
    // A row without a rule is a group. The continue matters, because the checks below dereference
    // r.args, which is empty here.
    if (!r.args) {
      EXPECT_TRUE(c.hasSubCommands());
      EXPECT_FALSE(c.runnable()) << "groups get the unknown-subcommand handler at execution";
      continue;
    }
    // Ends the test before an empty optional is dereferenced by the two comparisons that follow.
    ASSERT_TRUE(c.args.has_value());
    EXPECT_EQ(c.args->kind, r.args->kind);
    // The kind alone would not tell "fetch", which takes exactly 2 arguments, from "delete", which
    // takes exactly 1.
    EXPECT_EQ(c.args->n, r.args->n);
    EXPECT_TRUE(c.runnable());
    EXPECT_FALSE(c.hasSubCommands());
  }
}

TEST(Tree, FormatIsTheOnlyPersistentFlag) {
  Context ctx(std::cout, std::cerr, std::cin);
  auto root = newRootCommand(ctx);
  // A hard stop, because the next line takes element 0 of the list.
  ASSERT_EQ(root->persistentFlags().all().size(), 1u);
  const cobrax::Flag& f = *root->persistentFlags().all()[0];
  EXPECT_EQ(f.name, "format");
  EXPECT_EQ(f.shorthand, 'f');
  EXPECT_EQ(f.defValue, "json");
  EXPECT_EQ(f.usage, "输出格式: json；business-dict list/get 额外支持 table");
  std::vector<const cobrax::Command*> cmds;
  std::vector<std::string> paths;
  walk(*root, "", &cmds, &paths);
  // walk() leaves the root out, so its own "format" flag does not disturb this check that no
  // command below it adds a persistent flag.
  for (const cobrax::Command* c : cmds) {
    // The cast only removes the const that walk() put on its result pointers. The commands belong
    // to the non-const root built above, and nothing is changed through them.
    EXPECT_TRUE(const_cast<cobrax::Command*>(c)->persistentFlags().all().empty()) << c->CommandPath();
  }
}

}  // namespace
}  // namespace zururirodo::commands
