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

stage() {
  local name=$1
  shift
  local start rc
  start=$(date +%s)
  echo "=== $name"
  "$@"
  rc=$?
  local took=$(($(date +%s) - start))
  if [ "$rc" -eq 0 ]; then
    results+=("$(printf '%-22s ok      %4ds' "$name" "$took")")
  else
    results+=("$(printf '%-22s FAILED  %4ds (exit %d)' "$name" "$took" "$rc")")
    failed=$((failed + 1))
  fi
  echo "=== $name: exit $rc after ${took}s"
  return "$rc"
}

# A private network: loopback only, so no test can reach another machine.
isolated() {
  unshare -n sh -c 'ip link set lo up && exec "$@"' isolated "$@"
}

build_preset() {
  cmake --preset "$1" && cmake --build --preset "$1" -j 2
}

# One fresh prefix per run, shared by both bitnesses. It is made by the 64-bit
# loader, which every machine with Wine can run; a 64-bit prefix runs 32-bit
# programs too where the kernel allows them.
export WINEPREFIX="$root/build/wine-prefix"
export WINEDEBUG=-all
unset DISPLAY
wine64=/usr/lib/wine/wine64
wine32=/usr/lib/wine/wine

make_wine_prefix() {
  rm -rf "$WINEPREFIX"
  # Without the .NET and HTML engines there is nothing to offer for download.
  isolated sh -c 'WINEDLLOVERRIDES="mscoree,mshtml=" "$1" wineboot -i >/dev/null 2>&1; wineserver -w' \
    make_wine_prefix "$wine64" &&
    test -f "$WINEPREFIX/system.reg" &&
    mkdir -p "$WINEPREFIX/drive_d" &&
    ln -sfn ../drive_d "$WINEPREFIX/dosdevices/d:"
}

# Some kernels run no 32-bit programs at all. Ask the 32-bit loader itself
# rather than guessing from names or versions; its error is the reason given.
no_32bit_reason=""
probe_32bit() {
  local out
  if [ ! -x "$wine32" ]; then
    no_32bit_reason="$wine32 is not installed"
    return 1
  fi
  if ! out=$("$wine32" --version 2>&1); then
    no_32bit_reason="$wine32 --version fails: ${out##*: }"
    return 1
  fi
  return 0
}

# Wine's server owns the sockets of its programs, so it must live in the same
# namespace as the tests: start it in there and stop it afterwards. wineboot
# starts the system services up front; started by a test instead, they would
# inherit its output pipe and keep CTest waiting after the test has ended.
# Message-only windows need no display, but dialogs do: a private X server
# (no TCP listener) runs alongside.
wine_tests() {
  isolated xvfb-run -a -s '-nolisten tcp -screen 0 1024x768x24' sh -c '
    wineserver -p && "$2" wineboot >/dev/null 2>&1 &&
    ctest --preset "$1" -j 2; rc=$?; wineserver -k; exit $rc' wine_tests "$1" "$wine64"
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
fuzz_targets() {
  cmake --preset linux-fuzz >/dev/null && cmake --build --preset linux-fuzz -j 2 || return 1
  local rc=0 t work
  for t in export_calls channel_stream gateway_client; do
    work=$(mktemp -d)
    isolated "build/linux-fuzz/fuzz/zorv_fuzz_$t" -max_total_time="$fuzz_seconds" -timeout=300 \
      -print_final_stats=1 -artifact_prefix="build/linux-fuzz/fuzz/$t-" "$work" "fuzz/corpus/$t" \
      2>&1 | grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|==|SUMMARY|fuzz finding|INFO: Seed)'
    [ "${PIPESTATUS[0]}" -eq 0 ] || rc=1
    rm -rf "$work"
  done
  return $rc
}
stage "fuzz (${fuzz_seconds}s each)" fuzz_targets

if is_built win64 || is_built win32; then
  if stage "wine prefix" make_wine_prefix; then
    if is_built win64; then stage "test win64 (wine)" wine_tests win64; fi
    if is_built win32; then
      if probe_32bit; then
        stage "test win32 (wine)" wine_tests win32
      else
        echo "=== test win32 (wine): not run, this machine cannot run 32-bit programs ($no_32bit_reason)"
        skip "test win32 (wine)" "no 32-bit support on this machine"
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
if [ "$failed" -eq 0 ]; then
  echo "test_all: PASSED, ${#results[@]} stages, ${total}s"
  exit 0
fi
echo "test_all: FAILED, $failed of ${#results[@]} stages failed, ${total}s"
exit 1
