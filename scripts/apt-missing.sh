#!/usr/bin/env bash
# Installs those of the given Debian packages that are missing (as root, or
# with sudo when not root); says which it installs. Exits non-zero when apt
# cannot install them.
set -euo pipefail
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq || { echo "apt-get update failed" >&2; exit 1; }
# Another apt (an unattended upgrade) may hold the lock a while.
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" \
  >/dev/null || {
  echo "cannot install ${missing[*]}" >&2
  exit 1
}
