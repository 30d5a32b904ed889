#!/usr/bin/env bash
# Checks the export table of a built library: every required name is there,
# undecorated, and nothing else is, except the optional names. TOOL is objdump
# for a Windows library, nm for a Linux one.
# usage: check_exports.sh TOOL LIBRARY NAME... [--optional NAME...]
set -euo pipefail
if [ "$#" -lt 3 ]; then
  echo "usage: $0 TOOL LIBRARY NAME... [--optional NAME...]" >&2
  exit 2
fi
tool=$1
library=$2
shift 2

required=()
optional=()
list=required
for name in "$@"; do
  if [ "$name" = --optional ]; then
    list=optional
  elif [ "$list" = required ]; then
    required+=("$name")
  else
    optional+=("$name")
  fi
done

if [[ "$(basename "$tool")" == *nm ]]; then
  # The dynamic symbols a Linux library defines.
  mapfile -t actual < <("$tool" -D --defined-only "$library" | awk 'NF >= 3 {print $3}')
else
  # The name pointer table of objdump -p lists one "[ n] name" line per export.
  mapfile -t actual < <("$tool" -p "$library" |
    awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
         on && /^\t\[/ {print $NF; next}
         on {on = 0}')
fi

contains() {
  local needle=$1
  shift
  local x
  for x in "$@"; do [ "$x" = "$needle" ] && return 0; done
  return 1
}

status=0
for name in "${required[@]}"; do
  if ! contains "$name" "${actual[@]}"; then
    echo "missing export: $name" >&2
    status=1
  fi
done
for name in "${actual[@]}"; do
  if ! contains "$name" "${required[@]}" "${optional[@]}"; then
    echo "unexpected export: $name" >&2
    status=1
  fi
done
echo "exports of $(basename "$library"): ${actual[*]}"
exit "$status"
