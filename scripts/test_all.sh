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

# One fresh prefix per run, shared by both bitnesses (a 64-bit prefix runs
# 32-bit programs too).
export WINEPREFIX="$root/build/wine-prefix"
export WINEDEBUG=-all
unset DISPLAY

make_wine_prefix() {
  rm -rf "$WINEPREFIX"
  # Without the .NET and HTML engines there is nothing to offer for download.
  isolated sh -c 'WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1; wineserver -w' &&
    mkdir -p "$WINEPREFIX/drive_d" &&
    ln -sfn ../drive_d "$WINEPREFIX/dosdevices/d:" &&
    test -f "$WINEPREFIX/system.reg"
}

# Wine's server owns the sockets of its programs, so it must live in the same
# namespace as the tests: start it in there and stop it afterwards. wineboot
# starts the system services up front; started by a test instead, they would
# inherit its output pipe and keep CTest waiting after the test has ended.
# Message-only windows need no display, but dialogs do: a private X server
# (no TCP listener) runs alongside.
wine_tests() {
  isolated xvfb-run -a -s '-nolisten tcp -screen 0 1024x768x24' sh -c '
    wineserver -p && wineboot >/dev/null 2>&1 &&
    ctest --preset "$1" -j 2; rc=$?; wineserver -k; exit $rc' wine_tests "$1"
}

stage deps bash scripts/install_deps.sh || {
  echo "cannot install dependencies" >&2
  exit 1
}
if [ -f scripts/install_node_snap7.sh ]; then
  stage node-snap7 sh scripts/install_node_snap7.sh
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
  for t in export_calls channel_stream; do
    work=$(mktemp -d)
    isolated "build/linux-fuzz/fuzz/zorv_fuzz_$t" -max_total_time="$fuzz_seconds" -timeout=60 \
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
    for preset in win64 win32; do
      if is_built "$preset"; then stage "test $preset (wine)" wine_tests "$preset"; fi
    done
  fi
fi

for preset in linux linux-asan win64 win32; do
  is_built "$preset" || { results+=("$(printf '%-22s SKIPPED (not built)' "test $preset")"); }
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
