#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated back ends with a lively
# scenario and runs Sentrel against them. Ctrl-C (or "Quit" in the tray) ends both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
tmp="$(mktemp -d)"
config="$tmp/config.jsonc"
./build/tools/sentrel-sim --demo --config "$config" &
sim=$!
trap 'kill $sim 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 50); do [ -s "$config" ] && break; sleep 0.1; done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found; running under Xvfb (screenshot: import -window root shot.png)."
  SENTREL_CONFIG="$config" xvfb-run -a -s "-screen 0 1920x1080x24" ./build/sentrel "$@"
else
  SENTREL_CONFIG="$config" ./build/sentrel "$@"
fi
