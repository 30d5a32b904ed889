#!/bin/sh
# Puts cpp-httplib's single header into build/third_party/cpp-httplib (or the
# folder given) for the Windows builds; their configure runs it too. Debian's libcpp-httplib-dev holds only its declarations (the
# code is in a Linux shared library), so the header comes from the same
# version's Debian source package, with Debian's patches applied. The package
# lists are private to this folder: the machine's apt setup is left alone.
# Quick when the header of the installed version is already there.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/build/third_party/cpp-httplib}
version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev 2>/dev/null) || {
  echo "fetch_httplib: libcpp-httplib-dev is not installed (scripts/install_deps.sh)" >&2
  exit 1
}
if [ -f "$out/httplib.h" ] && [ "$(cat "$out/version" 2>/dev/null)" = "$version" ]; then
  exit 0
fi
# Where it goes must be writable before anything is fetched.
mkdir -p "$out" && [ -w "$out" ] || {
  echo "fetch_httplib: cannot write to $out" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
# The machine's own mirrors, as source lists.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$f" >"$work/parts/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >"$work/parts/sources.list"
fi
apt_private() {
  apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/parts" \
    -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" "$@"
}
apt_private update >"$work/update.log" 2>&1 || {
  cat "$work/update.log" >&2
  exit 1
}
(cd "$work/src" && apt_private source "cpp-httplib=$version") >"$work/source.log" 2>&1 || {
  cat "$work/source.log" >&2
  exit 1
}
header=$(find "$work/src" -mindepth 2 -maxdepth 2 -name httplib.h | head -n 1)
if [ -z "$header" ]; then
  echo "fetch_httplib: no httplib.h in the source package of $version" >&2
  exit 1
fi
cp "$header" "$out/httplib.h"
printf '%s\n' "$version" >"$out/version"
echo "fetch_httplib: cpp-httplib $version in $out"
