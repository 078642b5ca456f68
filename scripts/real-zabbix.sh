#!/usr/bin/env bash
# A real Zabbix server with PostgreSQL and the PHP front end, on 127.0.0.1
# only, in a private folder, and the tests that drive the real ZabbixService
# against it. Two releases:
#   6.0  Debian 12's own packages, installed on this machine;
#   7.0  Debian 13's own packages, in a Debian 13 root made by debootstrap
#        from the archive this machine's apt uses, run there with chroot.
#
#   scripts/real-zabbix.sh test [BUILD_DIR] [RELEASE]  start, run the tests, stop (always)
#   scripts/real-zabbix.sh start [RELEASE]             start and print the settings
#   scripts/real-zabbix.sh stop                        stop what start started
#   scripts/real-zabbix.sh api stop|start FOLDER       stop or start one stage's API
#
# RELEASE is 6.0 (the default), 7.0 or both: both servers at once, each with
# its own folder and ports, each server's tests run on its own, then the
# tests of one wall over the two (the 6.0 server's settings are named
# SENTREL_REAL_ZABBIX_LEGACY_*). Each stage's settings name the commands that
# stop and start its API (SENTREL_REAL_ZABBIX_API_STOP and _START): its front
# end goes, the server and its trapper stay. The Debian 13 root is kept between
# runs as a tarball under SENTREL_REAL_ZABBIX_CACHE (default /var/cache/sentrel
# for root, else ~/.cache/sentrel), named after what it holds.
# Nothing outside the folder is changed, apart from the packages installed
# and that cache. Any failure (packages, start-up, a test) ends with a
# non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
# The 6.0 servers' Unix sockets live in the folder, and a socket's path holds
# at most 107 bytes (Zabbix adds up to 34 to its folder): keep the folder short.
base="${TMPDIR:-/tmp}"
[ "${#base}" -le 30 ] || base=/tmp
state="${SENTREL_REAL_ZABBIX_DIR:-$base/sentrel-real-zabbix-$(id -u)}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

log() { echo "real-zabbix: $*"; }
fail() {
  echo "real-zabbix: FAILED: $*" >&2
  exit 1
}

# Installs the machine's own packages that are missing.
install_host() {
  "$root/scripts/apt-missing.sh" "$@" | sed 's/^/real-zabbix: /' || fail "cannot install $*"
}

install_packages() {
  if [ "$release" = 6.0 ]; then
    # php8.2-cgi satisfies the PHP runtime without pulling a web server in:
    # the front end is served by PHP's own server.
    install_host postgresql zabbix-server-pgsql zabbix-frontend-php php8.2-cli php8.2-cgi \
      php8.2-pgsql curl jq
  else
    install_host debootstrap zstd curl jq
  fi
}

# What goes into the Debian 13 root; the cache is named after it.
root_suite=trixie
root_packages=(postgresql zabbix-server-pgsql zabbix-frontend-php php8.4-cli php8.4-cgi php8.4-pgsql)
root_recipe=1

# The Debian archive of this machine's apt sources (its first entry for a
# release, not for its updates or security fixes), and its keyring.
archive_source() {
  local -n uri_out="$1" keyring_out="$2"
  uri_out="" keyring_out=""
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # One stanza per paragraph: Types, URIs, Suites, Signed-By.
    local line
    line="$(awk -v RS= '/(^|\n)Types:[^\n]*deb([ \n]|$)/ {
        uri = ""; suites = ""; key = ""
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", lines[i]); split(lines[i], u, /[ \t]+/); uri = u[1] }
          if (lines[i] ~ /^Suites:/) { sub(/^Suites:[ \t]*/, "", lines[i]); suites = lines[i] }
          if (lines[i] ~ /^Signed-By:/) { sub(/^Signed-By:[ \t]*/, "", lines[i]); key = lines[i] }
        }
        split(suites, s, /[ \t]+/)
        for (j in s) if (uri != "" && s[j] != "" && s[j] !~ /-/) { print uri "|" key; exit }
      }' "$f")"
    if [ -n "$line" ]; then
      uri_out="${line%%|*}"
      keyring_out="${line#*|}"
      [ -f "$keyring_out" ] || keyring_out=""
      return 0
    fi
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    uri_out="$(awk '$1 == "deb" {
        i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) !~ /-/) { print $i; exit }
      }' "$f")"
    [ -n "$uri_out" ] && return 0
  done
  fail "no Debian archive in this machine's apt sources"
}

