# Sourced by the benchmark scripts: starts sentrel-sim from the build given
# in $build, with its settings in $tmp/config.jsonc; both go when the script
# ends (kill $app too, when the script set it).
tmp="$(mktemp -d)"
trap 'kill ${sim:-0} ${app:-0} 2>/dev/null || true; rm -rf "$tmp"' EXIT
"$build/tools/sentrel-sim" --config "$tmp/config.jsonc" >/dev/null &
sim=$!
for _ in $(seq 50); do [ -s "$tmp/config.jsonc" ] && break; sleep 0.1; done
