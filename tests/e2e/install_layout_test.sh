#!/usr/bin/env bash
# An installed copy - bin/ and share/tavrin/ under a prefix, far from the build tree and run
# from another folder - finds its resources: at its first start the program copies the
# shipped example command files from share/tavrin into a fresh storage folder.
# Usage: install_layout_test.sh BINARY_DIR
set -euo pipefail
# The program needs a display; the whole test runs under one when there is none.
[[ -n "${DISPLAY:-}" ]] || exec xvfb-run -a -s '-screen 0 1280x1024x24' "$0" "$@"
build=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-install-test-$$.XXXXXX")
app=""
cleanup() {
  if [[ -n "$app" ]]; then
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

DESTDIR="$tmp/root" cmake --install "$build" --prefix /usr >"$tmp/install.log" ||
  fail "cmake --install: $(cat "$tmp/install.log")"
prefix=$tmp/root/usr
for f in bin/tavrin bin/tavrin-cli share/applications/tavrin.desktop \
  share/icons/hicolor/256x256/apps/tavrin.png share/tavrin/icon/app.ico share/tavrin/doc/Tavrin.pdf; do
  [[ -e "$prefix/$f" ]] || fail "$f is not installed"
done
shipped=$(cd "$build/default_configs" && ls *.json)
[[ -n "$shipped" ]] || fail "no example command files in $build/default_configs"
[[ "$(cd "$prefix/share/tavrin/default_configs" && ls *.json)" == "$shipped" ]] ||
  fail "share/tavrin/default_configs differs from the build's"
grep -qx 'Exec=tavrin' "$prefix/share/applications/tavrin.desktop" || fail "desktop entry"

"$prefix/bin/tavrin-cli" --help >"$tmp/help" || fail "installed tavrin-cli --help failed"
grep -q '^Usage:' "$tmp/help" || fail "installed tavrin-cli --help: $(cat "$tmp/help")"

# The program, from the root folder, with its storage in the temporary folder.
mkdir -p "$tmp/home"
(cd / && LOCALAPPDATA="$tmp/home" exec "$prefix/bin/tavrin" >"$tmp/app.log" 2>&1) &
app=$!
examples=$tmp/home/Tavrin/example_commands
for _ in $(seq 600); do
  [[ "$(cd "$examples" 2>/dev/null && ls *.json 2>/dev/null)" == "$shipped" ]] && break
  kill -0 "$app" 2>/dev/null || fail "the installed program ended: $(cat "$tmp/app.log")"
  sleep 0.1
done
for f in $shipped; do
  cmp -s "$examples/$f" "$prefix/share/tavrin/default_configs/$f" ||
    fail "example_commands/$f was not copied from share/tavrin: $(cat "$tmp/app.log")"
done
echo "PASS"
