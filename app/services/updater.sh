#!/bin/bash
# shellcheck disable=SC2154 # its parameters are set in the copy that runs
# Sentrel's updater. Installs a downloaded build beside the running one and
# exchanges the two directories in one step, so that a complete build is
# always in place; keeps the old build until the new one has proven itself,
# and puts it back when the new one does not start.
#
# The program runs a copy of this file from the update's work directory, with
# its parameters set on the lines right after the first (each path one quoted
# shell word): archive bundle executable exchanger work log journal pid limit
# settle. What it makes beside the installation is written to the journal
# before it exists, so that the next start removes only those names and can
# still go back to the old build.
for name in archive bundle executable exchanger work log journal pid limit settle; do
  if [ -z "${!name-}" ]; then
    echo "updater.sh: $name is not set; the program writes its own copy with the parameters" >&2
    exit 2
  fi
done
unset SENTREL_UPDATE_FAILED SENTREL_UPDATE_STARTED
say() { printf '%s updater[%s]: %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$$" "$*" >>"$log" 2>/dev/null; }
alive() { local s; s=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) && [ -n "$s" ] && [ "${s%% *}" != Z ]; }
# Waits without holding the lock: only this script and its tar keep it.
pause() { sleep "$1" 9>&-; }
case "$bundle$work" in *$'\n'*)
  say "update failed: a path holds a line break"
  exit 1
  ;;
esac
# Held while this runs (the program hands over its own, taken for the
# download): a start by hand meanwhile is ignored, a second updater gives way.
lock="$bundle.update-lock"
if ! [ "/proc/$$/fd/9" -ef "$lock" ] 2>/dev/null; then exec 9>>"$lock" || exit 1; fi
if ! flock -n 9; then say "another update is at work"; exit 1; fi
staged=
backup=
newid=
made=
# The journal, replaced in one rename and on disk before the step it announces.
# Its temporary file is a new one of its own (mktemp creates it exclusively,
# 0600): a name planted beside the journal is never written through.
record() {
  local tmp
  tmp=$(mktemp -- "$journal.XXXXXX") || return 1
  if {
    printf 'bundle=%s\n' "$bundle"
    printf 'work=%s\n' "$work"
    [ -z "$staged" ] || printf 'staged=%s\n' "$staged"
    [ -z "$backup" ] || printf 'backup=%s\n' "$backup"
    [ -z "$newid" ] || printf 'new=%s\n' "$newid"
    printf 'state=%s\n' "$1"
    printf 'starts=0\n'
  } >"$tmp" && sync -- "$tmp" && mv -f -T -- "$tmp" "$journal"; then
    sync -- "${journal%/*}"
  else
    rm -f -- "$tmp"
    return 1
  fi
}
forget() { rm -f -- "$journal" "$journal.tmp"; }
trap 'rm -rf -- "$work"; say "removed the work directory"; rm -f -- "$lock"' EXIT
# Started with the lock closed: the programs must not keep the update going.
launch() { nohup "$executable" >/dev/null 2>&1 9>&- & }
# Before the exchange the installation is untouched: start it again and say why.
give_up() {
  say "update failed: $1"
  if [ -n "$made" ]; then rm -rf -- "$staged"; fi
  forget
  say "starting the old build again"
  SENTREL_UPDATE_FAILED="$1" launch
  exit 1
}
say "waiting for the program (pid $pid) to end"
for _ in $(seq 300); do alive "$pid" || break; pause 0.1; done
if alive "$pid"; then say "update failed: the program did not end"; exit 1; fi
# A name of its own, recorded before it exists: the next start removes
# only what the journal names.
suffix=$(mktemp -u XXXXXX)
while [ -e "$bundle.new.$suffix" ] || [ -e "$bundle.old.$suffix" ]; do suffix=$(mktemp -u XXXXXX); done
staged="$bundle.new.$suffix"
record staging || give_up "cannot write the journal $journal"
mkdir -- "$staged" || give_up "cannot create a directory beside $bundle"
made=1
chmod --reference="$bundle" -- "$staged"
say "unpacking $archive into $staged"
# Owners and modes from the archive are not taken: a set-user-id file or a
# device node in a release means nothing here.
tar xzf "$archive" -C "$staged" --no-same-owner --no-same-permissions 2>>"$log"
status=$?
[ "$status" -eq 0 ] || give_up "unpacking failed (tar status $status)"
[ -f "$staged/sentrel" ] && [ -x "$staged/sentrel" ] || give_up "the archive has no sentrel program"
[ -d "$staged/lib" ] || give_up "the archive has no lib/"
[ -d "$staged/data" ] || give_up "the archive has no data/"
say "the new build is complete"
# On disk before it replaces anything: a power cut must not leave half a build.
sync -f -- "$staged" || give_up "cannot write the new build to disk"
say "synced the new build"
# From here the new build is on trial: the next start knows it by its
# directory and keeps the old one until it has run.
newid=$(stat -c %d:%i -- "$staged") || give_up "cannot read $staged"
[ ! -e "$bundle.old.$suffix" ] || give_up "$bundle.old.$suffix is in the way"
backup="$bundle.old.$suffix"
record trial || give_up "cannot write the journal $journal"
"$exchanger" --update-exchange "$staged" "$bundle" 2>>"$log" ||
  give_up "cannot exchange the new build with $bundle"
made=
mv -T -- "$staged" "$backup"
# The installed launcher moved with the old build.
[ "$exchanger" = "$executable" ] && exchanger="$backup/sentrel"
say "swapped in the new build, the old one kept as $backup"
SENTREL_UPDATE_STARTED="$work/started" launch
new=$!
say "started the new build (pid $new), waiting up to $limit s for its window"
outcome="no window after $limit s"
for _ in $(seq $((limit * 10))); do
  if [ -e "$work/started" ]; then outcome=started; break; fi
  if ! alive "$new"; then
    [ -e "$work/started" ] && outcome=started || outcome="it exited at start"
    break
  fi
  pause 0.1
done
if [ "$outcome" = started ]; then
  # A build that draws once and then falls over is no better.
  pause "$settle"
  alive "$new" || outcome="it ended $settle s after its window"
fi
if [ "$outcome" = started ]; then
  record proven
  say "the new build runs"
  sync -f -- "$bundle"
  say "synced before removing the old build"
  rm -rf -- "$backup"
  forget
  say "removed the old build"
  exit 0
fi
say "update failed: the new build did not start ($outcome)"
if alive "$new"; then kill "$new"; pause 1; kill -9 "$new" 2>/dev/null; fi
if "$exchanger" --update-exchange "$backup" "$bundle" 2>>"$log"; then
  record rolledback
  say "put the old build back"
  rm -rf -- "$backup"
  forget
  say "starting the old build again"
  SENTREL_UPDATE_FAILED="the new build did not start" launch
  exit 1
fi
# Both builds stay: the next starts say where the old one is.
record stuck
say "cannot put the old build back: the new build stays at $bundle, the old one is kept at $backup"
say "starting the new build again"
SENTREL_UPDATE_FAILED="cannot put the old build back; it is kept at $backup" launch
exit 1
