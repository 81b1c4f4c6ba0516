#!/usr/bin/env bash
# Fails when the executable needs a shared library beyond the C library, the
# maths library and the dynamic loader (plus the patterns given as further
# arguments, e.g. sanitizer runtimes). Every extra NEEDED entry is loaded and
# relocated at each start of every command; libraries only some commands use
# are opened on demand or linked from their archives instead.
#
# Usage: needed_check.sh EXECUTABLE [EXTRA_ALLOWED_REGEX...]
set -euo pipefail

exe=$1
shift
allowed='^(libc\.so\.6|libm\.so\.6|ld-linux[-a-z0-9_]*\.so\.[0-9]+)$'
for extra in "$@"; do
  allowed="$allowed|^($extra)\$"
done

needed=$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
if [[ -z $needed ]]; then
  echo "needed_check: no NEEDED entries read from $exe" >&2
  exit 1
fi
echo "NEEDED of $exe:"
printf '  %s\n' $needed
extra=$(printf '%s\n' $needed | grep -Ev "$allowed" || true)
if [[ -n $extra ]]; then
  echo "needed_check: $exe needs libraries beyond libc/libm/the loader:" >&2
  printf '  %s\n' $extra >&2
  echo "Open them with dlopen where a command needs them, or link their archive." >&2
  exit 1
fi