# The Debian 13 root with the servers installed: from the cache, else made
# anew (and cached).
make_root() {
  local key cache tarball
  key="$(printf '%s\n' "$root_suite" "$root_recipe" "$(dpkg --print-architecture)" \
    "${root_packages[@]}" | sha256sum | cut -c1-16)"
  if [ -n "${SENTREL_REAL_ZABBIX_CACHE:-}" ]; then
    cache="$SENTREL_REAL_ZABBIX_CACHE"
  elif [ "$(id -u)" -eq 0 ]; then
    cache=/var/cache/sentrel
  else
    cache="${XDG_CACHE_HOME:-$HOME/.cache}/sentrel"
  fi
  tarball="$cache/zabbix-$release-root-$key.tar.zst"
  $sudo mkdir -p "$rootfs"
  if [ -s "$tarball" ]; then
    if $sudo tar --zstd -xf "$tarball" -C "$rootfs" 2>"$state/untar.log"; then
      log "Debian 13 root from $tarball"
      return 0
    fi
    log "$tarball is damaged: made anew"
    $sudo rm -rf --one-file-system "$rootfs" "$tarball"
    $sudo mkdir -p "$rootfs"
  fi
  local archive keyring
  archive_source archive keyring
  log "making a Debian 13 root with ${root_packages[*]}"
  $sudo debootstrap --variant=minbase ${keyring:+--keyring="$keyring"} "$root_suite" "$rootfs" \
    "$archive" >"$state/debootstrap.log" 2>&1 ||
    fail "debootstrap: $(tail -n 5 "$state/debootstrap.log")"
  # Nothing starts a service on install, and no database cluster is made:
  # the stage makes its own.
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$rootfs/usr/sbin/policy-rc.d" >/dev/null
  $sudo chmod 755 "$rootfs/usr/sbin/policy-rc.d"
  $sudo mkdir -p "$rootfs/etc/postgresql-common/createcluster.d"
  echo "create_main_cluster = false" |
    $sudo tee "$rootfs/etc/postgresql-common/createcluster.d/stage.conf" >/dev/null
  $sudo chroot "$rootfs" env DEBIAN_FRONTEND=noninteractive sh -c \
    "apt-get update -qq && apt-get install -y -qq --no-install-recommends ${root_packages[*]}" \
    >"$state/apt.log" 2>&1 || fail "installing in the root: $(tail -n 5 "$state/apt.log")"
  $sudo chroot "$rootfs" apt-get clean
  $sudo rm -rf "$rootfs"/var/lib/apt/lists/* "$rootfs"/usr/share/doc "$rootfs"/usr/share/man \
    "$rootfs"/usr/share/locale "$rootfs"/usr/share/info
  # Written aside and renamed: a run beside this one never reads half a file.
  $sudo mkdir -p "$cache"
  if $sudo tar --zstd -cf "$tarball.$$" -C "$rootfs" . 2>"$state/tar.log"; then
    $sudo find "$cache" -maxdepth 1 -name "zabbix-$release-root-*.tar.zst" ! -name "${tarball##*/}" -delete
    $sudo mv -f "$tarball.$$" "$tarball"
  else
    $sudo rm -f "$tarball.$$"
    log "the root is not cached: $(tail -n 1 "$state/tar.log")"
  fi
}

# Where the servers' files are: `stage` as this script reaches them,
# `there` as the servers see them (the same, or /stage in the root).
set_paths() {
  if [ -d "$state/root" ] || [ "$release" != 6.0 ]; then
    rootfs="$state/root"
    stage="$rootfs/stage"
    there=/stage
  else
    rootfs=""
    stage="$state"
    there="$state"
  fi
}

