#!/usr/bin/env bash
# Screenshots of tavrin.exe under Wine on the demo's simulated network, for a person to look at:
# the main window with the discovered devices, the command editor (File > "New Configuraton")
# and the explorer of a discovered device (VAvorezi > "Launch VAvorezi Explore"). Not a test: it
# drives the menus with the keyboard as a user would and saves what the screen shows.
# Usage (as root, under a display of 1600x1200, e.g. xvfb-run -a -s '-screen 0 1600x1200x24'):
#   WINEPREFIX=build/windows/wine scripts/demo.sh --bin build/asan --no-gui -- \
#     tests/windows/wine_shots.sh /usr/lib/wine/wine64 build/windows SHOTS_DIR
set -euo pipefail
. "$(dirname "$0")/wine_window.sh"
wine=$1
win=$(cd "$2" && pwd)
shots=$3
mkdir -p "$shots"
here=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(Tavrin VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
storage=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local
rm -rf "$storage/Tavrin"
state=$storage/Tavrin/Tavrin.json
app=""
cleanup() {
  [[ -n $app ]] && { kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; }
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT
# The program's Wine server must start inside this network namespace (see wine_app_test.sh).
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
"$(dirname "$wine")/wineserver" -w 2>/dev/null || true
tavrin_desktop "$wine"
"$wine" "$win/bin/tavrin.exe" >"$DEMO_WORK/wine-shots.log" 2>&1 &
app=$!

shot() {
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shots/$1.png"
  echo "saved $shots/$1.png"
}
window() {  # TITLE-REGEX: the newest window with that title, waiting up to a minute
  local w=""
  for _ in $(seq 300); do
    w=$(xdotool search --name "$1" 2>/dev/null | tail -1 || true)
    [[ -n $w ]] && { echo "$w"; return 0; }
    sleep 0.2
  done
  echo "no window matching $1" >&2
  return 1
}
units() {
  python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["main_list"]))' "$state" \
    2>/dev/null || echo 0
}

main=$(window "^Tavrin v$version\$")
for _ in $(seq 300); do (($(units) >= 10)) && break; sleep 0.2; done
sleep 2
shot wine-main-window

# The menu bar by keyboard: Alt opens it on "File", Down opens the menu, Return takes its first
# entry, "New Configuraton".
xdotool windowfocus --sync "$main" 2>/dev/null || true
xdotool key --window "$main" alt
sleep 0.5
xdotool key Down Return
editor=$(window "^Configuration Editor") || true
sleep 3
shot wine-editor
# The editor closed again with Alt+F4, which Wine turns into the window's close command.
if [[ -n ${editor:-} ]]; then
  xdotool windowfocus --sync "$editor" 2>/dev/null || true
  xdotool key alt+F4
fi
sleep 1

# The explorer of the first row (a discovered device under the list's order): a click on the
# row, then the fifth menu "VAvorezi", its first entry.
xdotool mousemove --window "$main" 300 93 click 1
sleep 0.5
xdotool key --window "$main" alt
sleep 0.5
xdotool key Right Right Right Right Down Return
window "^VAvorezi [0-9.]+ :: " >/dev/null || true
sleep 8
shot wine-explorer

status=0
close_tavrin "$app" "$main" || status=$?
app=""
echo "tavrin.exe ended with status $status"
