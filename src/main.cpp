// zururirodo: write operations on the Norvane BI metric platform.
#include "climain/climain.h"

namespace {
constexpr const char* kVersion = "0.1.17";
}

int main(int argc, char** argv) { return zururirodo::climain::Main(kVersion, argc, argv); }
