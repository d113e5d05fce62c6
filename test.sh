#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh

qv_install_deps
qv_configure -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=ON -DQV_WERROR=ON "$@"
qv_build
ctest --test-dir "${QV_BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)" --timeout 600
