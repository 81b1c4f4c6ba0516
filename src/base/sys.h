#pragma once
// Small system helpers whose error texts read the way Go's runtime words
// them, so messages look the same whichever package reports them.
#include <string>

#include "base/error.h"

namespace zururirodo::sys {

// strerror with a lower-case first letter ("no such file or directory");
// all-caps starts stay as they are.
std::string errnoText(int err);

// The whole file as bytes. Errors: "open <path>: <cause>",
// "read <path>: <cause>" (a folder reads as "is a directory").
Result<std::string> readWholeFile(const std::string& path);

}  // namespace zururirodo::sys
