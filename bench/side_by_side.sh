#!/usr/bin/env bash
# Sentrel as installed (cmake --install of the build into a temporary prefix),
# polling sentrel-sim with nothing changing, beside the bare gtkmm window, on
# one Xvfb (1920 x 1080) and a private D-Bus. Each round starts Sentrel, then
# the bare window, one at a time: exec to mapped window, PSS and private dirty
# at 20 s, then over a 60 s idle window the program's CPU time and context
# switches (every thread) and the X server's CPU time. The CPU time the program
# spent until its window was mapped is printed too: unlike the wall-clock
# start-up, it barely moves when other work loads the machine. Then both run side by
# side for the long stretch and are read again. Prints medians over the rounds.
# Usage: bench/side_by_side.sh [build] [rounds] [long-seconds]   (3, 600)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${1:-build}"
rounds="${2:-3}"
long="${3:-600}"
settle=20
window=60

. bench/sim_env.sh
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
# Copies, so that a rebuild while the bench runs changes nothing under it.
cp "$build/bench/startup_probe" "$build/bench/bare_window" "$tmp/"
probe="$tmp/startup_probe"
bare="$tmp/bare_window"

# The program's own world: no settings, desktop or session bus of the operator.
mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data"
export XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/runtime"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 SENTREL_CONFIG="$tmp/config.jsonc"

# Our own X server, so that its process is known and measured.
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$tmp/display")"
eval "$(dbus-launch --sh-syntax)"
stop_all() {
  local p
  for p in ${running:-}; do kill "$p" 2>/dev/null || true; done
  kill "$DBUS_SESSION_BUS_PID" "$xvfb" 2>/dev/null || true
  cleanup
}
trap stop_all EXIT

# CPU in ns: scheduler run time of every live thread (finer than clock ticks).
cpu_ns() {
  local f a s=0
  for f in /proc/"$1"/task/*/schedstat; do
    read -r a _ <"$f" 2>/dev/null && s=$((s + a))
  done
  echo "$s"
}
# Context switches, voluntary and not, of every live thread.
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { s += $2 } END { print s + 0 }'; }
memory() { awk '/^Pss:/ { p = $2 } /^Private_Dirty:/ { d = $2 } END { print p, d }' /proc/"$1"/smaps_rollup; }

start() {  # title cmd... -> "ms pid"
  local title="$1"
  shift
  "$probe" --detach "$title" -- "$@" 2>>"$tmp/programs.log"
}
sentrel_cmd=("$prefix/sentrel")
bare_cmd=("$bare")

# One start of each, not measured: the first program on a fresh X server pays
# for its set-up.
for what in sentrel bare; do
  if [ $what = sentrel ]; then read -r _ pid _ < <(start sentrel "${sentrel_cmd[@]}")
  else read -r _ pid _ < <(start bare "${bare_cmd[@]}"); fi
  sleep 2
  kill "$pid"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
done

results="$tmp/results"
: >"$results"
for r in $(seq "$rounds"); do
  for what in sentrel bare; do
    if [ $what = sentrel ]; then read -r ms pid startcpu < <(start sentrel "${sentrel_cmd[@]}")
    else read -r ms pid startcpu < <(start bare "${bare_cmd[@]}"); fi
    running="$pid"
    sleep "$settle"
    read -r pss dirty < <(memory "$pid")
    c0=$(cpu_ns "$pid") s0=$(switches "$pid") x0=$(cpu_ns "$xvfb")
    sleep "$window"
    c1=$(cpu_ns "$pid") s1=$(switches "$pid") x1=$(cpu_ns "$xvfb")
    kill "$pid"
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
    running=""
    echo "$what $ms $pss $dirty $((c1 - c0)) $((s1 - s0)) $((x1 - x0)) $startcpu" |
      tee -a "$results" >&2
  done
done

long_line=""
if [ "$long" -gt 0 ]; then
  read -r _ spid _ < <(start sentrel "${sentrel_cmd[@]}")
  read -r _ bpid _ < <(start bare "${bare_cmd[@]}")
  running="$spid $bpid"
  sleep "$long"
  read -r spss sdirty < <(memory "$spid")
  read -r bpss bdirty < <(memory "$bpid")
  long_line="$spss $sdirty $bpss $bdirty"
fi

awk -v window="$window" -v settle="$settle" -v long="$long" -v longline="$long_line" \
    -v rounds="$rounds" '
  function median(list, n,   a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) {
      t = a[j]; a[j] = a[j - 1]; a[j - 1] = t
    }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { for (i = 2; i <= 8; i++) v[$1, i] = v[$1, i] " " $i }
  END {
    printf "medians of %d rounds (Xvfb 1920x1080, sentrel against sentrel-sim, nothing changing)\n", rounds
    printf "%-34s %14s %14s\n", "", "bare window", "sentrel"
    printf "%-34s %14.1f %14.1f\n", "exec -> mapped (ms)", median(v["bare", 2]), median(v["sentrel", 2])
    printf "%-34s %14.1f %14.1f\n", "CPU time until mapped (ms)", median(v["bare", 8]), median(v["sentrel", 8])
    printf "%-34s %14.1f %14.1f\n", "PSS at " settle " s (MB)", median(v["bare", 3]) / 1024, median(v["sentrel", 3]) / 1024
    printf "%-34s %14.1f %14.1f\n", "private dirty at " settle " s (MB)", median(v["bare", 4]) / 1024, median(v["sentrel", 4]) / 1024
    printf "%-34s %14.4f %14.4f\n", "CPU over " window " s idle (% of a core)", median(v["bare", 5]) / 1e7 / window, median(v["sentrel", 5]) / 1e7 / window
    printf "%-34s %14.3f %14.3f\n", "context switches / s", median(v["bare", 6]) / window, median(v["sentrel", 6]) / window
    printf "%-34s %14.4f %14.4f\n", "X server CPU (% of a core)", median(v["bare", 7]) / 1e7 / window, median(v["sentrel", 7]) / 1e7 / window
    if (longline != "") {
      split(longline, l, " ")
      printf "%-34s %14.1f %14.1f\n", "PSS after " long " s (MB)", l[3] / 1024, l[1] / 1024
      printf "%-34s %14.1f %14.1f\n", "private dirty after " long " s (MB)", l[4] / 1024, l[2] / 1024
    }
  }' "$results"
