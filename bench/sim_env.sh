# Sourced by the benchmark scripts: starts sentrel-sim from the build given
# in $build, with its settings in $tmp/config.jsonc; both go when the script
# ends (and $app too, when the script sets it).
tmp="$(mktemp -d)"
# Trend samples and any other state stay in the run's own folder.
export XDG_STATE_HOME="$tmp/state"
cleanup() {
  local p
  for p in ${sim:-} ${app:-}; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
"$build/tools/sentrel-sim" --config "$tmp/config.jsonc" >/dev/null &
sim=$!
for _ in $(seq 50); do [ -s "$tmp/config.jsonc" ] && break; sleep 0.1; done
