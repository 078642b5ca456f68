#!/usr/bin/env bash
# Real ntfy servers, Debian's own packages of the stable release (trixie) and
# of testing, run from extracted copies on 127.0.0.1 with a deny-all topic,
# and the tests that drive the real alert stream against each.
#
#   scripts/real-ntfy.sh test [BUILD_DIR]   fetch, start both, run the tests, stop (always)
#   scripts/real-ntfy.sh fetch              download and extract the packages (cached)
#   scripts/real-ntfy.sh start DIR          start every fetched version under DIR
#   scripts/real-ntfy.sh stop DIR           stop what start started and remove DIR
#   scripts/real-ntfy.sh restart-server DIR the server of one version, on its own port again
#
# The packages come from the Debian archive the machine's apt already uses,
# through a private apt configuration (its lists and downloads live in the
# cache, verified against the archive's signed index); nothing is installed.
# The downloads are kept in $SENTREL_REAL_NTFY_CACHE (default
# ~/.cache/sentrel-real-ntfy) and the index is read again after a day.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
cache="${SENTREL_REAL_NTFY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sentrel-real-ntfy}"
suites=(trixie testing)
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

log() { echo "real-ntfy: $*"; }
fail() {
  echo "real-ntfy: FAILED: $*" >&2
  exit 1
}

need_tools() {
  "$root/scripts/apt-missing.sh" curl debian-archive-keyring | sed 's/^/real-ntfy: /' ||
    fail "cannot install curl debian-archive-keyring"
}

apt_opts() {
  local d="$cache/apt"
  echo "-o Dir::Etc::SourceList=$d/sources.list -o Dir::Etc::SourceParts=$d/none" \
    "-o Dir::State::Lists=$d/lists -o Dir::State::status=$d/status" \
    "-o Dir::Cache=$d/cache -o Dir::Cache::archives=$d/archives" \
    "-o Acquire::Languages=none -o APT::Sandbox::User=root -o Debug::NoLocking=1"
}

# The archive the machine's apt uses for Debian's main suites (not security).
archive_uri() {
  apt-get indextargets --format '$(TARGET_OF) $(REPO_URI) $(RELEASE)' 2>/dev/null |
    awk '$1 == "deb" && $3 !~ /-/ { print $2; exit }'
}

fetch() {
  need_tools
  local d="$cache/apt" uri
  mkdir -p "$d/lists/partial" "$d/archives/partial" "$d/none" "$cache/debs"
  touch "$d/status"
  uri="$(archive_uri)"
  [ -n "$uri" ] || fail "no Debian archive in the machine's apt sources"
  : >"$d/sources.list.new"
  for s in "${suites[@]}"; do
    echo "deb [signed-by=$keyring] $uri $s main" >>"$d/sources.list.new"
  done
  # shellcheck disable=SC2046
  local opts
  opts="$(apt_opts)"
  local fresh=0
  if cmp -s "$d/sources.list.new" "$d/sources.list" &&
    [ -n "$(find "$d/lists" -maxdepth 1 -name '*InRelease' -mmin -1440 2>/dev/null)" ]; then
    fresh=1
  fi
  mv "$d/sources.list.new" "$d/sources.list"
  if [ "$fresh" -eq 0 ]; then
    log "reading the index of ${suites[*]} from $uri"
    # shellcheck disable=SC2086
    apt-get $opts -qq update >"$cache/update.log" 2>&1 ||
      fail "apt-get update: $(tail -n 5 "$cache/update.log")"
    # A list that failed its signature is not used by apt: say so rather than go on.
    ! grep -q '^[WE]:' "$cache/update.log" || fail "index: $(grep '^[WE]:' "$cache/update.log")"
  fi
  : >"$cache/versions.new"
  local s version deb sum want
  for s in "${suites[@]}"; do
    # shellcheck disable=SC2086
    version="$(apt-cache $opts madison ntfy | awk -v s="$s" '$0 ~ " "s"/main" { print $3; exit }')"
    [ -n "$version" ] || fail "no ntfy package in $s"
    deb="$cache/debs/ntfy_${version//:/%3a}_$(dpkg --print-architecture).deb"
    # shellcheck disable=SC2086
    want="$(apt-cache $opts show "ntfy=$version" | awk '/^SHA256:/ { print $2; exit }')"
    if [ -f "$deb" ]; then
      sum="$(sha256sum "$deb" | cut -d' ' -f1)"
      [ "$sum" = "$want" ] || rm -f "$deb" "$cache/ntfy-$version/.done"
    fi
    if [ ! -f "$deb" ]; then
      log "downloading ntfy $version ($s)"
      # apt checks the file against the signed index as it downloads it.
      # shellcheck disable=SC2086
      (cd "$cache/debs" && apt-get $opts -qq download "ntfy=$version" >"$cache/download.log" 2>&1) ||
        fail "download of ntfy $version: $(tail -n 5 "$cache/download.log")"
      [ "$(sha256sum "$deb" | cut -d' ' -f1)" = "$want" ] || fail "ntfy $version: checksum differs"
    fi
    if [ ! -f "$cache/ntfy-$version/.done" ]; then
      rm -rf "$cache/ntfy-$version"
      dpkg-deb -x "$deb" "$cache/ntfy-$version" || fail "cannot extract $deb"
      touch "$cache/ntfy-$version/.done"
    fi
    echo "$version $cache/ntfy-$version/usr/bin/ntfy" >>"$cache/versions.new"
  done
  mv "$cache/versions.new" "$cache/versions"
}

