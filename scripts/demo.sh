#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated back ends with a lively
# scenario and runs Sentrel against them. Ctrl-C (or "Quit" in the tray) ends both.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what the demo runs, the program and the simulator, optimised as usual
# but without debug information (it costs a third of the compile time), in a
# folder of its own; the tests and benchmarks come with scripts/test.sh.
scripts/install-deps.sh
build="build-demo"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DSENTREL_TESTS=OFF -DSENTREL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target sentrel sentrel-sim
tmp="$(mktemp -d)"
config="$tmp/config.jsonc"
# The demo keeps its state (alert history, trend samples) in a folder of its
# own, never the operator's, beginning with six hours of the scenario's
# trends. The folder and the topic's message cache outlive a restart of the
# demo, as a real server's cache does: what was published while Sentrel was
# away is replayed.
export XDG_STATE_HOME="${XDG_STATE_HOME:-$HOME/.local/state}/sentrel-demo"
mkdir -p "$XDG_STATE_HOME"
"./$build/tools/sentrel-sim" --demo --config "$config" \
  --trend-history "$XDG_STATE_HOME/sentrel/trends.json" \
  --ntfy-cache "$XDG_STATE_HOME/sentrel-sim/ntfy-cache.json" &
sim=$!
trap 'kill $sim 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 50); do [ -s "$config" ] && break; sleep 0.1; done
setting() { sed -n "s/^ *\"$1\": *\"\\([^\"]*\\)\".*/\\1/p" "$config"; }
token="$(setting ntfyAccessToken)"
base="$(setting ntfyBaseUrl)"
cat <<TEXT
Settings written by the simulator: $config
Topic token (ntfyAccessToken): $token
Publish a test alert (a title beginning with [DEPLOY makes a deploy announcement):
  curl -X POST -H "Authorization: Bearer $token" -H "Title: Disk full" -H "Priority: 4" -d "db-1 at 97%" $base/alerts-devops
TEXT
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # xvfb-run picks the display; say which one, with a screenshot line that works as printed.
  SENTREL_CONFIG="$config" xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    echo "No display found; running under Xvfb on display $DISPLAY."
    echo "Screenshot: DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY import -window root shot.png"
    exec "$0" "$@"' "./$build/sentrel" "$@"
else
  SENTREL_CONFIG="$config" "./$build/sentrel" "$@"
fi
