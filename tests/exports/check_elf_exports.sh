#!/usr/bin/env bash
# Checks the dynamic symbol table of a built Linux library: every required
# name is defined there and nothing else is.
# usage: check_elf_exports.sh NM LIBRARY NAME...
set -euo pipefail
if [ "$#" -lt 3 ]; then
  echo "usage: $0 NM LIBRARY NAME..." >&2
  exit 2
fi
nm_tool=$1
library=$2
shift 2
required=("$@")

mapfile -t actual < <("$nm_tool" -D --defined-only "$library" | awk 'NF >= 3 {print $3}')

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
  if ! contains "$name" "${required[@]}"; then
    echo "unexpected export: $name" >&2
    status=1
  fi
done
echo "exports of $(basename "$library"): ${actual[*]}"
exit "$status"
