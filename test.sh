#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test under a virtual X display. Extra arguments go to ctest (e.g. -R state_file).
# ./test.sh --tsan builds a ThreadSanitizer tree instead and runs every test but the GUI ones
# (GTK, GLib and fontconfig are not instrumented and their own threads show up as races) and one
# single-threaded stress test (below); a report from any process fails it.
# Before building, it checks the format (scripts/check_format.sh).
# The plain run (no arguments, as CI calls it) also builds Tavrin for Windows and runs the
# Windows tier under Wine after the Linux tests (scripts/windows-tests.sh: the unit tests and the
# window tests that need no simulator, tavrin-cli end to end, the program on a simulated network,
# the installer). The Windows build (with its libraries, on a machine that has none yet) runs
# beside the Linux build and tests at the lowest priority, its output in build/windows-build.log.
# TAVRIN_WINDOWS=0 leaves the Windows part out.
# The plain run (no arguments, as CI calls it) also fuzzes every target for 20 s as a libFuzzer
# binary built with clang (fuzz/run.sh, tree build/fuzz) before the tests; TAVRIN_FUZZ_SECONDS=0
# leaves that out, and so does any ctest argument. ./test.sh --fuzz runs only the fuzzing.
# Builds go through ccache when it is there, keyed relative to this folder, so that a fresh
# clone elsewhere reuses earlier objects.
# ./test.sh --soak runs only the soak of the job engine, at full length (2,000 jobs, or
# TAVRIN_SOAK_JOBS), in the ASan tree; every other run has the soak's short version.
set -euo pipefail
cd "$(dirname "$0")"
if [[ "${1:-}" == "--fuzz" ]]; then
  exec fuzz/run.sh 20
fi
scripts/install-deps.sh --test
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
# Most sources are compiled with a precompiled header, which ccache only caches when told that
# the header's defines and time macros may be taken as they are.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [[ "${1:-}" == "--soak" ]]; then
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=ON \
    ${launcher[@]+"${launcher[@]}"} >/dev/null
  cmake --build build/asan -j "$(nproc)" --target soak_test tavrin-devsim tavrin_resources
  cd build/asan
  exec env TAVRIN_SOAK_JOBS="${TAVRIN_SOAK_JOBS:-2000}" tests/soak_test
fi
windows_build_pid=
kill_tree() {
  local child
  for child in $(pgrep -P "$1" || true); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
stop_windows_build() {
  [[ -z $windows_build_pid ]] || kill_tree "$windows_build_pid"
}
if [[ $# -eq 0 && "${TAVRIN_WINDOWS:-1}" != 0 ]]; then
  mkdir -p build
  # In this session, not a new one: where the kernel groups processes by session for the
  # scheduler, a low priority counts only against the processes of the same session. A Linux
  # part that stops the run stops it too.
  nice -n 19 scripts/build-windows.sh --tests --jobs "$(nproc)" \
    >build/windows-build.log 2>&1 </dev/null &
  windows_build_pid=$!
  trap stop_windows_build EXIT
fi
# A quick check first: the code's format.
scripts/check_format.sh
flavour=asan
cmake_flags=(-DTAVRIN_SANITIZE=ON)
select=()
launch=()
if [[ "${1:-}" == "--tsan" ]]; then
  shift
  flavour=tsan
  # No window is tested here, so none is built.
  cmake_flags=(-DTAVRIN_TSAN=ON -DTAVRIN_BUILD_FUZZ=OFF -DTAVRIN_BUILD_BENCH=OFF
    -DTAVRIN_BUILD_GUI=OFF)
  # The endless descriptor download pushes 16 MB through the JSON reader on one worker thread:
  # several minutes of processor time under ThreadSanitizer, past the test time-out, and
  # nothing in it runs concurrently. The AddressSanitizer run keeps it.
  select=(-LE gui -E '^ExchangeLimits\.EndlessDescriptorDownload$')
  # ThreadSanitizer maps fixed address ranges; with more address randomisation than the
  # kernel's usual 28 bits it stops with "unexpected memory mapping". Run without it then.
  if [[ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 ]]; then
    launch=(setarch "$(uname -m)" -R)
  fi
  # Every instrumented process writes its reports to files here (the simulator and tavrin-cli
  # too, whose exit status no test looks at); any report fails the run below.
  reports=$PWD/build/tsan/reports
  rm -rf "$reports"
  mkdir -p "$reports"
  export TSAN_OPTIONS="log_path=$reports/tsan second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
fi
build=build/$flavour
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${cmake_flags[@]}" \
  ${launcher[@]+"${launcher[@]}"} >/dev/null
cmake --build "$build" -j "$(nproc)"
fuzz_rc=0
if [[ $flavour == asan && $# -eq 0 && "${TAVRIN_FUZZ_SECONDS:-20}" != 0 ]]; then
  FUZZ_PARALLEL=$(nproc) fuzz/run.sh "${TAVRIN_FUZZ_SECONDS:-20}" || fuzz_rc=$?
fi
here=$PWD
cd "$build"
jobs=$(nproc)
test_rc=0
${launch[@]+"${launch[@]}"} xvfb-run -a -s '-screen 0 1600x1200x24' ctest --output-on-failure \
  -j "$jobs" ${select[@]+"${select[@]}"} "$@" || test_rc=$?
windows_rc=0
if [[ -n $windows_build_pid ]]; then
  echo "Waiting for the Windows build (build/windows-build.log)..."
  wait "$windows_build_pid" || windows_rc=$?
  windows_build_pid=
  grep '^\[build-windows' "$here/build/windows-build.log" || true
  if ((windows_rc != 0)); then
    tail -40 "$here/build/windows-build.log"
  else
    (cd "$here" && xvfb-run -a -s '-screen 0 1600x1200x24' scripts/windows-tests.sh "$build") ||
      windows_rc=$?
  fi
fi
if [[ "$flavour" == tsan ]] && compgen -G "$reports/tsan.*" >/dev/null; then
  echo "ThreadSanitizer reports:"
  cat "$reports"/tsan.*
  test_rc=1
fi
if ((fuzz_rc != 0)); then
  echo "Fuzzing found something (exit $fuzz_rc): see the fuzzing summary above." >&2
fi
if ((windows_rc != 0)); then
  echo "The Windows tier failed (exit $windows_rc): see its summary above." >&2
fi
exit $((test_rc != 0 ? test_rc : fuzz_rc != 0 ? fuzz_rc : windows_rc))