free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  fail "no free port"
}

# Starts the server of one folder (its server.yml names its port) and waits
# until it answers.
serve() {
  local dir="$1" bin port
  bin="$(cat "$dir/bin")"
  port="$(cat "$dir/port")"
  setsid "$bin" serve -c "$dir/server.yml" >>"$dir/server.log" 2>&1 &
  echo $! >"$dir/pid"
  for _ in $(seq 1 100); do
    if curl -fsS --max-time 2 "http://127.0.0.1:$port/v1/health" 2>/dev/null | grep -q true; then
      return 0
    fi
    kill -0 "$(cat "$dir/pid")" 2>/dev/null || break
    sleep 0.1
  done
  fail "ntfy in $dir does not answer: $(tail -n 5 "$dir/server.log")"
}

halt() {
  local dir="$1" pid
  [ -f "$dir/pid" ] || return 0
  pid="$(cat "$dir/pid")"
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$dir/pid"
}

start() {
  local state="$1" version bin dir port token other
  [ -f "$cache/versions" ] || fail "nothing fetched: run $0 fetch"
  mkdir -p "$state"
  : >"$state/servers"
  while read -r version bin; do
    dir="$state/${version%%-*}"
    mkdir -p "$dir"
    port="$(free_port)"
    echo "$bin" >"$dir/bin"
    echo "$port" >"$dir/port"
    # A topic readable only with a token, as an operations team runs it; the
    # shortest keep-alive the server takes, so that tests need not wait long.
    cat >"$dir/server.yml" <<EOF
base-url: "http://127.0.0.1:$port"
listen-http: "127.0.0.1:$port"
cache-file: "$dir/cache.db"
cache-duration: "12h"
auth-file: "$dir/user.db"
auth-default-access: "deny-all"
keepalive-interval: "5s"
EOF
    serve "$dir"
    local ntfy=("$bin")
    NTFY_PASSWORD="$(head -c 18 /dev/urandom | base64)" "${ntfy[@]}" user -c "$dir/server.yml" \
      add --role=user wall >/dev/null 2>&1 || fail "ntfy $version: user add"
    "${ntfy[@]}" access -c "$dir/server.yml" wall alerts-devops rw >/dev/null 2>&1 ||
      fail "ntfy $version: access"
    token="$("${ntfy[@]}" token -c "$dir/server.yml" add wall 2>&1 | awk '{ print $2; exit }')"
    # A user of the same server who may not read the topic.
    NTFY_PASSWORD="$(head -c 18 /dev/urandom | base64)" "${ntfy[@]}" user -c "$dir/server.yml" \
      add --role=user visitor >/dev/null 2>&1 || fail "ntfy $version: user add"
    other="$("${ntfy[@]}" token -c "$dir/server.yml" add visitor 2>&1 | awk '{ print $2; exit }')"
    [[ "$token" == tk_* && "$other" == tk_* ]] || fail "ntfy $version: no token"
    umask 077
    cat >"$dir/env" <<EOF
SENTREL_REAL_NTFY_VERSION=${version%%-*}
SENTREL_REAL_NTFY_URL=http://127.0.0.1:$port
SENTREL_REAL_NTFY_TOKEN=$token
SENTREL_REAL_NTFY_OTHER_TOKEN=$other
SENTREL_REAL_NTFY_KEEPALIVE=5
SENTREL_REAL_NTFY_RESTART="$root/scripts/real-ntfy.sh restart-server $dir"
EOF
    umask 022
    echo "$dir" >>"$state/servers"
    log "ntfy $version on 127.0.0.1:$port"
  done <"$cache/versions"
}

