#!/usr/bin/env bash
# The project's test command: installs what is missing, builds every preset,
# runs the native tests (plain and under ASan/UBSan) and the Windows tests
# under Wine in both bitnesses. Every test run happens inside a private
# network namespace with only loopback up. Prints the time of each stage and
# exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

results=()
failed=0
run_start=$(date +%s)

# stage NAME COMMAND...: one row of the table; $stage_note, when set, is
# added to the row (how the stage ran).
stage_note=""
stage() {
  local name=$1
  shift
  local start rc note=${stage_note:+ ($stage_note)}
  stage_note=""
  start=$(date +%s)
  echo "=== $name"
  "$@"
  rc=$?
  local took=$(($(date +%s) - start))
  if [ "$rc" -eq 0 ]; then
    results+=("$(printf '%-22s ok      %4ds%s' "$name" "$took" "$note")")
  else
    results+=("$(printf '%-22s FAILED  %4ds (exit %d)%s' "$name" "$took" "$rc" "$note")")
    failed=$((failed + 1))
  fi
  echo "=== $name: exit $rc after ${took}s"
  return "$rc"
}

# A private network: loopback only, so no test can reach another machine.
isolated() {
  unshare -n sh -c 'ip link set lo up && exec "$@"' isolated "$@"
}

# Compiles go through ccache (when installed), with its cache outside the
# clone and paths taken relative to it, so that CI's fresh clone reuses what
# the last build of the same sources on this machine compiled.
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/zorv-ccache}
export CCACHE_BASEDIR=$root
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}

build_preset() {
  cmake --preset "$1" && cmake --build --preset "$1" -j 2
}

# One fresh prefix per run, shared by both bitnesses. It is made by the 64-bit
# loader, which every machine with Wine can run; a 64-bit prefix runs 32-bit
# programs too (WoW64). Every 32-bit program runs through scripts/wine32.sh:
# Wine's 32-bit loader itself where the kernel runs 32-bit code, under
# qemu-i386 in a private binfmt_misc where it does not.
export WINEPREFIX="$root/build/wine-prefix"
export WINEDEBUG=-all
unset DISPLAY
wine64=/usr/lib/wine/wine64
wine32=$root/scripts/wine32.sh

make_wine_prefix() {
  rm -rf "$WINEPREFIX"
  # Without the .NET and HTML engines there is nothing to offer for download.
  isolated sh -c 'WINEDLLOVERRIDES="mscoree,mshtml=" "$1" wineboot -i >/dev/null 2>&1; wineserver -w' \
    make_wine_prefix "$wine64" &&
    test -f "$WINEPREFIX/system.reg" &&
    mkdir -p "$WINEPREFIX/drive_d" &&
    ln -sfn ../drive_d "$WINEPREFIX/dosdevices/d:"
}

# Some kernels run no 32-bit programs at all. The helper asks the 32-bit
# loader itself; where it cannot start, it runs it under qemu-i386 (fetched
# once into build/qemu from the machine's Debian mirror). Only where neither
# works (no private binfmt_misc before Linux 6.7, no qemu-i386 8.1 or newer
# to be had) are the 32-bit Wine tests skipped; its error is the reason.
wine32_how=""
no_32bit_reason=""
probe_32bit() {
  local log=build/wine32-probe.log
  mkdir -p build
  if wine32_how=$("$wine32" --fetch 2>"$log"); then
    cat "$log"
    echo "32-bit Windows programs: $wine32_how"
    return 0
  fi
  cat "$log" >&2
  no_32bit_reason=$(sed -n '$s/^wine32: //p' "$log")
  no_32bit_reason=${no_32bit_reason:-$wine32 --fetch failed}
  return 1
}

# Under emulation, a prefix made by the 64-bit loader has an empty syswow64:
# the helper fills it (wineboot, its 32-bit parts under qemu-i386).
fill_syswow64() {
  isolated "$wine32" --prepare
}

# Wine's server owns the sockets of its programs, so it must live in the same
# namespace as the tests: start it in there and stop it afterwards. wineboot
# starts the system services up front; started by a test instead, they would
# inherit its output pipe and keep CTest waiting after the test has ended.
# Message-only windows need no display, but dialogs do: a private X server
# (no TCP listener) runs alongside.
# An emulated 32-bit program runs in a user namespace of its own, where ports
# below 1024 (the gateway's 102) are privileged; in the tests' private
# network namespace none is.
wine_tests() {
  local open_ports=no
  [[ "$wine32_how" == emulated* ]] && open_ports=yes
  isolated xvfb-run -a -s '-nolisten tcp -screen 0 1024x768x24' sh -c '
    if [ "$3" = yes ]; then echo 0 >/proc/sys/net/ipv4/ip_unprivileged_port_start || exit 1; fi
    wineserver -p && "$2" wineboot >/dev/null 2>&1 &&
    ctest --preset "$1" -j 2; rc=$?; wineserver -k; exit $rc' wine_tests "$1" "$wine64" "$open_ports"
}

