#pragma once
// How this program was started: the name it was run under and the working
// directory at that moment, for systems that cannot name the program's own
// executable.
#include <string>

namespace zururirodo::sys {

struct StartName {
  std::string argv0;  // as given; empty when unknown
  std::string dir;    // the working directory at start
};

// Called once by the main routine, before anything changes directory.
void noteStartName(const char* argv0);
// What noteStartName recorded (empty fields before it).
const StartName& startName();

}  // namespace zururirodo::sys
