// zururirodo: write operations on the Norvane BI metric platform.
#include "climain/climain.h"
#include "version.h"

int main(int argc, char** argv) {
  return zururirodo::climain::Main(zururirodo::kVersion, argc, argv);
}
