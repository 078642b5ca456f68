#!/bin/sh
# Puts Sentrel's desktop entry where desktops look for it, so menus and
# docks show its name and logo and launch this installation.
#   install-desktop-entry.sh            for the current user
#   install-desktop-entry.sh --system   for every user (as root)
#   add --autostart to also start Sentrel with the session (a wall display)
#   add --remove to take the entry and the autostart entry away again
set -eu

usage() { sed -n '2,7s/^# \{0,1\}//p' "$0"; }

scope=user
action=install
autostart=no
for arg in "$@"; do
  case "$arg" in
    --system) scope=system ;;
    --autostart) autostart=yes ;;
    --remove) action=remove ;;
    -h | --help) usage; exit 0 ;;
    *) echo "unknown option: $arg" >&2; usage >&2; exit 2 ;;
  esac
done

data="$(cd "$(dirname "$0")" && pwd)"
top="$(dirname "$data")"
name=com.brelm.sentrel.desktop

if [ "$scope" = system ]; then
  apps=/usr/share/applications
  autostartDir=/etc/xdg/autostart
else
  apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  autostartDir="${XDG_CONFIG_HOME:-$HOME/.config}/autostart"
fi
entry="$apps/$name"
startEntry="$autostartDir/$name"

refresh() { command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database -q "$apps" || true; }

if [ "$action" = remove ]; then
  rm -f "$entry" "$startEntry"
  refresh
  echo "Removed $entry"
  echo "Removed $startEntry"
  exit 0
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
