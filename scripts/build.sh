#!/usr/bin/env bash
# Configures and builds into the given directory (default: build), with any
# extra CMake arguments. Installs missing packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
scripts/install-deps.sh
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