# Runs a command of the servers as a user of theirs (postgres, zabbix,
# www-data): in the root when there is one; as is when we are not root.
as_user() {
  local user="$1"
  shift
  if [ -n "$rootfs" ]; then
    $sudo chroot --userspec="$user:$user" "$rootfs" "$@"
  elif [ "$(id -u)" -eq 0 ]; then
    runuser -u "$user" -- "$@"
  else
    "$@"
  fi
}
as_db() { as_user postgres "$@"; }

# Zabbix takes ListenPort only from 1024 to 32767, and the kernel hands out
# its own ephemeral ports from 32768: stay in 20000-32767, below both limits.
# Ports already given out in this run are skipped so the three never clash
# (the result goes into the named variable: a subshell would forget them).
taken_ports=" "
free_port() {
  local -n out="$1"
  local p
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 12768))
    case "$taken_ports" in *" $p "*) continue ;; esac
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      taken_ports+="$p "
      out="$p"
      return 0
    fi
  done
  fail "no free port"
}

api() {
  curl -sS --max-time 30 -H 'Content-Type: application/json' -d "$1" "$url/api_jsonrpc.php"
}

# The "result" of a call, or a failure naming the call and the answer.
result() {
  local answer
  answer="$(api "$1")" || fail "API call failed: $1"
  jq -ec '.result' <<<"$answer" || fail "API call $(jq -r .method <<<"$1") answered: $answer"
}

# The front end (the API): PHP's own server on the stage's port, in a
# process group of its own. Started with the stage, and again by "api start".
start_web() {
  local web=/usr/share/zabbix webport
  [ -n "$rootfs" ] || web="$state/web"
  webport="$(cat "$stage/web.port")"
  local php=(env PHP_CLI_SERVER_WORKERS=3 php -S "127.0.0.1:$webport" -t "$web"
    -d date.timezone=UTC -d memory_limit=256M -d display_errors=0)
  if [ -n "$rootfs" ]; then
    setsid $sudo chroot --userspec=www-data:www-data "$rootfs" "${php[@]}" \
      </dev/null >>"$stage/php.log" 2>&1 &
  else
    setsid "${php[@]}" </dev/null >>"$stage/php.log" 2>&1 &
  fi
  echo $! >"$stage/php.pid"
}

# Prints the version the API answers with once it answers; fails after 20 s.
wait_web() {
  local version
  for _ in $(seq 1 100); do
    version="$(api '{"jsonrpc":"2.0","method":"apiinfo.version","params":{},"id":1}' 2>/dev/null |
      jq -er .result 2>/dev/null)" && echo "$version" && return 0
    sleep 0.2
  done
  return 1
}

# Stops the front end and waits until its port refuses connections: the
# API is gone, the server and its trapper keep running.
stop_web() {
  [ -f "$stage/php.pid" ] || return 0
  local group webport
  group="$(cat "$stage/php.pid")"
  $sudo kill -- "-$group" 2>/dev/null || true
  for _ in $(seq 1 100); do
    $sudo kill -0 -- "-$group" 2>/dev/null || break
    sleep 0.1
  done
  $sudo kill -9 -- "-$group" 2>/dev/null || true
  rm -f "$stage/php.pid"
  webport="$(cat "$stage/web.port" 2>/dev/null)" || return 0
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$webport") 2>/dev/null || return 0
    sleep 0.1
  done
  fail "the front end on port $webport does not stop"
}

stop() {
  [ -d "$state" ] || return 0
  set_paths
  stop_web
  if [ -f "$stage/zabbix/server.pid" ]; then
    local pid
    pid="$(cat "$stage/zabbix/server.pid")"
    $sudo kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      $sudo kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    $sudo kill -9 "$pid" 2>/dev/null || true
  fi
  if [ -f "$stage/pg/postmaster.pid" ]; then
    local bin
    bin="$(pg_bin)"
    if [ -n "$bin" ]; then
      as_db "$bin/pg_ctl" -D "$there/pg" -m immediate -w stop >/dev/null 2>&1 || true
    fi
  fi
  # Nothing may be removed through a mount left in the root (debootstrap's
  # /proc after a failure): unmounted first, and rm keeps to one file system.
  local mount
  while read -r mount; do
    $sudo umount -l "$mount" 2>/dev/null || true
  done < <(findmnt -rn -o TARGET | grep -F "$state/" | sort -r)
  $sudo rm -rf --one-file-system "$state"
}

