#!/usr/bin/env bash
# Builds the Debian package and checks it as an operator's machine sees it:
#  - lintian reports no error and no warning (overrides carry their reasons);
#  - desktop-file-validate and appstreamcli validate what it installs;
#  - apt-get installs it with its dependencies;
#  - the menu entry's command starts Sentrel under an Xvfb of its own against
#    sentrel-sim (from the given build folder), with settings for the whole
#    machine only: its window appears, the alert stream connects;
#  - apt-get purge leaves none of its files behind.
# A sentrel already installed before the run is left alone: the check then
# stops after validating, without installing or purging anything.
# Needs root or sudo.   scripts/test-package.sh [build folder, default: build]
# SENTREL_TEST_DISPLAY=<n> runs Xvfb on display :n instead of a free one;
# SENTREL_PACKAGE_DEB=<file.deb> checks that package instead of building one.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="${1:-build}"
sim="$root/$build/tools/sentrel-sim"
[ -x "$sim" ] || { echo "test-package.sh: no $sim; build $build first" >&2; exit 1; }

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
apt_get() {
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"
}
tools=(lintian desktop-file-utils appstream dpkg-dev debhelper)
scripts/apt-missing.sh "${tools[@]}"

tmp="$(mktemp -d)"
simPid=""
installed=no
cleanup() {
  [ -z "$simPid" ] || kill "$simPid" 2>/dev/null || true
  # A check that failed half-way leaves no package behind either.
  [ "$installed" = no ] || apt_get purge sentrel >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "test-package.sh: $*" >&2
  exit 1
}

if [ -n "${SENTREL_PACKAGE_DEB:-}" ]; then
  deb="$(realpath "$SENTREL_PACKAGE_DEB")"
else
  echo "== building the package"
  start=$SECONDS
  if ! scripts/package-deb.sh >"$tmp/package.log" 2>&1; then
    tail -40 "$tmp/package.log"
    fail "the package did not build"
  fi
  deb="$(tail -1 "$tmp/package.log")"
  echo "$deb ($((SECONDS - start)) s)"
fi

echo "== lintian"
# Every tag a warning or above fails; overrides are in debian/*.lintian-overrides.
lintian --fail-on error,warning --tag-display-limit 0 "${deb%.deb}.changes" ||
  fail "lintian found problems"

echo "== desktop entry and metainfo"
dpkg-deb -x "$deb" "$tmp/root"
entry="$tmp/root/usr/share/applications/com.brelm.sentrel.desktop"
desktop-file-validate "$entry" >"$tmp/desktop.log" 2>&1 || true
[ ! -s "$tmp/desktop.log" ] || { cat "$tmp/desktop.log"; fail "desktop-file-validate complained"; }
appstreamcli validate --no-net --explain \
  "$tmp/root/usr/share/metainfo/com.brelm.sentrel.metainfo.xml" ||
  fail "appstreamcli found problems"

echo "== installing"
# The check ends by purging what it installed: a sentrel that was here before
# the run is the machine's own, and is never touched.
before="$(dpkg-query -W -f='${Status} ${Version}' sentrel 2>/dev/null || true)"
case "$before" in
  *" installed "* | *" half-installed "* | *" unpacked "* | *" half-configured "* | \
    *" triggers-awaited "* | *" triggers-pending "* | *" config-files "*)
    echo "test-package.sh: sentrel is already on this machine ($before); the install and" >&2
    echo "purge checks need a machine without it, and leave it as it is." >&2
    echo "The package builds and validates; its install and purge were not checked." >&2
    exit 1
    ;;
esac
installed=yes
apt_get install "$deb"
dpkg-query -W -f='${Depends}\n' sentrel | tee "$tmp/depends"
for dep in libgtk-3-0 libsoup-3.0-0 glib-networking; do
  grep -q "$dep" "$tmp/depends" || fail "the package does not depend on $dep"
done
dpkg-query -L sentrel >"$tmp/files"
[ -f /usr/lib/sentrel/data/packaged ] || fail "no marker of a packaged installation"

echo "== starting the menu entry's command against sentrel-sim"
# Settings for the whole machine only: the user has none of their own.
mkdir -p "$tmp/xdg/sentrel" "$tmp/config" "$tmp/home" "$tmp/runtime"
chmod 700 "$tmp/runtime"
"$sim" --config "$tmp/xdg/sentrel/config.jsonc" >"$tmp/sim.log" 2>&1 &
simPid=$!
for _ in $(seq 100); do [ -s "$tmp/xdg/sentrel/config.jsonc" ] && break; sleep 0.1; done
[ -s "$tmp/xdg/sentrel/config.jsonc" ] || fail "sentrel-sim wrote no settings"
# A group the operators share may read it; no warning for that.
chmod 640 "$tmp/xdg/sentrel/config.jsonc"
exec_line="$(sed -n 's/^Exec=//p' /usr/share/applications/com.brelm.sentrel.desktop)"
case "$exec_line" in *%* | *\"* | '') fail "unexpected Exec line: $exec_line" ;; esac
cat >"$tmp/run.sh" <<'EOF'
set -u
log="$1"; shift
"$@" >"$log" 2>&1 &
pid=$!
window=no connected=no
for _ in $(seq 300); do
  # The main window: the application's class, at least 640 pixels wide, shown.
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/\("com\.brelm\.sentrel" / {
      for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { split($i, g, "x"); if (g[1] >= 640) print $1 }
    }'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && window=yes
  done
  grep -q '^NtfySseService: connected to ' "$log" && connected=yes
  [ "$window" = yes ] && [ "$connected" = yes ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
echo "window=$window connected=$connected"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
[ "$window" = yes ] && [ "$connected" = yes ]
EOF
xvfb=(-a)
[ -z "${SENTREL_TEST_DISPLAY:-}" ] || xvfb=(-n "$SENTREL_TEST_DISPLAY")
# shellcheck disable=SC2086
if ! env -u SENTREL_CONFIG -u XDG_DATA_DIRS HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CONFIG_DIRS="$tmp/xdg" XDG_RUNTIME_DIR="$tmp/runtime" GSETTINGS_BACKEND=memory \
  NO_AT_BRIDGE=1 xvfb-run "${xvfb[@]}" -s "-screen 0 1280x720x24 -nolisten tcp" \
  dbus-run-session --config-file="$root/scripts/dbus-session.conf" -- \
  bash "$tmp/run.sh" "$tmp/sentrel.log" $exec_line; then
  cat "$tmp/sentrel.log"
  fail "the installed program did not show its window and connect"
fi
if grep -q '^Settings: ' "$tmp/sentrel.log"; then
  grep '^Settings: ' "$tmp/sentrel.log"
  fail "the machine's settings were not taken as they are"
fi

echo "== purging"
apt_get purge sentrel
installed=no
left=()
while IFS= read -r path; do
  [ "$path" = "/." ] && continue
  if [ -L "$path" ] || [ -f "$path" ]; then
    left+=("$path")
  elif [ -d "$path" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
    left+=("$path")  # a folder no other package has
  fi
done <"$tmp/files"
[ "${#left[@]}" -eq 0 ] || fail "left behind: ${left[*]}"
echo "The package builds, validates, installs, runs and purges cleanly."
