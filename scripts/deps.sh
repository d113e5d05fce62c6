#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need;
# only what is missing, with one package-list update first.
set -euo pipefail

QV_PACKAGES=(
  g++ cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-webengine-dev qtkeychain-qt6-dev gnome-keyring dbus-daemon libboost-dev
  zlib1g-dev libcurl4-openssl-dev openssl python3 python3-pyftpdlib libzip-dev zip unzip
  libsqlite3-dev libxml2-dev libxml2-utils chromium
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  man-db groff-base
  fp-utils libchm-bin poppler-utils
)
# npm (with Node.js) installs the npm packages the tests use. A Node.js from
# another source brings its own npm and conflicts with Debian's: ask for it only
# when there is none.
if ! command -v npm >/dev/null 2>&1; then
  QV_PACKAGES+=(npm)
fi

qv_install_deps() {
  local missing=()
  for pkg in "${QV_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# Configures build/ (or $QV_BUILD_DIR) with the given extra CMake arguments.
qv_configure() {
  cmake -S . -B "${QV_BUILD_DIR:-build}" -G Ninja \
    -DCMAKE_BUILD_TYPE="${QV_BUILD_TYPE:-RelWithDebInfo}" "$@"
}

# Builds the given targets, or everything.
qv_build() {
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build "${QV_BUILD_DIR:-build}" --parallel "$(nproc)" "${targets[@]}"
}