# PostgreSQL's programs, the newest there are (in the root when there is one).
pg_bin() {
  local dir
  dir="$(ls -d "$rootfs"/usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
  echo "${dir#"$rootfs"}"
}

start() {
  install_packages
  stop
  set_paths
  if [ -z "$rootfs" ]; then
    [ "${#state}" -le 60 ] || fail "$state: too long a path for the servers' sockets (60 at most)"
  fi
  mkdir -p "$state"
  chmod 755 "$state"
  if [ -n "$rootfs" ]; then
    make_root
    $sudo mkdir -p "$stage"
    # This script writes the servers' settings there.
    $sudo chown "$(id -u):$(id -g)" "$stage"
    chmod 755 "$stage"
  fi
  local pgbin
  pgbin="$(pg_bin)"
  [ -n "$pgbin" ] || fail "no PostgreSQL installed"
  local pgport trapport webport
  free_port pgport
  free_port trapport
  free_port webport

  log "PostgreSQL on 127.0.0.1:$pgport"
  mkdir -p "$stage/pg"
  if [ -n "$rootfs" ]; then
    $sudo chroot "$rootfs" chown postgres: "$there/pg"
  elif [ "$(id -u)" -eq 0 ]; then
    chown postgres: "$stage/pg"
  fi
  $sudo chmod 700 "$stage/pg"
  as_db "$pgbin/initdb" -D "$there/pg" -U postgres -A trust -E UTF8 --locale=C.UTF-8 \
    >"$stage/initdb.log" 2>&1 || fail "initdb: $(tail -n 5 "$stage/initdb.log")"
  # A throw-away cluster: durability is not wanted, speed is.
  as_db "$pgbin/pg_ctl" -D "$there/pg" -l "$there/pg/server.log" -w -t 60 \
    -o "-p $pgport -c listen_addresses=127.0.0.1 -k $there/pg -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
    start >/dev/null || fail "PostgreSQL did not start: $($sudo tail -n 5 "$stage/pg/server.log")"
  local psql=("$pgbin/psql" -h 127.0.0.1 -p "$pgport" -v ON_ERROR_STOP=1 -q)
  as_db "${psql[@]}" -U postgres -d postgres -c "CREATE ROLE zabbix LOGIN" \
    -c "CREATE DATABASE zabbix OWNER zabbix ENCODING 'UTF8' TEMPLATE template0" >/dev/null
  zcat "$rootfs"/usr/share/zabbix-server-pgsql/{schema,images,data}.sql.gz |
    as_db "${psql[@]}" -U zabbix -d zabbix >/dev/null 2>"$stage/schema.log" ||
    fail "schema: $(tail -n 5 "$stage/schema.log")"

  log "Zabbix server, trapper on 127.0.0.1:$trapport"
  mkdir -p "$stage/zabbix"
  local user_line="" extra=""
  if [ -n "$rootfs" ]; then
    $sudo chroot "$rootfs" chown zabbix: "$there/zabbix"
    user_line="User=zabbix"
  elif [ "$(id -u)" -eq 0 ]; then
    # The server refuses to run as root; it switches to its own user.
    id zabbix >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin zabbix
    chown zabbix: "$stage/zabbix"
    user_line="User=zabbix"
  fi
  if [ "$release" != 6.0 ]; then
    # 7.0's own pollers (agents, HTTP, SNMP, browser): none is wanted, and
    # none may raise a problem of its own.
    extra="StartAgentPollers=0
StartHTTPAgentPollers=0
StartSNMPPollers=0
StartBrowserPollers=0"
  fi
  cat >"$stage/zabbix/zabbix_server.conf" <<EOF
ListenIP=127.0.0.1
ListenPort=$trapport
SourceIP=127.0.0.1
LogFile=$there/zabbix/server.log
LogFileSize=0
PidFile=$there/zabbix/server.pid
SocketDir=$there/zabbix
DBHost=127.0.0.1
DBPort=$pgport
DBName=zabbix
DBUser=zabbix
StartPollers=0
StartPollersUnreachable=0
StartPingers=0
StartDiscoverers=0
StartHTTPPollers=0
StartTrappers=2
StartPreprocessors=1
StartDBSyncers=1
StartEscalators=1
StartAlerters=1
StartTimers=1
StartLLDProcessors=1
StartHistoryPollers=1
StartReportWriters=0
CacheUpdateFrequency=2
HousekeepingFrequency=0
Timeout=4
$extra
$user_line
EOF
  chmod 644 "$stage/zabbix/zabbix_server.conf"
  if [ -n "$rootfs" ]; then
    $sudo chroot "$rootfs" /usr/sbin/zabbix_server -c "$there/zabbix/zabbix_server.conf" ||
      fail "Zabbix server did not start"
  else
    /usr/sbin/zabbix_server -c "$there/zabbix/zabbix_server.conf" ||
      fail "Zabbix server did not start"
  fi
  for _ in $(seq 1 100); do
    [ -s "$stage/zabbix/server.pid" ] && break
    sleep 0.1
  done
  [ -s "$stage/zabbix/server.pid" ] ||
    fail "Zabbix server: $($sudo tail -n 5 "$stage/zabbix/server.log")"

  log "front end on 127.0.0.1:$webport"
  if [ -n "$rootfs" ]; then
    # The root is the stage's own: its front end reads the stage's settings.
    $sudo ln -sf "$there/zabbix.conf.php" "$rootfs/etc/zabbix/zabbix.conf.php"
  else
    # A private copy of the front end, reading its configuration from the folder.
    cp -a /usr/share/zabbix "$state/web"
    sed -i "s#'/etc/zabbix/zabbix.conf.php'#'$state/zabbix.conf.php'#" \
      "$state/web/include/classes/core/CConfigFile.php"
  fi
  cat >"$stage/zabbix.conf.php" <<EOF
<?php
\$DB['TYPE'] = 'POSTGRESQL';
\$DB['SERVER'] = '127.0.0.1';
\$DB['PORT'] = '$pgport';
\$DB['DATABASE'] = 'zabbix';
\$DB['USER'] = 'zabbix';
\$DB['PASSWORD'] = '';
\$DB['SCHEMA'] = '';
\$DB['ENCRYPTION'] = false;
\$DB['KEY_FILE'] = '';
\$DB['CERT_FILE'] = '';
\$DB['CA_FILE'] = '';
\$DB['VERIFY_HOST'] = false;
\$DB['CIPHER_LIST'] = '';
\$DB['VAULT_URL'] = '';
\$DB['VAULT_DB_PATH'] = '';
\$DB['VAULT_TOKEN'] = '';
\$DB['DOUBLE_IEEE754'] = true;
\$ZBX_SERVER = '127.0.0.1';
\$ZBX_SERVER_PORT = '$trapport';
\$ZBX_SERVER_NAME = 'sentrel-rig';
\$IMAGE_FORMAT_DEFAULT = IMAGE_FORMAT_PNG;
EOF
  chmod 644 "$stage/zabbix.conf.php"
  echo "$webport" >"$stage/web.port"
  start_web
  url="http://127.0.0.1:$webport"
  local version
  version="$(wait_web)" || fail "front end does not answer: $(tail -n 5 "$stage/php.log")"
  log "Zabbix $version"
  case "$version" in "$release".*) ;; *) fail "Zabbix $version is not $release" ;; esac

  # An API token for the program, as an operator makes one.
  local session tokenid token groupid hostid
  session="$(result '{"jsonrpc":"2.0","method":"user.login","params":{"username":"Admin","password":"zabbix"},"id":1}' | jq -r .)"
  tokenid="$(result "{\"jsonrpc\":\"2.0\",\"method\":\"token.create\",\"params\":{\"name\":\"sentrel\",\"userid\":\"1\"},\"auth\":\"$session\",\"id\":1}" | jq -r '.tokenids[0]')"
  token="$(result "{\"jsonrpc\":\"2.0\",\"method\":\"token.generate\",\"params\":[\"$tokenid\"],\"auth\":\"$session\",\"id\":1}" | jq -r '.[0].token')"

  # A host with trapper items and triggers of several severities; two allow
  # manual closing. The tests raise the problems.
  groupid="$(result "{\"jsonrpc\":\"2.0\",\"method\":\"hostgroup.create\",\"params\":{\"name\":\"Sentrel rig\"},\"auth\":\"$session\",\"id\":1}" | jq -r '.groupids[0]')"
  hostid="$(result "{\"jsonrpc\":\"2.0\",\"method\":\"host.create\",\"params\":{\"host\":\"sentrel-rig\",\"groups\":[{\"groupid\":\"$groupid\"}]},\"auth\":\"$session\",\"id\":1}" | jq -r '.hostids[0]')"
  # Two more hosts: one for more than 20 problems at once (a Disaster and 24
  # Warnings), one in a maintenance period.
  local bulkid maintid ringid
  bulkid="$(result "{\"jsonrpc\":\"2.0\",\"method\":\"host.create\",\"params\":{\"host\":\"sentrel-bulk\",\"groups\":[{\"groupid\":\"$groupid\"}]},\"auth\":\"$session\",\"id\":1}" | jq -r '.hostids[0]')"
  maintid="$(result "{\"jsonrpc\":\"2.0\",\"method\":\"host.create\",\"params\":{\"host\":\"sentrel-maint\",\"groups\":[{\"groupid\":\"$groupid\"}]},\"auth\":\"$session\",\"id\":1}" | jq -r '.hostids[0]')"
  # And one for the wall's sounds: thirty Highs open before it starts, then new ones.
  ringid="$(result "{\"jsonrpc\":\"2.0\",\"method\":\"host.create\",\"params\":{\"host\":\"sentrel-ring\",\"groups\":[{\"groupid\":\"$groupid\"}]},\"auth\":\"$session\",\"id\":1}" | jq -r '.hostids[0]')"
  local items="" triggers="" key name priority close i
  add_trigger() { # host hostid key priority manual_close name
    items+="{\"hostid\":\"$2\",\"name\":\"$3\",\"key_\":\"$3\",\"type\":2,\"value_type\":3},"
    triggers+="{\"description\":\"$6\",\"expression\":\"last(/$1/$3)>0\",\"priority\":$4,\"manual_close\":$5},"
  }
  while IFS='|' read -r key priority close name; do
    add_trigger sentrel-rig "$hostid" "$key" "$priority" "$close" "$name"
  done <<'EOF'
