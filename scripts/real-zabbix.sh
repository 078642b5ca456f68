#!/usr/bin/env bash
# A real Zabbix 6.0 (Debian's own packages) with PostgreSQL and the PHP front
# end, on 127.0.0.1 only, in a private folder, and the tests that drive the
# real ZabbixService against it.
#
#   scripts/real-zabbix.sh test [BUILD_DIR]  start, run the tests, stop (always)
#   scripts/real-zabbix.sh start             start and print the settings
#   scripts/real-zabbix.sh stop              stop what start started
#
# Nothing outside the folder is changed, apart from the packages installed.
# Any failure (packages, start-up, a test) ends with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
# The servers' Unix sockets live in the folder, and a socket's path holds at
# most 107 bytes (Zabbix adds up to 34 to its folder): keep the folder short.
base="${TMPDIR:-/tmp}"
[ "${#base}" -le 30 ] || base=/tmp
state="${SENTREL_REAL_ZABBIX_DIR:-$base/sentrel-real-zabbix-$(id -u)}"

log() { echo "real-zabbix: $*"; }
fail() {
  echo "real-zabbix: FAILED: $*" >&2
  exit 1
}

install_packages() {
  # php8.2-cgi satisfies the PHP runtime without pulling a web server in: the
  # front end is served by PHP's own server.
  local pkgs=(postgresql zabbix-server-pgsql zabbix-frontend-php php8.2-cli php8.2-cgi
    php8.2-pgsql curl jq)
  local missing=() p
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq || fail "apt-get update"
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    fail "cannot install ${missing[*]}"
}

# Runs a command as the owner of the database files: postgres when we are root.
as_db() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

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

stop() {
  [ -d "$state" ] || return 0
  if [ -f "$state/php.pid" ]; then
    # The PHP server and its workers: a process group of their own.
    kill -- "-$(cat "$state/php.pid")" 2>/dev/null || true
    rm -f "$state/php.pid"
  fi
  if [ -f "$state/zabbix/server.pid" ]; then
    local pid
    pid="$(cat "$state/zabbix/server.pid")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  if [ -f "$state/pg/postmaster.pid" ]; then
    as_db "$pgbin/pg_ctl" -D "$state/pg" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$state"
}

start() {
  install_packages
  pgbin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)"
  stop
  [ "${#state}" -le 60 ] || fail "$state: too long a path for the servers' sockets (60 at most)"
  mkdir -p "$state"
  chmod 755 "$state"
  local pgport trapport webport
  free_port pgport
  free_port trapport
  free_port webport

  log "PostgreSQL on 127.0.0.1:$pgport"
  mkdir -p "$state/pg"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$state/pg"
  chmod 700 "$state/pg"
  as_db "$pgbin/initdb" -D "$state/pg" -U postgres -A trust -E UTF8 --locale=C.UTF-8 \
    >"$state/initdb.log" 2>&1 || fail "initdb: $(tail -n 5 "$state/initdb.log")"
  # A throw-away cluster: durability is not wanted, speed is.
  as_db "$pgbin/pg_ctl" -D "$state/pg" -l "$state/pg/server.log" -w -t 60 \
    -o "-p $pgport -c listen_addresses=127.0.0.1 -k $state/pg -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
    start >/dev/null || fail "PostgreSQL did not start: $(tail -n 5 "$state/pg/server.log")"
  local psql=("$pgbin/psql" -h 127.0.0.1 -p "$pgport" -v ON_ERROR_STOP=1 -q)
  as_db "${psql[@]}" -U postgres -d postgres -c "CREATE ROLE zabbix LOGIN" \
    -c "CREATE DATABASE zabbix OWNER zabbix ENCODING 'UTF8' TEMPLATE template0" >/dev/null
  zcat /usr/share/zabbix-server-pgsql/{schema,images,data}.sql.gz |
    as_db "${psql[@]}" -U zabbix -d zabbix >/dev/null 2>"$state/schema.log" ||
    fail "schema: $(tail -n 5 "$state/schema.log")"

  log "Zabbix server, trapper on 127.0.0.1:$trapport"
  mkdir -p "$state/zabbix"
  local user_line=""
  if [ "$(id -u)" -eq 0 ]; then
    # The server refuses to run as root; it switches to its own user.
    id zabbix >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin zabbix
    chown zabbix: "$state/zabbix"
    user_line="User=zabbix"
  fi
  cat >"$state/zabbix/zabbix_server.conf" <<EOF
