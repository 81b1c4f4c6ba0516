#pragma once
// Temporary folders, files and environment variables for the clifetch tests.
#include <string>

#include "support/scratch.h"

namespace cftest {

inline const std::string kFakeVuzozir = ZR_BINARY_DIR "/fake-vuzozir";

using TempDir = zrtest::ScratchDir;
using zrtest::readFile;
using zrtest::ScopedEnv;

}  // namespace cftest
