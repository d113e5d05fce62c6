#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds Quarvel and runs quarvel-cli.
# With no arguments: serves the sample site in sample/site on 127.0.0.1 and
# mirrors it into out/sample. With arguments: passes them to quarvel-cli.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh

qv_install_deps
qv_configure >/dev/null
qv_build quarvel-cli quarvel >/dev/null
cli="${QV_BUILD_DIR:-build}/src/cli/quarvel-cli"
desktop="${QV_BUILD_DIR:-build}/src/ui/quarvel"
if [ $# -gt 0 ]; then
  exec "$cli" "$@"
fi

out="$PWD/out/sample"
mkdir -p "$out"
coproc SERVER { exec python3 scripts/serve_folder.py sample/site; }
read -r port <&"${SERVER[0]}"
status=0
"$cli" -o "$out" -p "$out/sample.qvp" "http://127.0.0.1:$port/index.html" || status=$?
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # The desktop program on the sample's project, with the site still served
  # so that it can be downloaded again from the window.
  echo "Opening the desktop program on $out/sample.qvp ..."
  "$desktop" "$out/sample.qvp" || status=$?
fi
exec {SERVER[1]}>&-
wait "$SERVER_PID" 2>/dev/null || true
echo
echo "Open $out/index.html in a browser to see the offline copy."
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "On a desktop, the project opens in the desktop program with: $desktop $out/sample.qvp"
fi
exit "$status"
