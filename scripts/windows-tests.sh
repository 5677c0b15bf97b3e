#!/usr/bin/env bash
# The Windows test tier, run by ./test.sh: builds Tavrin for Windows (scripts/build-windows.sh)
# and runs, under Wine with a prefix inside build/windows:
#   1. the tests without a window and the window tests that need no simulator, cross-compiled
#      (ctest in build/windows/cmake);
#   2. tavrin-cli's end-to-end tests with tavrin-cli.exe under Wine, driven by the Linux test
#      program against the native device simulator and busybox telnetd over loopback;
#   3. tavrin.exe itself under Xvfb on the demo's simulated network (tests/windows/wine_app_test.sh
#      run by scripts/demo.sh; as root only, which network namespaces need);
#   4. the installer: silent install into a folder, then silent uninstall.
# Usage: scripts/windows-tests.sh [NATIVE_BUILD]   (default build/asan: the Linux tree with
# tavrin-devsim, tavrin-cli and cli_test built). Needs a display (test.sh runs it in xvfb-run).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
native=${1:-build/asan}
win=$root/build/windows
wine=/usr/lib/wine/wine64
[[ -x $wine ]] || wine=$(command -v wine64 || command -v wine)

t0=$SECONDS
scripts/build-windows.sh --tests --jobs "$(nproc)"
build_seconds=$((SECONDS - t0))

export WINEPREFIX=$win/wine WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installer prompts: nothing here needs .NET or the HTML engine.
export WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() { WINEPREFIX=$WINEPREFIX "$(dirname "$wine")/wineserver" -k 2>/dev/null || true; }
trap stop_wine EXIT
# A Wine server left running on this prefix by an earlier run (or by hand) keeps the desktop it
# made, bound to the X display it had: the tier would run on a display that is gone or of
# another size (Wine then takes 1024x768). The tier starts its own.
stop_wine
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "windows tier: making the Wine prefix $WINEPREFIX"
  # wineboot's exit status says little: on a new prefix it may end non-zero after it has made
  # the prefix (a 64-bit-only Wine has no 32-bit rundll32 to run). The prefix's registry is the
  # sign that it is there.
  "$wine" wineboot -i >"$win/wineboot.log" 2>&1 || true
  "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
  [[ -f $WINEPREFIX/system.reg ]] ||
    { echo "windows tier: no Wine prefix was made:"; cat "$win/wineboot.log"; exit 1; }
fi
# One wineserver for the whole tier (it would otherwise start and stop with every program).
"$(dirname "$wine")/wineserver" -p
# Wine's own services (services.exe, rpcss, plugplay...) start with the first program and stay
# as long as the server: started by a test, they would hold that test's output pipe open and
# ctest would wait for it until the time-out. Started here, they hold nothing of ours.
"$wine" wineboot >/dev/null 2>&1 </dev/null || true

declare -A result
rc=0
step() {  # name command...
  local name=$1 s=$SECONDS
  shift
  echo "=== windows tier: $name"
  if "$@"; then
    result[$name]="passed ($((SECONDS - s)) s)"
  else
    result[$name]="FAILED ($((SECONDS - s)) s)"
    rc=1
  fi
}

step "unit tests under Wine" bash -c "cd '$win/cmake' && ctest --output-on-failure -j '$(nproc)' -LE gui"
# The window tests (one at a time: they share the display). A test program that stops for good
# names, after two minutes, the test, its visible windows and its thread's stack, and ends
# (tests/gui/support/gui_test_main.cpp; tests/windows/name_stack.py names the stack's functions).
# That is how a hang at close was found: the worker pool's stop waited for a worker whose stop
# callback had lost its wake-up in MinGW's standard library (src/core/blocking_queue.hpp).
step "window tests under Wine" bash -c "cd '$win/cmake' &&
  ctest --output-on-failure -j 1 -L gui | '$root/tests/windows/name_stack.py' tests;
  exit \${PIPESTATUS[0]}"

# tavrin-cli's tests that hold for the Windows program. Left out, each for a reason of Wine or of
# the test rather than of the program:
#  - RunAnExampleCommandFillsTheColumnsInTheOrderGiven, DescriptorOfAUnitAndOfASubDevice,
#    SetRefusesWhatTheFormCouldNotSend, RunSummaryFailedUnitsAndTranscriptsAndTheFailedRunAgain
#    and SendFileSummaryAndFailedUnits expect Linux's text "Connection refused": a refused
#    connection shows the platform's text, which is "Connection refused." under Wine (and other
#    words on Windows);
#  - SendFileNamesTheFullLocalPathWhateverWasTyped expects a Linux path; the Windows program
#    names the Windows one (Z:\tmp\...);
#  - CliPing: Wine's ping.exe has no -t and buffers its output into a pipe until it ends, so no
#    result arrives while it runs (Windows' ping writes each line as it comes);
#  - CliServe: it is stopped by SIGTERM, which Wine does not turn into a console control event,
#    and Wine has no text for the "address in use" error the port test reads.
cli_filter=${TAVRIN_WINDOWS_CLI_FILTER:-'CliUsage.*:CliCheck.*:CliDevsim.*:CliExplore.*:CliTelnet.*:CliDiscover.*'}
cli_filter+=':-CliDevsim.RunAnExampleCommandFillsTheColumnsInTheOrderGiven'
cli_filter+=':CliDevsim.DescriptorOfAUnitAndOfASubDevice:CliExplore.SetRefusesWhatTheFormCouldNotSend'
cli_filter+=':CliDevsim.SendFileNamesTheFullLocalPathWhateverWasTyped'
cli_filter+=':CliDevsim.RunSummaryFailedUnitsAndTranscriptsAndTheFailedRunAgain'
cli_filter+=':CliDevsim.SendFileSummaryAndFailedUnits'
step "tavrin-cli.exe end to end" bash -c "cd '$native' && TAVRIN_CLI_WINE='$wine' \
  TAVRIN_CLI_EXE='$win/bin/tavrin-cli.exe' tests/cli_test --gtest_filter='$cli_filter'"

if [[ $(id -u) -eq 0 ]]; then
  step "tavrin.exe under Wine" "$root/scripts/demo.sh" --bin "$native" \
    --dhcp "$root/tests/windows/wine_app_dhcp.txt" --no-gui -- \
    "$root/tests/windows/wine_app_test.sh" "$wine" "$win" ${TAVRIN_WINDOWS_SHOTS:+"$TAVRIN_WINDOWS_SHOTS"}
else
  echo "=== windows tier: tavrin.exe under Wine skipped (network namespaces need root)"
  result["tavrin.exe under Wine"]=skipped
fi

step "installer" "$root/tests/windows/installer_test.sh" "$wine" "$win"

echo "=== windows tier: summary (build ${build_seconds} s)"
for k in "${!result[@]}"; do echo "  $k: ${result[$k]}"; done
exit $rc