rig.disk|5|1|Disk almost full on sentrel-rig
rig.latency|4|0|API latency above 2 s
rig.backup|3|1|Nightly backup late — étape 3
rig.cert|2|0|Certificate expires in 10 days
rig.kernel|1|0|New kernel available
rig.flap|3|0|Queue length above 5000
EOF
  add_trigger sentrel-bulk "$bulkid" bulk.disaster 5 0 "Power lost in rack 7"
  for i in $(seq -w 1 24); do
    add_trigger sentrel-bulk "$bulkid" "bulk.w$i" 2 0 "Fan $i slow in rack 7"
  done
  add_trigger sentrel-maint "$maintid" maint.down 4 0 "Switch down in the lab under maintenance"
  for i in $(seq -w 1 30); do
    add_trigger sentrel-ring "$ringid" "ring.o$i" 4 0 "Known high $i on sentrel-ring"
  done
  add_trigger sentrel-ring "$ringid" ring.new 4 0 "Queue stalled on sentrel-ring"
  add_trigger sentrel-ring "$ringid" ring.night 4 0 "Night high on sentrel-ring"
  add_trigger sentrel-ring "$ringid" ring.dis 5 0 "Datacenter power lost on sentrel-ring"
  # And one for a wall over two servers at once: the same on both.
  local wallid
  wallid="$(result "{\"jsonrpc\":\"2.0\",\"method\":\"host.create\",\"params\":{\"host\":\"sentrel-wall\",\"groups\":[{\"groupid\":\"$groupid\"}]},\"auth\":\"$session\",\"id\":1}" | jq -r '.hostids[0]')"
  while IFS='|' read -r key priority name; do
    add_trigger sentrel-wall "$wallid" "$key" "$priority" 0 "$name"
  done <<'EOF'
