#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit, integration,
# GUI under Xvfb with a private D-Bus session), the tests against real
# Zabbix 6.0 and 7.0 servers (scripts/real-zabbix.sh), against Debian's real
# ntfy servers of the stable and testing releases (scripts/real-ntfy.sh), the
# Debian package as an operator's machine gets it (scripts/test-package.sh),
# then the same suite built
# with AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, then
# each parser's fuzz target briefly (clang + libFuzzer).
# SENTREL_SKIP_ASAN=1 skips the sanitized run, SENTREL_SKIP_PACKAGE=1 the
# package, SENTREL_SKIP_FUZZ=1 the fuzzing
# (quicker local checks); SENTREL_FUZZ_SECONDS sets the time per fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

scripts/install-deps.sh
scripts/check-format.sh

run_suite() {
  local dir="$1"
  local tmp rc=0
  tmp="$(mktemp -d)"
  # Tests never see the operator's own settings or desktop; the bus activates
  # nothing installed on the machine (and each test has its own bus too).
  # As many tests at once as this process has cores (nproc follows taskset).
  env -u SENTREL_CONFIG \
    XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" \
    XDG_RUNTIME_DIR="$tmp/runtime" HOME="$tmp/home" \
    GSETTINGS_BACKEND=memory G_DEBUG=fatal-criticals NO_AT_BRIDGE=1 \
    xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    dbus-run-session --config-file="$root/scripts/dbus-session.conf" -- ctest --test-dir "$root/$dir" --output-on-failure -j"$(nproc)" --timeout 300 || rc=$?
  rm -rf "$tmp"
  return $rc
}

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build

# Real Zabbix servers with PostgreSQL, against the real ZabbixService: Debian
# 12's 6.0 and Debian 13's 7.0 LTS (in a Debian 13 root), up at once: each
# one's tests, then one wall over both (each server started once).
scripts/real-zabbix.sh test build both

# Debian's real ntfy of the stable and the testing release, against the real alert stream.
scripts/real-ntfy.sh test build

# The Debian package: lintian, validators, install, start from the menu entry, purge.
if [ "${SENTREL_SKIP_PACKAGE:-0}" != "1" ]; then
  scripts/test-package.sh build
fi

if [ "${SENTREL_SKIP_ASAN:-0}" != "1" ]; then
  scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DSENTREL_SANITIZE=ON -DSENTREL_BENCH=OFF
  # fast_unwind_on_malloc=0: the system libraries have no frame pointers, and
  # a leak is only matched to its library function by the full stack (20
  # frames: deeper stacks make the unwinder crawl through GTK teardowns).
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0:fast_unwind_on_malloc=0:malloc_context_size=20"
  # The one-off allocations of the system libraries are listed.
  export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  run_suite build-asan
  scripts/real-ntfy.sh test build-asan
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
fi

if [ "${SENTREL_SKIP_FUZZ:-0}" != "1" ]; then
  fuzz/run.sh "${SENTREL_FUZZ_SECONDS:-10}"
fi
echo "All tests passed."
