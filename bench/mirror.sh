#!/usr/bin/env bash
# Whole downloads of a generated site on 127.0.0.1: quarvel-cli against wget2 and
# httrack (see mirror.py for the environment variables). Usage: bench/mirror.sh [N...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
QV_PACKAGES+=(wget2 httrack nginx-light)
qv_install_deps
qv_configure >/dev/null
qv_build quarvel-cli >/dev/null
if [ $# -eq 0 ]; then
  set -- 1000 10000 100000
fi
exec python3 bench/mirror.py "${QV_BUILD_DIR:-build}/src/cli/quarvel-cli" "$@"
