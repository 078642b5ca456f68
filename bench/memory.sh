#!/usr/bin/env bash
# Memory after a long stretch of polling: Sentrel (against the simulator, so
# every service polls on its own timers) and the bare gtkmm window run side by
# side under one X server; PSS and private dirty are read after the given time.
# Usage: bench/memory.sh [build] [seconds]   (default 600: ten minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-600}"
. bench/sim_env.sh
NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --config-file=scripts/dbus-session.conf -- bash -c "
  SENTREL_CONFIG='$tmp/config.jsonc' '$build/bench/startup_probe' sentrel $seconds 1 -- '$build/sentrel' &
  '$build/bench/startup_probe' bare $seconds 1 -- '$build/bench/bare_window'
  wait
"
