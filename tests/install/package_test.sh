#!/usr/bin/env bash
# Builds the packages with CPack into a scratch folder and inspects the
# Debian package with dpkg-deb: name, version, architecture, Depends for
# every shared library the binary links, Recommends for those it opens on
# demand, and the files (the installed tree under /usr); the .tar.gz holds
# the same tree.
#
#   package_test.sh CPACK BUILD_DIR VERSION
set -euo pipefail

cpack=$1
build=$2
version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2
  exit 1
}
arch=$(dpkg --print-architecture)
deb=$scratch/out/zururirodo_${version}_${arch}.deb
[[ -f $deb ]] || { ls "$scratch/out" >&2; echo "FAIL: no $(basename "$deb")" >&2; exit 1; }
tgz=$(ls "$scratch"/out/zururirodo-"$version"-*.tar.gz 2>/dev/null | head -1)
[[ -n $tgz ]] || fail "no zururirodo-$version-*.tar.gz"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == zururirodo ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), want $version"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb -I fails"

# Depends names the package of every library in the binary's NEEDED list.
dpkg-deb -x "$deb" "$scratch/root"
depends=$(field Depends)
[[ -n $depends ]] || fail "no Depends"
for lib in $(readelf -d "$scratch/root/usr/bin/zururirodo" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  # awk reads to the end: stopping early would end ldconfig with SIGPIPE,
  # which pipefail turns into a silent exit.
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && path == "" {path = $NF} END {print path}')
  [[ -n $path ]] || { fail "$lib not found by ldconfig"; continue; }
  # dpkg knows each file under one name: as linked, resolved, or without
  # the /usr of a merged /usr.
  owner=
  real=$(readlink -f "$path")
  for p in "$path" "$real" "${real#/usr}"; do
    owner=$(dpkg-query -S "$p" 2>/dev/null | head -1 | cut -d: -f1) || true
    [[ -z $owner ]] || break
  done
  [[ -n $owner ]] || { fail "no package owns $path"; continue; }
  [[ ", $depends" == *", $owner"[\ ,]* || ", $depends" == *", $owner" ]] ||
    fail "Depends ($depends) lacks $owner for $lib"
done

# Recommends: the libraries loaded with dlopen when a workbook is written or
# a usage event is sent.
recommends=$(field Recommends)
for want in libxlsxwriter libcurl libssl; do
  [[ $recommends == *"$want"* ]] || fail "Recommends ($recommends) lacks $want"
done

# The files: the installed tree under /usr, man pages compressed.
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|/$||' | grep -v '^\.$')
outside=$(grep -v '^\./usr' <<<"$contents" || true)
[[ -z $outside ]] || fail "files outside /usr: $outside"
for f in ./usr/bin/zururirodo \
         ./usr/share/man/man1/zururirodo.1.gz \
         ./usr/share/man/man1/zururirodo-template-normalize.1.gz \
         ./usr/share/bash-completion/completions/zururirodo \
         ./usr/share/zsh/vendor-completions/_zururirodo \
         ./usr/share/fish/vendor_completions.d/zururirodo.fish \
         ./usr/share/doc/zururirodo/README.md \
         ./usr/share/doc/zururirodo/copyright; do
  grep -qx -- "$f" <<<"$contents" || fail "package lacks $f"
done
pages=$(grep -c '^\./usr/share/man/man1/zururirodo.*\.1\.gz$' <<<"$contents" || true)
built=$(ls "$build/docs/man1" | grep -c '\.1$')
[[ $pages == "$built" ]] || fail "$pages man pages in the package, $built built"
page=$scratch/root/usr/share/man/man1/zururirodo.1.gz
[[ $(zcat "$page" | grep '^\.TH') == *"\"zururirodo $version\""* ]] ||
  fail "zururirodo.1 names another version: $(zcat "$page" | grep '^\.TH')"
"$scratch/root/usr/bin/zururirodo" --help >/dev/null 2>&1 ||
  fail "the packaged binary does not run --help"

# The archive holds the same files, relative to the prefix (the zsh file
# where zsh looks outside Debian).
if [[ -n $tgz ]]; then
  from_deb=$(grep -v '/$' <<<"$contents" | while read -r f; do
    [[ -d $scratch/root/$f ]] || echo "${f#./usr/}"
  done | sed 's|zsh/vendor-completions|zsh/site-functions|' | LC_ALL=C sort)
  from_tgz=$(tar -tzf "$tgz" | grep -v '/$' | cut -d/ -f2- | LC_ALL=C sort)
  [[ $from_deb == "$from_tgz" ]] ||
    fail "tar.gz differs from the .deb:$(diff <(echo "$from_deb") <(echo "$from_tgz") || true)"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "$(basename "$deb"): Depends: $depends; Recommends: $recommends; $pages man pages"
