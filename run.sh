#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds Quarvel and runs quarvel-cli.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh

qv_install_deps
qv_configure >/dev/null
qv_build quarvel-cli >/dev/null
cli="${QV_BUILD_DIR:-build}/src/cli/quarvel-cli"
if [ $# -eq 0 ]; then
  exec "$cli" --help
fi
exec "$cli" "$@"