wall.db|5|Primary database down on sentrel-wall
wall.lag|4|Replica lag above 60 s
wall.cache|3|Cache hit rate below 80 %
wall.login|4|Login failures above 50 a minute
wall.queue|4|Mail queue above 500
EOF
  result "{\"jsonrpc\":\"2.0\",\"method\":\"item.create\",\"params\":[${items%,}],\"auth\":\"$session\",\"id\":1}" >/dev/null
  result "{\"jsonrpc\":\"2.0\",\"method\":\"trigger.create\",\"params\":[${triggers%,}],\"auth\":\"$session\",\"id\":1}" >/dev/null
  # A maintenance period (with data collection) on sentrel-maint, active for a
  # day from an hour ago: the server suppresses its problems.
  local since
  since=$(($(date +%s) / 60 * 60 - 3600))
  result "{\"jsonrpc\":\"2.0\",\"method\":\"maintenance.create\",\"params\":{\"name\":\"Lab rewiring\",\"active_since\":$since,\"active_till\":$((since + 90000)),\"hosts\":[{\"hostid\":\"$maintid\"}],\"timeperiods\":[{\"timeperiod_type\":0,\"start_date\":$since,\"period\":90000}]},\"auth\":\"$session\",\"id\":1}" >/dev/null
  # The server learns the new items at its next configuration sync.
  as_user zabbix /usr/sbin/zabbix_server -c "$there/zabbix/zabbix_server.conf" \
    -R config_cache_reload >/dev/null 2>&1 || true

  umask 077
  cat >"$stage/env" <<EOF
