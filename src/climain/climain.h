#pragma once
// Public interface of climain: run the command tree once, hand the usage
// event over, and give the exit status.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"
#include "usagestats/usagestats.h"

namespace zururirodo::climain {

// For the process: arguments from argv, the process's streams, interrupt
// handling for sibling-CLI children. now replaces the system clock (a test
// build of the binary passes a fixed one). 0 when the command succeeded
// (help included), 1 otherwise.
int Main(std::string_view version, int argc, char** argv,
         std::function<std::chrono::system_clock::time_point()> now = {});

// The same with given arguments (without the program name), context and
// event receiver.
int run(std::string_view version, const std::vector<std::string>& args, commands::Context& ctx,
        const std::function<void(usagestats::Event)>& observe);

}  // namespace zururirodo::climain
