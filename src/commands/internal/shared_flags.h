#pragma once
// Flags and options records several commands share, and the registrations
// of the command shapes that recur across groups (create from a JSON body,
// in-place edit, delete). Each command still gets its own record, created
// when it is registered.
#include <memory>
#include <string>
#include <vector>

#include "cobrax/cobrax.h"
#include "commands/internal/command.h"

namespace zururirodo::commands {

inline constexpr const char* kSetHelp = "覆盖字段，格式 key=value；支持点路径，可重复";
inline constexpr const char* kDryRunHelp = "只输出请求方法、路径和请求体，不提交";

// --file, --stdin and --set of a command that reads a JSON body.
struct BodyInput {
  std::string file{};
  bool stdinBody = false;
  std::vector<std::string> set{};
};

// A create from a JSON body.
struct BodyCreateOptions {
  BodyInput body{};
  bool dryRun = false;
};

// An in-place edit of <id>: the patch (or with --replace the whole body).
struct BodyEditOptions {
  std::string id{};
  BodyInput body{};
  bool replace = false;
  bool dryRun = false;
};

// A delete of <id>, which needs --confirm.
struct DeleteOptions {
  std::string id{};
  bool confirm = false;
  bool dryRun = false;
};

// The help texts of a command's flags, where they differ between commands.
struct FlagHelp {
  const char* file = "";
  const char* stdinBody = "";
  const char* set = kSetHelp;
  const char* replace = "直接提交输入 JSON，不先读取现有详情并合并";
  const char* confirm = "";
  const char* dryRun = kDryRunHelp;
};

// Binds --file, --stdin and --set, in that order.
void bindBodyFlags(cobrax::FlagSet& f, BodyInput& body, const FlagHelp& help);

// Commands of the recurring shapes: definition, run function and help texts; the
// flags come in the order the commands have always listed them.
std::unique_ptr<cobrax::Command> newBodyCreateCmd(cobrax::Spec def, CommandEnv& env,
                                                  CommandRun<BodyCreateOptions> run,
                                                  CommandRun<BodyCreateOptions> runF,
                                                  const FlagHelp& help);
std::unique_ptr<cobrax::Command> newBodyEditCmd(cobrax::Spec def, CommandEnv& env,
                                                CommandRun<BodyEditOptions> run,
                                                CommandRun<BodyEditOptions> runF,
                                                const FlagHelp& help);
// --confirm, then --dry-run.
std::unique_ptr<cobrax::Command> newDeleteCmd(cobrax::Spec def, CommandEnv& env,
                                              CommandRun<DeleteOptions> run,
                                              CommandRun<DeleteOptions> runF, const FlagHelp& help);

}  // namespace zururirodo::commands
