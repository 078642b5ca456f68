#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
set -euo pipefail
PKGS=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libgtkmm-3.0-dev libsoup-3.0-dev glib-networking nlohmann-json3-dev
  libdbusmenu-glib-dev
  libxss-dev libxext-dev libxtst-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth dbus dbus-x11 imagemagick x11-utils
  fonts-material-design-icons-iconfont fonts-dejavu-core
  pulseaudio-utils sound-theme-freedesktop
  # A real sound server for the tests: its own session, a null sink, no hardware.
  pulseaudio
  openssl ca-certificates tar gzip clang-format
  clang libclang-rt-dev
  # Real desktop components the tests start on their own display and bus.
  dunst trayer weston openbox
  # The accessibility bus, GTK's bridge to it, and a client that reads it.
  at-spi2-core libatk-adaptor python3-pyatspi gir1.2-atspi-2.0 python3-gi
  locales
)
"$(dirname "$0")/apt-missing.sh" "${PKGS[@]}"

# The number-format test runs the pages in a German locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
