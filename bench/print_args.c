/* The floor for start-up cost: a C program that only prints its arguments,
 * linked with the same options as zururirodo (see bench/startup_bench.sh). */
#include <stdio.h>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) printf("%s%s", argv[i], i + 1 < argc ? " " : "\n");
  return 0;
}