# Without 32-bit support the 32-bit build's checks that need no Wine still run:
# its export table is read from the file on the build host.
win32_exports_only() {
  ctest --preset win32 -R '^(zorv_mpi_exports|export_check_)'
}

skip() {
  results+=("$(printf '%-22s skipped (%s)' "$1" "$2")")
}

stage deps bash scripts/install_deps.sh || {
  echo "cannot install dependencies" >&2
  exit 1
}
if [ -f scripts/install_node_snap7.sh ]; then
  stage node-snap7 sh scripts/install_node_snap7.sh
fi
if [ -f scripts/install_nodes7.sh ]; then
  stage nodes7 sh scripts/install_nodes7.sh
fi

built=()
for preset in linux linux-asan win64 win32; do
  if stage "build $preset" build_preset "$preset"; then built+=("$preset"); fi
done
is_built() { [[ " ${built[*]} " == *" $1 "* ]]; }

for preset in linux linux-asan; do
  if is_built "$preset"; then
    stage "test $preset" isolated ctest --preset "$preset" -j 2
  fi
done

# Each fuzz target for a bounded time under ASan and UBSan (clang's libFuzzer),
# starting from the seed corpus kept in fuzz/corpus; new inputs go to a
# scratch folder, so the repository stays as it is.
fuzz_seconds=${ZORV_FUZZ_SECONDS:-60}
fuzz_one() {
  local t=$1 work rc
  work=$(mktemp -d)
  isolated "build/linux-fuzz/fuzz/zorv_fuzz_$t" -max_total_time="$fuzz_seconds" -timeout=300 \
    -print_final_stats=1 -artifact_prefix="build/linux-fuzz/fuzz/$t-" "$work" "fuzz/corpus/$t" \
    >"build/linux-fuzz/fuzz/$t.log" 2>&1
  rc=$?
  rm -rf "$work"
  return $rc
}
# The targets run side by side: each has its own time, not the stage's.
fuzz_targets() {
  cmake --preset linux-fuzz >/dev/null && cmake --build --preset linux-fuzz -j 2 || return 1
  local rc=0 t
  local -A pids=()
  for t in export_calls channel_stream gateway_client s7; do
    fuzz_one "$t" &
    pids[$t]=$!
  done
  for t in "${!pids[@]}"; do
    wait "${pids[$t]}" || { rc=1; echo "fuzz $t: failed"; }
    echo "fuzz $t:"
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|==|SUMMARY|fuzz finding|INFO: Seed)' \
      "build/linux-fuzz/fuzz/$t.log"
  done
  return $rc
}
stage "fuzz (${fuzz_seconds}s each)" fuzz_targets

if is_built win64 || is_built win32; then
  if stage "wine prefix" make_wine_prefix; then
    # Before the win64 tests: they run the installed 32-bit driver too.
    have_32bit=no
    if probe_32bit; then
      have_32bit=yes
      if [[ "$wine32_how" == emulated* ]]; then
        stage_note=$wine32_how
        stage "wine prefix syswow64" fill_syswow64 || have_32bit=no
      fi
    fi
    if is_built win64; then stage "test win64 (wine)" wine_tests win64; fi
    if is_built win32; then
      if [ "$have_32bit" = yes ]; then
        stage_note=$wine32_how
        stage "test win32 (wine)" wine_tests win32
      else
        no_32bit_reason=${no_32bit_reason:-syswow64 of the prefix not filled}
        echo "=== test win32 (wine): not run, this machine cannot run 32-bit programs ($no_32bit_reason)"
        skip "test win32 (wine)" "no 32-bit support on this machine: $no_32bit_reason"
        stage "test win32 exports" win32_exports_only
      fi
    fi
  fi
fi

for preset in linux linux-asan win64 win32; do
  is_built "$preset" || skip "test $preset" "not built"
done

total=$(($(date +%s) - run_start))
echo
echo "Stage times:"
printf '  %s\n' "${results[@]}"
printf '  %-22s         %4ds\n' "total" "$total"
if command -v ccache >/dev/null 2>&1; then
  echo "ccache: $(ccache --print-stats 2>/dev/null | awk -F'\t' '$1=="direct_cache_hit"||$1=="preprocessed_cache_hit"{h+=$2} $1=="cache_miss"{m=$2} END{printf "%d hits, %d misses", h, m}')"
fi
if [ "$failed" -eq 0 ]; then
  echo "test_all: PASSED, ${#results[@]} stages, ${total}s"
  exit 0
fi
echo "test_all: FAILED, $failed of ${#results[@]} stages failed, ${total}s"
exit 1
