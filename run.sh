#!/usr/bin/env bash
# Installs what is missing, builds a release Tavrin and starts it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_FUZZ=OFF -DTAVRIN_WERROR=OFF >/dev/null
cmake --build build/release --target tavrin
exec build/release/tavrin "$@"
