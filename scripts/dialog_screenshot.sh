#!/usr/bin/env bash
# Screenshot of the settings dialog as the configuration tool opens it
# (rundll32 calling SynAPP with its own window), under Xvfb and Wine, inside
# a private network namespace. Writes build/dialog-win64.png.
#   bash scripts/dialog_screenshot.sh [BUILD_DIR] [OUTPUT.png]
# The 32-bit build is skipped on machines that cannot run 32-bit programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/win64}
out=${2:-$root/build/dialog-win64.png}

if [ "${1:-}" != --inner ]; then
  dll=$build/driver/ZORV_MPI.dll
  [ -f "$dll" ] || { echo "dialog_screenshot: no $dll; build the win64 preset first" >&2; exit 1; }
  for tool in xvfb-run xwd xwdtopnm pnmtopng xwininfo; do
    command -v "$tool" >/dev/null || { echo "dialog_screenshot: $tool is missing (scripts/install_deps.sh)" >&2; exit 1; }
  done
  export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix} WINEDEBUG=-all
  exec unshare -n xvfb-run -a -s '-nolisten tcp -screen 0 1024x768x24' \
    bash "$0" --inner "$dll" "$out"
fi

dll=$2
out=$3
ip link set lo up
work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-shot-XXXXXX")
/usr/lib/wine/wineserver -p
WINEDLLOVERRIDES="mscoree,mshtml=" /usr/lib/wine/wine64 wineboot >/dev/null 2>&1 || true
# Without a window manager Wine draws the caption and border itself; the
# converter's address as installed, so the field is not empty.
/usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
/usr/lib/wine/wine64 reg add 'HKLM\SOFTWARE\Wow6432Node\Siemens\Sinec\LogDevices\ZORV-MPI' \
  /v ZORV_IP /d 192.168.1.10 /f /reg:64 >/dev/null 2>&1
# Wine's caption font has no Chinese glyphs of its own: link it to the CJK
# font, as a Chinese Windows links its UI fonts.
/usr/lib/wine/wine64 reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
  /v Tahoma /t REG_MULTI_SZ /d 'wqy-zenhei.ttc,WenQuanYi Zen Hei' /f >/dev/null 2>&1
cp "$dll" "$work/"
cd "$work"
/usr/lib/wine/wine64 rundll32 ZORV_MPI.dll,SynAPP >"$work/wine.log" 2>&1 &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null || true
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The dialog is up once X knows a window with its caption and its controls
# have had a moment to paint.
for _ in $(seq 1 400); do
  if xwininfo -root -tree 2>/dev/null | grep -q 'ZORV-MPI (Tarvix)'; then break; fi
  kill -0 "$pid" 2>/dev/null || { cat "$work/wine.log"; echo "dialog_screenshot: rundll32 ended" >&2; exit 1; }
  sleep 0.05
done
line=$(xwininfo -root -tree | grep 'ZORV-MPI (Tarvix)') || { echo "dialog_screenshot: no dialog window" >&2; exit 1; }
echo "$line"
id=$(echo "$line" | awk '{print $1}')
sleep 0.5
mkdir -p "$(dirname "$out")"
xwd -id "$id" -silent | xwdtopnm 2>/dev/null | pnmtopng -force >"$out"
echo "dialog_screenshot: wrote $out"
