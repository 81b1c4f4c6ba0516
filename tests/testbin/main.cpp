// zururirodo as the end-to-end tests run it: the shipped program with its
// clock fixed by ZURURIRODO_FAKE_NOW, so dated output can be asserted, and
// the terminal progress shown after ZURURIRODO_PROGRESS_DELAY_MS instead of
// about a second, so a small run shows it. Built next to the tests only; the
// shipped binary reads no such variable.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>

#include "climain/climain.h"
#include "commands/commands.h"
#include "support/fake_now.h"
#include "version.h"

int main(int argc, char** argv) {
  std::function<std::chrono::system_clock::time_point()> now;
  if (const char* fake = std::getenv("ZURURIRODO_FAKE_NOW"); fake != nullptr && *fake != '\0') {
    auto t = zrtest::parseFakeNow(fake);
    if (!t) {
      std::cerr << "Error: " << t.error().message() << "\n";
      return 1;
    }
    now = [t = *t] { return t; };
  }
  if (const char* delay = std::getenv("ZURURIRODO_PROGRESS_DELAY_MS"); delay != nullptr) {
    zururirodo::commands::setProgressDelay(std::chrono::milliseconds(std::atoll(delay)));
  }
  return zururirodo::climain::Main(zururirodo::kVersion, argc, argv, std::move(now));
}
