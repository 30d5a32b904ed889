#!/usr/bin/env bash
# Checks that a built Windows library exports exactly the expected names.
# usage: check_exports.sh OBJDUMP LIBRARY NAME...
set -euo pipefail
if [ "$#" -lt 3 ]; then
  echo "usage: $0 OBJDUMP LIBRARY NAME..." >&2
  exit 2
fi
objdump=$1
library=$2
shift 2

# The name pointer table of objdump -p lists one "[ n] name" line per export.
actual=$("$objdump" -p "$library" |
  awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
       on && /^\t\[/ {print $NF; next}
       on && !/^\t\[/ {on = 0}' | sort)
expected=$(printf '%s\n' "$@" | sort)

if [ "$actual" != "$expected" ]; then
  echo "export table of $library does not match" >&2
  diff <(echo "$expected") <(echo "$actual") | sed 's/^</missing:/; s/^>/unexpected:/' | grep -E '^(missing|unexpected)' >&2
  exit 1
fi
echo "export table of $library: $(echo "$actual" | tr '\n' ' ')"
