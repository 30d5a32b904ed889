#!/usr/bin/env bash
# Screenshot of the settings dialog as the configuration tool opens it
# (rundll32 calling SynAPP with its own window), under Xvfb and Wine, inside
# a private network namespace. Writes build/dialog-win64.png.
#   bash scripts/dialog_screenshot.sh [BUILD_DIR] [OUTPUT.png]
# A 32-bit build (build/win32: build/dialog-win32.png) runs through
# scripts/wine32.sh, under qemu-i386 where the kernel runs no 32-bit code.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != --inner ]; then
  build=${1:-$root/build/win64}
  [ "$(basename "$build")" = win32 ] && shot=dialog-win32.png || shot=dialog-win64.png
  out=${2:-$root/build/$shot}
  dll=$build/driver/ZORV_MPI.dll
  [ -f "$dll" ] || { echo "dialog_screenshot: no $dll; build the win64 preset first" >&2; exit 1; }
  for tool in xvfb-run xwd xwdtopnm pnmtopng xwininfo; do
    command -v "$tool" >/dev/null || { echo "dialog_screenshot: $tool is missing (scripts/install_deps.sh)" >&2; exit 1; }
  done
  export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix} WINEDEBUG=-all
  # The PE machine field: 014c is a 32-bit DLL.
  pe=$(od -An -tu4 -j60 -N4 "$dll" | tr -d ' ')
  machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$dll" | tr -d ' ')
  run=/usr/lib/wine/wine64
  if [ "$machine" = 014c ]; then
    run=$root/scripts/wine32.sh
    # Fetched now, while the network is there.
    echo "dialog_screenshot: 32-bit DLL, $("$run" --fetch)"
  fi
  exec unshare -n xvfb-run -a -s '-nolisten tcp -screen 0 1024x768x24' \
    bash "$0" --inner "$dll" "$out" "$run"
fi

dll=$2
out=$3
run=$4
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
# A 32-bit rundll32 (syswow64) for a 32-bit DLL.
"$run" rundll32 ZORV_MPI.dll,SynAPP >"$work/wine.log" 2>&1 &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The dialog is up once X knows a window with its caption and its controls
# have had a moment to paint.
for _ in $(seq 1 1200); do
  if xwininfo -root -tree 2>/dev/null | grep -q 'ZORV-MPI (Tarvix)'; then break; fi
  kill -0 "$pid" 2>/dev/null || { cat "$work/wine.log"; echo "dialog_screenshot: rundll32 ended" >&2; exit 1; }
  sleep 0.05
done
line=$(xwininfo -root -tree | grep 'ZORV-MPI (Tarvix)') || { echo "dialog_screenshot: no dialog window" >&2; exit 1; }
echo "$line"
id=$(echo "$line" | awk '{print $1}')
# Painted once the window shows more than a few colours (an emulated 32-bit
# program takes seconds), then a moment for the last controls.
for _ in $(seq 1 300); do
  colours=$({ xwd -id "$id" -silent | xwdtopnm | ppmhist -noheader; } 2>/dev/null | wc -l) || true
  [ "$colours" -gt 8 ] && break
  sleep 0.1
done
sleep 1
mkdir -p "$(dirname "$out")"
xwd -id "$id" -silent | xwdtopnm 2>/dev/null | pnmtopng -force >"$out"
echo "dialog_screenshot: wrote $out"
