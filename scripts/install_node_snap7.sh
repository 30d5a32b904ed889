#!/bin/sh
# Installs node-snap7 into tools/snap7_peer/node_modules and builds its native
# addon against the system's Node.js headers. Safe to run again: it does
# nothing when the addon already loads.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
peer="$here/tools/snap7_peer"
cd "$peer"

if node -e "require('node-snap7')" >/dev/null 2>&1; then
  echo "node-snap7 already installed"
  exit 0
fi

# The package's own install script would download or build in ways we do not
# control; build the addon explicitly instead.
npm install --ignore-scripts --no-audit --no-fund

nodedir=${NODEDIR:-/usr}
cd "$peer/node_modules/node-snap7"
"$peer/node_modules/.bin/node-gyp" rebuild --nodedir="$nodedir" -j 2

cd "$peer"
node -e "require('node-snap7')"
echo "node-snap7 installed"
