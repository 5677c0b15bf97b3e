#!/usr/bin/env bash
# The Windows installer under Wine: a silent install into a chosen folder (one without a space:
# wine quotes an argument that has one, and NSIS takes /D= only unquoted, as the last argument),
# the files, Start-menu shortcut and "Apps" entry it leaves; the installed tavrin.exe started
# from there restores the shipped examples into a fresh %LOCALAPPDATA%\Tavrin and closes with
# status 0; then the silent uninstall removes all of it.
# Usage: installer_test.sh WINE BUILD_WINDOWS   (WINEPREFIX set; a display for the window)
set -euo pipefail
. "$(dirname "$0")/wine_window.sh"
wine=$1
win=$2
[[ -n ${WINEPREFIX:-} ]] || { echo "FAIL: WINEPREFIX is not set"; exit 1; }
fail() {
  echo "FAIL: $*"
  exit 1
}
version=$(sed -n 's/^project(Tavrin VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
setup=$win/Tavrin-$version-win64-setup.exe
[[ -f $setup ]] || fail "no installer $setup"
folder='C:\TavrinTest'
unix=$WINEPREFIX/drive_c/TavrinTest
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-installer-test-$$.XXXXXX")
app=""
cleanup() {
  [[ -n $app ]] && { kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; }
  rm -rf "$tmp"
}
trap cleanup EXIT
rm -rf "$unix"
uninst_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavrin'
reg_value() { "$wine" reg query "$uninst_key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^  /, ""); print }'; }
start_menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Tavrin

"$wine" "$setup" /S "/D=$folder" || fail "the installer exited with $?"
for f in bin/tavrin.exe bin/tavrin-cli.exe Uninstall.exe share/tavrin/icon/app.ico \
  share/tavrin/doc/Tavrin.pdf share/tavrin/sounds/chime.wav; do
  [[ -f "$unix/$f" ]] || fail "$f is not installed"
done
[[ "$(cd "$unix/share/tavrin/default_configs" && ls)" == "$(cd "$win/share/tavrin/default_configs" && ls)" ]] ||
  fail "share\\tavrin\\default_configs differs from the build's"
[[ -f "$start_menu/Tavrin.lnk" ]] || fail "no Start-menu shortcut in $start_menu"
[[ "$(reg_value DisplayVersion)" == "$version" ]] || fail "Apps entry version: '$(reg_value DisplayVersion)'"
[[ "$(reg_value DisplayIcon)" == "$folder\\bin\\tavrin.exe,0" ]] || fail "Apps entry icon: '$(reg_value DisplayIcon)'"
[[ "$(reg_value DisplayName)" == "Tavrin" ]] || fail "Apps entry name: '$(reg_value DisplayName)'"

# The installed program, started from another folder with a fresh storage folder, finds its
# resources: it restores the shipped examples into %LOCALAPPDATA%\Tavrin. (Wine sets
# LOCALAPPDATA to the prefix's profile folder, whatever the environment says.)
storage=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Tavrin
rm -rf "$storage"
tavrin_desktop "$wine"
(cd "$tmp" && exec "$wine" "$unix/bin/tavrin.exe" >"$tmp/app.log" 2>&1) &
app=$!
examples=$storage/example_commands
for _ in $(seq 600); do
  [[ "$(ls "$examples" 2>/dev/null)" == "$(cd "$win/share/tavrin/default_configs" && ls)" ]] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.2
done
[[ "$(ls "$examples" 2>/dev/null)" == "$(cd "$win/share/tavrin/default_configs" && ls)" ]] ||
  fail "the installed program did not restore the examples: $(ls "$examples" 2>&1); $(cat "$tmp/app.log")"
# Closing its window ends it with status 0.
wid=""
for _ in $(seq 300); do
  wid=$(xdotool search --name "^Tavrin v$version\$" 2>/dev/null | head -1 || true)
  [[ -n $wid ]] && break
  sleep 0.2
done
[[ -n $wid ]] || fail "the installed program shows no window titled \"Tavrin v$version\""
status=0
close_tavrin "$app" "$wid" || status=$?
app=""
[[ $status == 0 ]] || fail "the installed program ended with status $status: $(cat "$tmp/app.log")"

# The uninstaller copies itself away and returns at once: wait for the final state.
"$wine" "$unix/Uninstall.exe" /S || fail "the uninstaller exited with $?"
for _ in $(seq 300); do
  [[ ! -e $unix ]] && break
  sleep 0.2
done
[[ ! -e $unix ]] || fail "left behind after uninstalling: $(cd "$unix" && find . | head)"
[[ ! -e $start_menu ]] || fail "the Start-menu folder is still there"
[[ -z "$(reg_value DisplayName)" ]] || fail "the Apps entry is still there"
echo "installer test: passed"
