#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh

qv_install_deps
# Line tables only, compressed, and no assembler files in /tmp: the test trees
# (dozens of programs linking the desktop code) stay near 300 MB instead of
# 2.5 GB, and backtraces and sanitizer reports still name files and lines.
lean=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -gz -pipe -DNDEBUG" "-DCMAKE_EXE_LINKER_FLAGS=-gz")
qv_configure -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=ON -DQV_WERROR=ON "${lean[@]}" "$@"
qv_build

# The web archive tests read the archives back with the npm package warcio, kept
# in the build tree (the folder the build's QV_NODE_DEPS_DIR names by default).
# Without the npm registry the install fails and those tests skip, saying why.
node_deps="${QV_BUILD_DIR:-build}/node-deps"
if [ ! -f "$node_deps/node_modules/warcio/package.json" ]; then
  timeout 300 npm install --prefix "$node_deps" --no-audit --no-fund warcio@2 ||
    echo "warning: warcio could not be installed; the WARC read-back tests will skip" >&2
fi
ctest --test-dir "${QV_BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)" --timeout 600

# The session, quarvel-cli and string-table tests once more under ThreadSanitizer,
# in a tree of their own with only the targets they need; any report fails the run.
QV_BUILD_DIR=build-tsan qv_configure -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=OFF -DQV_WERROR=ON \
  -DQV_TSAN=ON "${lean[@]}"
QV_BUILD_DIR=build-tsan qv_build session_tests cli_tests base_tests
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
  ctest --test-dir build-tsan -R 'Session|Cli|StringTable' --output-on-failure --parallel "$(nproc)" \
  --timeout 600
