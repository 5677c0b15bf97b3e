#!/usr/bin/env bash
# tavrin.exe under Wine on the demo's simulated network (scripts/demo.sh runs this on the Tavrin
# side of its namespaces, as root): the window opens with the title "Tavrin v<version>", the
# shipped examples are restored under %LOCALAPPDATA%\Tavrin, a DHCP request from the device
# side and a simulated device's discovery answer reach the unit list (read back from the state
# file the program keeps), a command run on that device from the unit list's context menu fills
# its column, and closing the window ends the program with status 0, the units kept.
# Usage: scripts/demo.sh --bin NATIVE_BUILD --dhcp tests/windows/wine_app_dhcp.txt --no-gui -- \
#          tests/windows/wine_app_test.sh WINE BUILD_WINDOWS [SHOTS_DIR]
# WINEPREFIX must be set; nothing else of that prefix may run (see below).
set -euo pipefail
. "$(dirname "$0")/wine_window.sh"
wine=$1
win=$2
shots=${3:-}
here=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(Tavrin VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
# Wine sets LOCALAPPDATA to the prefix's profile folder, whatever the environment says: the
# program's storage is there, emptied first.
storage=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local
rm -rf "$storage/Tavrin"
state=$storage/Tavrin/Tavrin.json
log=$DEMO_WORK/wine-app.log
app=""
fail() {
  echo "FAIL: $*"
  echo "--- program output:"
  cat "$log" 2>/dev/null | tail -40 || true
  exit 1
}
cleanup() {
  [[ -n $app ]] && { kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; }
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT

# Wine's sockets are made by its server process, in that process's network namespace: the
# program's server has to be started here, inside the namespace, or the program would listen
# on the machine's own network. So no server of this prefix may be running when we start.
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
"$(dirname "$wine")/wineserver" -w 2>/dev/null || true

tavrin_desktop "$wine"
"$wine" "$win/bin/tavrin.exe" >"$log" 2>&1 &
app=$!

shot() {
  [[ -n $shots ]] || return 0
  mkdir -p "$shots"
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shots/$1.png" ||
    echo "no screenshot $1 (xwd, xwdtopnm and pnmtopng are needed)"
}

# The window, found by its title.
wid=""
for _ in $(seq 600); do
  wid=$(xdotool search --name "^Tavrin v$version\$" 2>/dev/null | head -1 || true)
  [[ -n $wid ]] && break
  kill -0 "$app" 2>/dev/null || fail "the program ended before its window opened"
  sleep 0.2
done
[[ -n $wid ]] || fail "no window titled \"Tavrin v$version\""

# The examples restored from the program's own share\tavrin.
expected=$(cd "$win/share/tavrin/default_configs" && ls)
for _ in $(seq 300); do
  [[ "$(ls "$storage/Tavrin/example_commands" 2>/dev/null)" == "$expected" ]] && break
  sleep 0.2
done
[[ "$(ls "$storage/Tavrin/example_commands" 2>/dev/null)" == "$expected" ]] ||
  fail "examples not restored: $(ls "$storage/Tavrin/example_commands" 2>&1)"

# A unit from the state file: field FIELD of the unit with MAC address MAC ("" while none).
unit_field() {
  python3 - "$state" "$1" "$2" <<'EOF' 2>/dev/null || true
import json, sys
try:
    units = json.load(open(sys.argv[1]))["main_list"]
except Exception:
    sys.exit(0)
for u in units:
    if u.get("mac_address") == sys.argv[2]:
        v = u.get(sys.argv[3], "")
        print(v if isinstance(v, str) else json.dumps(v))
        break
EOF
}
wait_field() {  # MAC FIELD VALUE SECONDS
  local i
  for ((i = 0; i < $4 * 5; i++)); do
    [[ "$(unit_field "$1" "$2")" == "$3" ]] && return 0
    sleep 0.2
  done
  return 1
}

# The DHCP request (wine_app_dhcp.txt) and a simulated device answering discovery.
dhcp_mac=02:00:5e:77:00:01
wait_field $dhcp_mac status DHCP 180 || fail "no DHCP arrival: $(cat "$state" 2>&1)"
[[ "$(unit_field $dhcp_mac hostname)" == "wine-panel" ]] || fail "DHCP unit's host name"
[[ "$(unit_field $dhcp_mac ip_address)" == "10.231.40.77" ]] || fail "DHCP unit's address"
disco_mac=00:60:9f:5d:00:0b
wait_field $disco_mac status Disco 180 || fail "no discovery answer: $(cat "$state" 2>&1)"
shot wine-main-window

# A command from the unit list's context menu, as a user runs it: both rows selected (a click
# on the first row, Ctrl+A), a right click on a row, then the keyboard: the second group of the
# menu. The menu holds one group per enabled file, in name order: of the shipped files
# VAvorezi.json comes first (DEZiro4v60.json is not enabled), so the first group's first command
# is "Get Serial Number". (Under Wine in Xvfb the menus show black; the keyboard still works.) The discovered device answers with its serial number,
# which fills its column and is kept in the state file; the DHCP unit has no device behind it.
# The window's origin is its frame, drawn by Wine in its desktop: the first row lies under the
# title bar, the menu bar, the filter and the column headers.
# The program may not have taken one input before the next comes on a busy machine: the whole
# gesture is made again (after closing any menu left open) until the column fills.
first_row=(300 93)
ran=0
for _ in 1 2 3 4 5; do
  xdotool mousemove --window "$wid" "${first_row[@]}" click 1
  sleep 0.5
  xdotool key --window "$wid" ctrl+a
  sleep 0.5
  xdotool mousemove --window "$wid" "${first_row[@]}" click 3
  sleep 1
  xdotool key Down Right Return
  if wait_field $disco_mac serial_number ZR3-2411-0017 30; then
    ran=1
    break
  fi
  xdotool key Escape Escape Escape
done
((ran)) || fail "\"Get Serial Number\" did not fill the column: '$(unit_field $disco_mac serial_number)'"
shot wine-command-run

# Closing the window ends the program with status 0.
status=0
close_tavrin "$app" "$wid" || status=$?
app=""
[[ $status == 0 ]] || fail "the program ended with status $status"
# Both units kept (their status is now the command's: both were selected when it ran).
[[ "$(unit_field $dhcp_mac ip_address)" == 10.231.40.77 ]] || fail "the DHCP unit was not kept"
[[ "$(unit_field $disco_mac serial_number)" == ZR3-2411-0017 ]] ||
  fail "the discovered unit was not kept with its serial number"
echo "wine app test: passed"
