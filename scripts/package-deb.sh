#!/usr/bin/env bash
# Builds the Debian package sentrel_<version>-1_<arch>.deb into build-deb/.
#   scripts/package-deb.sh               for this machine's architecture
#   scripts/package-deb.sh --arch arm64  cross-built with Debian's cross toolchain
#                                        (see scripts/cross-arm64.sh for its tests)
#   --out DIR                            where the package goes (default: build-deb)
# The version is the project's (CMakeLists.txt), or $SENTREL_VERSION;
# $SENTREL_BUILD_NUMBER (a whole number, default 1) is the build number the
# program compares with the update mirror's manifest.
# Installs the packaging tools when missing (as root, or with sudo). Builds in
# a copy of the sources (<out>/sentrel-<version>/), so the tree stays as it is.
# The last line printed is the path of the package.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

arch=""
out="build-deb"
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arch="${2:?--arch needs an architecture}"; shift 2 ;;
    --out) out="${2:?--out needs a folder}"; shift 2 ;;
    -h | --help) sed -n '2,12s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "package-deb.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
hostArch="$(dpkg --print-architecture)"
arch="${arch:-$hostArch}"

version="${SENTREL_VERSION:-$(sed -n 's/^project(sentrel VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)}"
if ! [[ "$version" =~ ^[0-9][A-Za-z0-9.+~]*$ ]]; then
  echo "package-deb.sh: '$version' is not a Debian upstream version" >&2
  exit 1
fi
if [ -n "${SENTREL_BUILD_NUMBER:-}" ] && ! [[ "$SENTREL_BUILD_NUMBER" =~ ^[0-9]+$ ]]; then
  echo "package-deb.sh: SENTREL_BUILD_NUMBER must be a whole number" >&2
  exit 1
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
scripts/install-deps.sh
scripts/apt-missing.sh dpkg-dev debhelper
crossOptions=()
if [ "$arch" != "$hostArch" ]; then
  # The cross toolchain and the libraries the program links, for that architecture.
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $SUDO dpkg --add-architecture "$arch"
    $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  fi
  gnuType="$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)"
  # Debian 12 cannot install libsoup-3.0-dev of another architecture beside
  # its own (it pulls in that architecture's gobject-introspection and python3).
  if ! scripts/apt-missing.sh "crossbuild-essential-$arch" \
    libgtk-3-dev:"$arch" libgtkmm-3.0-dev:"$arch" libsoup-3.0-dev:"$arch" \
    libdbusmenu-glib-dev:"$arch" libx11-dev:"$arch" libxss-dev:"$arch" libxext-dev:"$arch"; then
    echo "package-deb.sh: the $arch libraries to build against cannot be installed here;" \
      "build on an $arch machine instead" >&2
    exit 1
  fi
  echo "Cross-building for $arch ($gnuType)"
  crossOptions=(-a"$arch" -Pcross,nocheck)
fi

# A copy of the sources as git knows them (tracked and new files, nothing
# ignored), or of the folder without build trees outside a git checkout.
src="$out/sentrel-$version"
rm -rf "$src"
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$src"
else
  tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$src"
fi

# The changelog carries the version: written from the project's, dated by the
# last commit so that the same sources give the same package.
when="$(git log -1 --format=%aD 2>/dev/null || true)"
when="${when:-$(date -R)}"
cat >"$src/debian/changelog" <<EOF
sentrel ($version-1) unstable; urgency=medium

  * Release $version.

 -- Sentrel maintainers <sentrel@brelm.com>  $when
EOF

rm -f "$out"/sentrel_"$version"-1_"$arch".* "$out"/sentrel-dbgsym_"$version"-1_"$arch".*
# Compiler cache across package builds (debhelper gives the build a HOME of its own).
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR="${CCACHE_DIR:-$(ccache -k cache_dir 2>/dev/null || echo "$HOME/.cache/ccache")}"
  export CCACHE_BASEDIR="$root/$src" CCACHE_NOHASHDIR=1
fi
jobs="${SENTREL_JOBS:-$(nproc)}"
(
  cd "$src"
  DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
    dpkg-buildpackage -b -us -uc --no-pre-clean "${crossOptions[@]}"
)
deb="$out/sentrel_$version-1_$arch.deb"
[ -f "$deb" ] || { echo "package-deb.sh: no $deb was built" >&2; exit 1; }
echo "$root/$deb"