stop() {
  local state="$1" dir
  [ -d "$state" ] || return 0
  if [ -f "$state/servers" ]; then
    while read -r dir; do halt "$dir"; done <"$state/servers"
  fi
  rm -rf "$state"
}

case "${1:-}" in
  fetch)
    fetch
    ;;
  start)
    [ -n "${2:-}" ] || fail "start needs a folder"
    start "$2"
    ;;
  stop)
    [ -n "${2:-}" ] || fail "stop needs a folder"
    stop "$2"
    ;;
  run-tests)
    # Each version's tests side by side, on the display this runs on.
    state="$2" tests="$3"
    pids=()
    while read -r dir; do
      (
        tmp="$dir/run"
        mkdir -p "$tmp"/{config,data,cache,runtime,home,state}
        chmod 700 "$tmp/runtime"
        set -a
        # shellcheck disable=SC1091
        . "$dir/env"
        set +a
        # The tests fail, never skip, when the server is missing.
        SENTREL_REAL_NTFY_REQUIRED=1 \
          XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" \
          XDG_RUNTIME_DIR="$tmp/runtime" XDG_STATE_HOME="$tmp/state" HOME="$tmp/home" \
          dbus-run-session --config-file="$root/scripts/dbus-session.conf" -- \
          "$tests" >"$dir/tests.log" 2>&1
      ) &
      pids+=("$!:$dir")
    done <"$state/servers"
    failed=0
    for entry in "${pids[@]}"; do
      dir="${entry#*:}"
      if wait "${entry%%:*}"; then
        log "ntfy $(basename "$dir"): $(grep -E '^\[  PASSED  \]' "$dir/tests.log" || echo passed)"
      else
        failed=1
        log "ntfy $(basename "$dir"): tests failed:"
        cat "$dir/tests.log"
        log "server log tail:"
        tail -n 20 "$dir/server.log" || true
      fi
    done
    exit "$failed"
    ;;
  restart-server)
    [ -n "${2:-}" ] || fail "restart-server needs a server's folder"
    halt "$2"
    serve "$2"
    ;;
  test)
    build="${2:-build}"
    tests="$root/$build/tests/sentrel_real_ntfy_tests"
    [ -x "$tests" ] || fail "$tests is not built"
    started=$(date +%s)
    fetch
    log "packages ready in $(($(date +%s) - started)) s"
    state="$(mktemp -d "${TMPDIR:-/tmp}/sentrel-real-ntfy.XXXXXX")"
    trap 'stop "$state"' EXIT
    start "$state"
    # One display for both; each version's run has its own bus and folders.
    failed=0
    env -u SENTREL_CONFIG GSETTINGS_BACKEND=memory G_DEBUG=fatal-criticals NO_AT_BRIDGE=1 \
      xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
      "$root/scripts/real-ntfy.sh" run-tests "$state" "$tests" || failed=1
    [ "$failed" -eq 0 ] || fail "tests against the real ntfy servers"
    log "passed in $(($(date +%s) - started)) s"
    ;;
  *)
    echo "usage: $0 test [BUILD_DIR] | fetch | start DIR | stop DIR | restart-server DIR" >&2
    exit 2
    ;;
esac
