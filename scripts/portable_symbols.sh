#!/usr/bin/env bash
# The portable build (ZR_PORTABLE=ON) must reach no Linux- or glibc-only
# function: lists every such symbol that the project's own static archives
# in <build-dir> reference, and fails when there is one.
# usage: scripts/portable_symbols.sh <build-dir>
set -euo pipefail
build=${1:?usage: $0 <build-dir>}

# The GNU strerror_r is glibc's plain strerror_r (the XSI one is
# __xpg_strerror_r); sendfile and friends may carry a 64 suffix.
forbidden='^(fopencookie|pipe2|posix_spawn_file_actions_addtcsetpgrp_np|sigtimedwait|syscall|secure_getenv|__secure_getenv|sendfile(64)?|get_nprocs(_conf)?|memrchr|strerror_r|__strerror_r)$'

shopt -s nullglob
archives=("$build"/lib*.a)
if [ ${#archives[@]} -eq 0 ]; then
  echo "no archives in $build" >&2
  exit 1
fi

bad=0
for a in "${archives[@]}"; do
  # Undefined symbols per member object, without versions (@GLIBC_...).
  while read -r member sym; do
    sym=${sym%%@*}
    [[ $sym =~ $forbidden ]] || continue
    echo "FORBIDDEN: $(basename "$a")($member) references $sym"
    bad=1
  done < <(nm -u -A "$a" 2>/dev/null | sed -E 's/^[^:]*:([^:]*): *U /\1 /')
done
if [ $bad -ne 0 ]; then
  echo "the portable build references Linux/glibc-only functions" >&2
  exit 1
fi
echo "no Linux/glibc-only function referenced by ${#archives[@]} archives"
