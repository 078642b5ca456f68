#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, integration,
# GUI under Xvfb with a private D-Bus session), then the same suite built
# with AddressSanitizer and UndefinedBehaviorSanitizer.
# SENTREL_SKIP_ASAN=1 skips the sanitized run (quicker local checks).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

scripts/install-deps.sh
scripts/check-format.sh

run_suite() {
  local dir="$1"
  local tmp rc=0
  tmp="$(mktemp -d)"
  # Tests never see the operator's own settings or desktop.
  env -u SENTREL_CONFIG \
    XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" \
    XDG_RUNTIME_DIR="$tmp/runtime" HOME="$tmp/home" \
    GSETTINGS_BACKEND=memory G_DEBUG=fatal-criticals NO_AT_BRIDGE=1 \
    xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    dbus-run-session -- ctest --test-dir "$root/$dir" --output-on-failure -j2 --timeout 300 || rc=$?
  rm -rf "$tmp"
  return $rc
}

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build

if [ "${SENTREL_SKIP_ASAN:-0}" != "1" ]; then
  scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DSENTREL_SANITIZE=ON -DSENTREL_BENCH=OFF
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  run_suite build-asan
fi
echo "All tests passed."
