/*
 * Keeps argv0 and the current directory in one global that noteStartName fills and startName
 * returns by reference.
 */
#include "base/program.h"

#include "base/sys.h"

namespace zururirodo::sys {

namespace {
StartName gStart;
}

void noteStartName(const char* argv0) {
  gStart.argv0 = argv0 != nullptr ? argv0 : "";
  gStart.dir = currentDir();
}

const StartName& startName() { return gStart; }

}  // namespace zururirodo::sys