SENTREL_REAL_ZABBIX_VERSION=$version
SENTREL_REAL_ZABBIX_URL=$url
SENTREL_REAL_ZABBIX_TOKEN=$token
SENTREL_REAL_ZABBIX_TRAPPER=127.0.0.1:$trapport
SENTREL_REAL_ZABBIX_HOST=sentrel-rig
EOF
  # What stops and starts this server's API (its front end) for a test.
  local control
  control="$(printf '%q ' "$root/scripts/real-zabbix.sh" api)"
  printf 'SENTREL_REAL_ZABBIX_API_STOP=%q\nSENTREL_REAL_ZABBIX_API_START=%q\n' \
    "${control}stop $(printf '%q' "$state")" "${control}start $(printf '%q' "$state")" \
    >>"$stage/env"
  log "ready: $url (settings in $stage/env)"
}

url=""
rootfs=""
stage="$state"
there="$state"
release=6.0
# The run's folder: one release's own, or with "both" one folder for each.
top="$state"
pick_release() {
  case "${1:-6.0}" in
    6.0 | 7.0 | both) release="${1:-6.0}" ;;
    *) fail "no stage for Zabbix ${1}: 6.0, 7.0 or both" ;;
  esac
}
releases() {
  if [ "$release" = both ]; then echo 6.0 7.0; else echo "$release"; fi
}
# Where a release's files are in this run, and where its settings are.
folder_of() {
  if [ "$wanted" = both ]; then echo "$top/$1"; else echo "$top"; fi
}
stage_of() {
  if [ -d "$1/root" ]; then echo "$1/root/stage"; else echo "$1"; fi
}

stop_all() {
  local r
  for r in 6.0 7.0; do
    [ -d "$top/$r" ] || continue
    release="$r" state="$top/$r"
    stop
  done
  state="$top"
  stop
}

# Every release asked for, one after the other; with both, the two run side
# by side, on ports of their own, and $top/env has the settings of both: the
# 7.0 server's as for one, the 6.0 server's with _LEGACY_ in their names.
start_all() {
  local wanted="$release" r
  stop_all
  mkdir -p "$top"
  chmod 755 "$top"
  for r in $(releases); do
    release="$r" state="$(folder_of "$r")"
    start
  done
  release="$wanted" state="$top"
  [ "$wanted" = both ] || return 0
  (
    umask 077
    cat "$(stage_of "$top/7.0")/env" >"$top/env"
    sed 's/^SENTREL_REAL_ZABBIX_/SENTREL_REAL_ZABBIX_LEGACY_/' "$(stage_of "$top/6.0")/env" \
      >>"$top/env"
  )
  log "both ready (settings in $top/env)"
}

