#!/bin/sh
# Installs the nodes7 package (a pure JavaScript S7 client, pinned in
# tests/gateway/package.json) into tests/gateway/node_modules for the
# gateway's end-to-end tests. Safe to run again: it does nothing when the
# package already loads.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here/tests/gateway"

if node -e "require('nodes7')" >/dev/null 2>&1; then
  echo "nodes7 already installed"
  exit 0
fi

npm install --ignore-scripts --no-audit --no-fund
node -e "require('nodes7')"
echo "nodes7 installed"
