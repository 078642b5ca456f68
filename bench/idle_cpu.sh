#!/usr/bin/env bash
# Idle CPU: Sentrel against the simulator (no demo scenario, so nothing
# changes), after a settle time, measured from /proc/<pid>/stat over the given
# time. Usage: bench/idle_cpu.sh [build] [seconds] [settle-s]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-300}"
settle="${3:-20}"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --config-file=scripts/dbus-session.conf -- "$0" "$build" "$seconds" "$settle"
fi
. bench/sim_env.sh
SENTREL_CONFIG="$tmp/config.jsonc" NO_AT_BRIDGE=1 "$build/sentrel" >"$tmp/out.log" 2>&1 &
app=$!
sleep "$settle"
ticks() { awk '{print $14 + $15}' "/proc/$app/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
sleep "$seconds"
t1=$(ticks)
awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "idle CPU over %d s: %.2f s of CPU, %.3f %% of one core\n", s, (b-a)/hz, 100*(b-a)/hz/s }'
