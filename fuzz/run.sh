#!/usr/bin/env bash
# Builds the fuzz targets with clang as libFuzzer binaries (AddressSanitizer, UndefinedBehavior-
# Sanitizer, coverage) in build/fuzz, then runs each one for SECONDS on a scratch copy of its
# corpus, so the committed corpus does not grow. Fails when any target finds a crash, a leak, a
# time-out or runs out of memory; prints executions and coverage per target.
#
#   fuzz/run.sh SECONDS [TARGET...]     e.g. fuzz/run.sh 20, fuzz/run.sh 600 ip_network_fuzz
#
# Environment: FUZZ_BUILD (default build/fuzz), FUZZ_JOBS (build jobs, default nproc),
# FUZZ_PARALLEL (targets fuzzed at once, default 1), FUZZ_NICE=1 runs the fuzzers under nice. Findings are kept in $FUZZ_BUILD/findings/<target>/,
# each run's output in $FUZZ_BUILD/logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -lt 1 || ! "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift

scripts/install-deps.sh --fuzz
build=${FUZZ_BUILD:-build/fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}
parallel=${FUZZ_PARALLEL:-1}
# A clean clone elsewhere still finds its objects in the compiler cache.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

# The libraries are instrumented for coverage too (fuzzer-no-link); only the targets link the
# libFuzzer engine. No build type: -O1 as libFuzzer recommends, assertions kept.
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= \
    -DTAVRIN_SANITIZE=ON -DTAVRIN_BUILD_GUI=OFF -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -O1 -g" \
    $(command -v ccache >/dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache) >/dev/null
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

nice_cmd=()
[[ "${FUZZ_NICE:-0}" == 1 ]] && nice_cmd=(nice)
mkdir -p "$build/logs"

# Runs one target on a scratch copy of its corpus; the exit status lands in the log's .rc file.
fuzz_one() {
  local t=$1 scratch findings log rc=0
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-fuzz-$t-XXXXXX")
  findings="$build/findings/$t"
  mkdir -p "$findings"
  [[ -d "fuzz/corpus/$t" ]] && cp -r "fuzz/corpus/$t/." "$scratch/"
  log="$build/logs/$t.log"
  # -timeout: one input taking 30 s is a hang; -rss_limit_mb: a parser must not balloon.
  "${nice_cmd[@]}" "$build/fuzz/$t" "$scratch" -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1 || rc=$?
  rm -rf "$scratch"
  echo "$rc" >"$log.rc"
}

running=0
for t in "${targets[@]}"; do
  echo "== $t: ${seconds}s"
  fuzz_one "$t" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=()
summary=()
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  rc=$(cat "$log.rc" 2>/dev/null || echo "?")
  findings="$build/findings/$t"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  # The last status line carries the coverage (edges) and features libFuzzer reached.
  status=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
  line=$(printf '%-24s execs %-10s cov %-6s ft %-6s' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}")
  if [[ "$rc" != 0 ]]; then
    line+=" FAILED (exit $rc), see $log and $findings/"
    failed+=("$t")
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -5 || true
  fi
  summary+=("$line")
done

echo
echo "Fuzzing summary (${seconds}s per target):"
printf '  %s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "Findings in: ${failed[*]}" >&2
  exit 1
fi