# Runs one test program with the settings of a file; the tests fail, never
# skip, when a server is missing. The wall's pages are drawn on a display of
# their own, with private settings and bus. Tells the servers' log tails
# when it fails.
run_tests() {
  local program="$1" settings="$2" home_dir rc=0
  shift 2
  home_dir="$(mktemp -d)"
  (
    set -a
    # shellcheck disable=SC1090
    . "$settings"
    set +a
    SENTREL_REAL_ZABBIX_REQUIRED=1 XDG_CONFIG_HOME="$home_dir/config" \
      XDG_DATA_HOME="$home_dir/data" XDG_CACHE_HOME="$home_dir/cache" \
      XDG_RUNTIME_DIR="$home_dir/runtime" HOME="$home_dir/home" GSETTINGS_BACKEND=memory \
      G_DEBUG=fatal-criticals NO_AT_BRIDGE=1 \
      xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
      dbus-run-session --config-file="$root/scripts/dbus-session.conf" -- "$bin/$program"
  ) || rc=$?
  rm -rf "$home_dir"
  [ "$rc" -eq 0 ] && return 0
  local folder
  for folder in "$@"; do
    log "server log tail ($folder):"
    $sudo tail -n 20 "$(stage_of "$folder")/zabbix/server.log" || true
  done
  return "$rc"
}

case "${1:-}" in
  start)
    pick_release "${2:-}"
    start_all
    ;;
  stop)
    stop_all
    ;;
  api)
    # The API of a running stage, stopped and started again by a test:
    #   scripts/real-zabbix.sh api stop|start FOLDER
    # (FOLDER as the settings' SENTREL_REAL_ZABBIX_API_STOP and _START give it).
    [ -d "${3:-}" ] || fail "api ${2:-}: no stage in '${3:-}'"
    state="$3"
    set_paths
    [ -f "$stage/web.port" ] || fail "api ${2:-}: no stage in $3"
    case "${2:-}" in
      stop) stop_web ;;
      start)
        stop_web
        start_web
        url="http://127.0.0.1:$(cat "$stage/web.port")"
        wait_web >/dev/null || fail "front end does not answer: $(tail -n 5 "$stage/php.log")"
        ;;
      *) fail "api ${2:-}: stop or start" ;;
    esac
    ;;
  test)
    build="${2:-build}"
    pick_release "${3:-}"
    bin="$root/$build/tests"
    programs=(sentrel_real_zabbix_tests)
    [ "$release" = both ] && programs+=(sentrel_real_zabbix_wall_tests)
    for program in "${programs[@]}"; do
      [ -x "$bin/$program" ] || fail "$bin/$program is not built"
    done
    started=$(date +%s)
    # A folder of its own: runs side by side (several clones on one machine)
    # never share servers or ports.
    [ -n "${SENTREL_REAL_ZABBIX_DIR:-}" ] || top="$(mktemp -d "$base/sentrel-real-zabbix.XXXXXX")"
    trap stop_all EXIT
    start_all
    log "Zabbix $release up in $(($(date +%s) - started)) s"
    # Each server on its own, then (with both) one wall over the two; every
    # run goes on after a failure, and the failures are named at the end.
    failed=()
    wanted="$release"
    for r in $(releases); do
      folder="$(folder_of "$r")"
      run_tests sentrel_real_zabbix_tests "$(stage_of "$folder")/env" "$folder" || failed+=("$r")
      log "Zabbix $r done at $(($(date +%s) - started)) s"
    done
    if [ "$release" = both ]; then
      run_tests sentrel_real_zabbix_wall_tests "$top/env" "$top/6.0" "$top/7.0" ||
        failed+=("the wall over both")
      log "the wall over both done at $(($(date +%s) - started)) s"
    fi
    [ "${#failed[@]}" -eq 0 ] || fail "tests against the real Zabbix servers: ${failed[*]}"
    log "Zabbix $release passed in $(($(date +%s) - started)) s"
    ;;
  *)
    echo "usage: $0 test [BUILD_DIR] [6.0|7.0|both] | start [6.0|7.0|both] | stop" \
      "| api stop|start FOLDER" >&2
    exit 2
    ;;
esac
