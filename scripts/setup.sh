#!/usr/bin/env bash
# Installs the toolchain and libraries zururirodo builds against: apt-get on
# Debian/Ubuntu, Homebrew on macOS. Idempotent: packages already present are
# left alone.
set -euo pipefail

if [ "$(uname -s)" = Darwin ]; then
  # zlib, expat and iconv come with the system; Apple's clang builds. The
  # Linux-only stages of `make test` (sanitizers with GCC, strace, the
  # libc++ check, which is what this platform builds with anyway) need
  # nothing more here.
  formulas=(cmake ninja pkg-config nlohmann-json fmt re2 libxlsxwriter minizip
            fast_float curl openssl@3 googletest google-benchmark python@3)
  missing=()
  for f in "${formulas[@]}"; do
    brew list --versions "$f" >/dev/null 2>&1 || missing+=("$f")
  done
  if [ ${#missing[@]} -ne 0 ]; then
    brew install "${missing[@]}"
  fi
  python3 -c 'import openpyxl' 2>/dev/null || python3 -m pip install --user openpyxl
  exit 0
fi

packages=(
  g++ cmake ninja-build pkg-config make
  nlohmann-json3-dev libfmt-dev libre2-dev
  libxlsxwriter-dev libexpat1-dev
  # workbook reading, linked from their static archives
  libminizip-dev zlib1g-dev
  libcurl4-openssl-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # decimal text to double (header-only): libc++ lacks floating-point from_chars
  libfast-float-dev
  # make libcxx-check: every source compiled against libc++, what macOS uses
  libc++-16-dev libc++abi-16-dev
  # libFuzzer targets (scripts/fuzz.sh): clang 16 and its runtime libraries
  clang-16 libclang-rt-16-dev
  unzip python3 python3-openpyxl
  # bench/startup_bench.sh counts instructions with callgrind
  valgrind
  # the output tests check the order of syncs and renames with strace
  strace
  # shells the completion scripts are tested in
  bash-completion zsh fish
  # the installed man pages are checked with groff and man; `make package`
  # needs dpkg-shlibdeps and file for the package's Depends
  groff-base man-db dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