ListenIP=127.0.0.1
ListenPort=$trapport
SourceIP=127.0.0.1
LogFile=$state/zabbix/server.log
LogFileSize=0
PidFile=$state/zabbix/server.pid
SocketDir=$state/zabbix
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
$user_line
EOF
  chmod 644 "$state/zabbix/zabbix_server.conf"
  /usr/sbin/zabbix_server -c "$state/zabbix/zabbix_server.conf" ||
    fail "Zabbix server did not start"
  for _ in $(seq 1 100); do
    [ -s "$state/zabbix/server.pid" ] && break
    sleep 0.1
  done
  [ -s "$state/zabbix/server.pid" ] || fail "Zabbix server: $(tail -n 5 "$state/zabbix/server.log")"

  log "front end on 127.0.0.1:$webport"
  # A private copy of the front end, reading its configuration from the folder.
  cp -a /usr/share/zabbix "$state/web"
  sed -i "s#'/etc/zabbix/zabbix.conf.php'#'$state/zabbix.conf.php'#" \
    "$state/web/include/classes/core/CConfigFile.php"
  cat >"$state/zabbix.conf.php" <<EOF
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
  PHP_CLI_SERVER_WORKERS=3 setsid php -S "127.0.0.1:$webport" -t "$state/web" \
    -d date.timezone=UTC -d memory_limit=256M -d display_errors=0 \
    >"$state/php.log" 2>&1 &
  echo $! >"$state/php.pid"
  url="http://127.0.0.1:$webport"
  local version=""
  for _ in $(seq 1 100); do
    version="$(api '{"jsonrpc":"2.0","method":"apiinfo.version","params":{},"id":1}' 2>/dev/null |
      jq -er .result 2>/dev/null)" && break
    sleep 0.2
  done
  [ -n "$version" ] || fail "front end does not answer: $(tail -n 5 "$state/php.log")"
  log "Zabbix $version"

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
  result "{\"jsonrpc\":\"2.0\",\"method\":\"item.create\",\"params\":[${items%,}],\"auth\":\"$session\",\"id\":1}" >/dev/null
  result "{\"jsonrpc\":\"2.0\",\"method\":\"trigger.create\",\"params\":[${triggers%,}],\"auth\":\"$session\",\"id\":1}" >/dev/null
  # A maintenance period (with data collection) on sentrel-maint, active for a
  # day from an hour ago: the server suppresses its problems.
  local since
  since=$(($(date +%s) / 60 * 60 - 3600))
  result "{\"jsonrpc\":\"2.0\",\"method\":\"maintenance.create\",\"params\":{\"name\":\"Lab rewiring\",\"active_since\":$since,\"active_till\":$((since + 90000)),\"hosts\":[{\"hostid\":\"$maintid\"}],\"timeperiods\":[{\"timeperiod_type\":0,\"start_date\":$since,\"period\":90000}]},\"auth\":\"$session\",\"id\":1}" >/dev/null
  # The server learns the new items at its next configuration sync.
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u zabbix -- /usr/sbin/zabbix_server -c "$state/zabbix/zabbix_server.conf" \
      -R config_cache_reload >/dev/null 2>&1 || true
  else
    /usr/sbin/zabbix_server -c "$state/zabbix/zabbix_server.conf" -R config_cache_reload \
      >/dev/null 2>&1 || true
  fi

  umask 077
  cat >"$state/env" <<EOF
SENTREL_REAL_ZABBIX_URL=$url
SENTREL_REAL_ZABBIX_TOKEN=$token
SENTREL_REAL_ZABBIX_TRAPPER=127.0.0.1:$trapport
SENTREL_REAL_ZABBIX_HOST=sentrel-rig
EOF
  log "ready: $url (settings in $state/env)"
}

pgbin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
url=""
case "${1:-}" in
  start)
    start
    ;;
  stop)
    stop
    ;;
  test)
    build="${2:-build}"
    tests="$root/$build/tests/sentrel_real_zabbix_tests"
    [ -x "$tests" ] || fail "$tests is not built"
    started=$(date +%s)
    # A folder of its own: runs side by side (several clones on one machine)
    # never share servers or ports.
    [ -n "${SENTREL_REAL_ZABBIX_DIR:-}" ] || state="$(mktemp -d "$base/sentrel-real-zabbix.XXXXXX")"
    trap stop EXIT
    start
    set -a
    # shellcheck disable=SC1091
    . "$state/env"
    set +a
    # The tests fail, never skip, when the server is missing.
    SENTREL_REAL_ZABBIX_REQUIRED=1 "$tests" || {
      log "server log tail:"
      tail -n 20 "$state/zabbix/server.log" || true
      fail "tests against the real Zabbix server"
    }
    log "passed in $(($(date +%s) - started)) s"
    ;;
  *)
    echo "usage: $0 test [BUILD_DIR] | start | stop" >&2
    exit 2
    ;;
esac
