#!/usr/bin/env bash
# Alert storm: 10,000 alerts published to the simulated topic while Sentrel
# runs; prints how fast they went through and the window's answer time
# before and during the storm. Usage: bench/alert_storm.sh [build] [events]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
events="${2:-10000}"
. bench/sim_env.sh
export SENTREL_CONFIG="$tmp/config.jsonc" NO_AT_BRIDGE=1
if [ -n "${DISPLAY:-}" ]; then
  "$build/bench/alert_storm" "$events" -- "$build/sentrel"
else
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --config-file=scripts/dbus-session.conf -- \
    "$build/bench/alert_storm" "$events" -- "$build/sentrel"
fi
