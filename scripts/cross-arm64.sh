#!/usr/bin/env bash
# The arm64 build, for the small ARM boards behind wall displays: the Debian
# package cross-built with Debian's cross toolchain (scripts/package-deb.sh
# --arch arm64), then the unit tests cross-built into build-arm64/ and run
# under qemu-user (qemu-aarch64 -L /, which needs no binfmt support).
# Too slow for every CI run: run it by hand (as root, or with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

scripts/package-deb.sh --arch arm64

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
need=(qemu-user libgtest-dev:arm64 libgmock-dev:arm64 libxtst-dev:arm64)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENTREL_BENCH=OFF >/dev/null
cmake --build build-arm64 -j"${SENTREL_JOBS:-$(nproc)}" --target sentrel_unit_tests
file build-arm64/tests/sentrel_unit_tests

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
env -u SENTREL_CONFIG XDG_CONFIG_HOME="$tmp/config" \
  XDG_RUNTIME_DIR="$tmp/runtime" HOME="$tmp/home" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  qemu-aarch64 -L / build-arm64/tests/sentrel_unit_tests
echo "arm64: the package is built and the unit tests pass under qemu-user."
