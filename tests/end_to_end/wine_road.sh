#!/bin/sh
# The road of one request under Wine: the Windows host and driver against the
# Linux converter simulator on a loopback address.
#   wine_road.sh SIMULATOR zorv_host.exe ZORV_MPI.dll ADDRESS
set -eu
sim=$1
host=$2
dll=$3
address=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-wine-road-XXXXXX")
hostdir=$(dirname "$host")
export WINEDEBUG=-all
export ZORV_RECORD_BOXES=1
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# A prefix of its own next to the build unless the caller chose one.
export WINEPREFIX="${WINEPREFIX:-$(cd "$hostdir/../.." && pwd)/wineprefix}"

"$sim" --address "$address" --stations 2 --verbose --ready-file "$work/ready" \
  >"$work/sim.log" 2>&1 &
simpid=$!
cleanup() {
  kill "$simpid" 2>/dev/null || true
  wait "$simpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

tries=0
while [ ! -s "$work/ready" ]; do
  kill -0 "$simpid" 2>/dev/null || { cat "$work/sim.log"; exit 1; }
  tries=$((tries + 1))
  [ "$tries" -le 400 ] || { echo "simulator not ready"; exit 1; }
  sleep 0.025
done

# The host loads the driver by file name from its own folder.
cp "$dll" "$hostdir/"
cd "$hostdir"
wine "$(basename "$host")" --set-registry "ZORV_IP=$address"
wine "$(basename "$host")" --no-hex --driver "$(basename "$dll")" \
  --steps open,connect:2,receive,setup-comm,read:db1:0:16,info26,reset,close \
  >"$work/host.log" 2>&1 || { cat "$work/host.log" "$work/sim.log"; exit 1; }
cat "$work/host.log"

# Every answer of the road, in order, as the native run gives them.
expected="open response 1 length 80 channel 0
connect response 1 length 206 channel 0
send-confirmation response 1 length 98 channel 0
data response 3 length 100 channel 0
send-confirmation response 1 length 104 channel 0
data response 3 length 114 channel 0
station-table response 0 length 208 channel 0
reset-first response 7 length 80 channel 0
reset-second response 1 length 80 channel 0"
got=$(sed -n 's/^<- \([a-z-]* response [0-9]* length [0-9]* channel [0-9]*\).*/\1/p' "$work/host.log")
if [ "$got" != "$expected" ]; then
  echo "answers differ from the road of one request:"
  echo "$got"
  exit 1
fi
grep -q "read-var items 1 rc FF bytes 16" "$work/host.log"
