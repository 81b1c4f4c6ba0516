#pragma once
// The main routine: run the command tree once, hand the usage event over,
// and give the exit status.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context.h"
#include "usagestats/usagestats.h"

namespace zururirodo::climain {

// For the process: arguments from argv, the process context, interrupt
// handling for sibling-CLI children. 0 when the command succeeded (help
// included), 1 otherwise.
int Main(std::string_view version, int argc, char** argv);

// The same with given arguments (without the program name), context and
// event receiver.
int run(std::string_view version, const std::vector<std::string>& args, commands::Context& ctx,
        const std::function<void(usagestats::Event)>& observe);

}  // namespace zururirodo::climain
