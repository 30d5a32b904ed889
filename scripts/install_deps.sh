#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine. Quick and
# silent when everything is present; runs apt-get update only when something
# is missing.
set -euo pipefail

packages=(
  cmake ninja-build ccache g++ make python3 clang-format clang libclang-rt-14-dev
  mingw-w64 binutils-mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine wine64 wine32:i386 xvfb xauth
  libsqlite3-dev googletest libgtest-dev
  libxml2-dev
  fonts-wqy-microhei  # Chinese glyphs in the setup's window under Wine
  iproute2 util-linux
  nftables  # the chaos tests pull the converter's cable with nft rules
  fonts-wqy-zenhei x11-apps netpbm
  libcpp-httplib-dev  # the gateway's status page (Linux build)
  chromium            # the status page test loads it headless
  libtoml11-dev  # the gateway's --config files
  help2man lintian systemd dpkg-dev  # the Debian package and its test
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# The 32-bit Windows tests run under the i386 wine packages.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
# The preinstalled Node.js (with its headers) is kept; the distribution's is
# only a fallback for a machine without one.
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

# The Windows builds' status page compiles cpp-httplib's whole header, of
# the installed version, from Debian's source package.
fetch_httplib() {
  sh "$(dirname "$0")/fetch_httplib.sh" ||
    echo "install_deps: no httplib.h: the Windows builds will have no status page" >&2
}

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install_deps: everything present"
  fetch_httplib
  exit 0
fi

echo "install_deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
# With their recommendations, as the machines these runs were proven on.
"${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fetch_httplib
