#!/usr/bin/env bash
# Installs what is missing, builds a release Tavrin and starts it on the real network.
#   ./run.sh --demo [demo options]   starts it instead on a simulated network of devices in
#                                    private network namespaces (scripts/demo.sh --help)
set -euo pipefail
cd "$(dirname "$0")"
demo=0
if [[ "${1:-}" == "--demo" ]]; then
  demo=1
  shift
fi
if ((demo)); then scripts/install-deps.sh --demo; else scripts/install-deps.sh; fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_FUZZ=OFF -DTAVRIN_BUILD_BENCH=OFF \
  -DTAVRIN_WERROR=OFF >/dev/null
if ((demo)); then
  cmake --build build/release --target tavrin tavrin-cli tavrin-devsim
  exec scripts/demo.sh --bin build/release "$@"
fi
cmake --build build/release --target tavrin
exec build/release/tavrin "$@"
