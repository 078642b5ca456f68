#!/usr/bin/env bash
# Start-up (exec to mapped window) and memory after a settle time, Sentrel
# beside a bare gtkmm window of the same size. Usage: bench/startup.sh [build] [settle-s] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
settle="${2:-10}"
runs="${3:-10}"
. bench/sim_env.sh
NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --config-file=scripts/dbus-session.conf -- bash -c "
  SENTREL_CONFIG='$tmp/config.jsonc' '$build/bench/startup_probe' sentrel $settle $runs -- '$build/sentrel'
  '$build/bench/startup_probe' bare $settle $runs -- '$build/bench/bare_window'
"
