#!/bin/sh
# Puts Sentrel's desktop entry where desktops look for it, so menus and
# docks show its name and logo and launch this installation.
#   install-desktop-entry.sh            for the current user
#   install-desktop-entry.sh --system   for every user (as root; /usr/local)
#   add --autostart to also start Sentrel with the session (a wall display)
#   add --remove to take the entry and the autostart entry away again
#   add --root=DIR to work on a system image mounted at DIR
# The sentrel package brings its own menu entry: with it installed, --system
# refuses, and --remove only ever takes entries that name this installation.
set -eu

usage() { sed -n '2,10s/^# \{0,1\}//p' "$0"; }

scope=user
action=install
autostart=no
root=
for arg in "$@"; do
  case "$arg" in
    --system) scope=system ;;
    --autostart) autostart=yes ;;
    --remove) action=remove ;;
    --root=*) root="${arg#--root=}" ;;
    -h | --help) usage; exit 0 ;;
    *) echo "unknown option: $arg" >&2; usage >&2; exit 2 ;;
  esac
done

data="$(cd "$(dirname "$0")" && pwd)"
top="$(dirname "$data")"
name=com.brelm.sentrel.desktop
# What the package installs; never written or removed here.
packaged="$root/usr/lib/sentrel/data/packaged"

if [ "$scope" = system ]; then
  apps="$root/usr/local/share/applications"
  autostartDir="$root/etc/xdg/autostart"
else
  apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  autostartDir="${XDG_CONFIG_HOME:-$HOME/.config}/autostart"
fi
entry="$apps/$name"
startEntry="$autostartDir/$name"

refresh() { command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$apps" || true; }

# Whether an entry starts this installation (and so is this script's own).
ours() { [ -f "$1" ] && grep -qxF "TryExec=$top/sentrel" "$1"; }

if [ "$action" = remove ]; then
  # An earlier version wrote the system entry where the package puts its own:
  # that one goes too, when it names this installation.
  legacy=
  [ "$scope" = user ] || legacy="$root/usr/share/applications/$name"
  for file in "$entry" "$startEntry" $legacy; do
    if ours "$file"; then
      rm -f "$file"
      echo "Removed $file"
    elif [ -e "$file" ]; then
      echo "Kept $file: it does not start $top/sentrel"
    fi
  done
  refresh
  exit 0
fi

if [ "$scope" = system ] && [ -e "$packaged" ]; then
  echo "The sentrel package is installed: its menu entry serves every user" >&2
  echo "(/usr/share/applications/$name). Remove this installation's entries with" >&2
  echo "--remove --system; to start the package with the session, copy that entry" >&2
  echo "to /etc/xdg/autostart/ (see README, \"Moving from /opt to the package\")." >&2
  exit 1
fi

# The entry names this installation wherever it was unpacked; Exec quoting
# cannot carry these characters safely, so such a path is refused.
case "$top" in
  *[\"\`\$\\%]* | *'
'*) echo "cannot write a desktop entry for the path $top" >&2; exit 1 ;;
esac
[ -x "$top/sentrel" ] || { echo "no sentrel program in $top" >&2; exit 1; }

mkdir -p "$apps"
tmp="$(mktemp "$apps/.$name.XXXXXX")"
awk -v top="$top" '
  /^Exec=/ { print "Exec=\"" top "/sentrel\""; next }
  /^TryExec=/ { print "TryExec=" top "/sentrel"; next }
  /^Icon=/ { print "Icon=" top "/data/assets/logo.png"; next }
  { print }' "$data/$name" >"$tmp"
chmod 644 "$tmp"
if [ "$autostart" = yes ]; then
  mkdir -p "$autostartDir"
  startTmp="$(mktemp "$autostartDir/.$name.XXXXXX")"
  cp "$tmp" "$startTmp"
  mv "$startTmp" "$startEntry"
fi
mv "$tmp" "$entry"
refresh
echo "Installed $entry"
[ "$autostart" = no ] || echo "Installed $startEntry (starts with the session)"
