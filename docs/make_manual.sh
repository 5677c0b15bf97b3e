#!/usr/bin/env bash
# Rebuilds the user manual, resources/doc/Tavrin.pdf, from docs/manual/.
#
# First the pictures: Tavrin's real windows photographed under Xvfb on the demo network
# (scripts/demo.sh --no-gui runs tavrin-docshots on Tavrin's side of it), saved to
# docs/manual/images/ only when every picture was taken. Then the PDF: docs/build_manual.py
# (python3-markdown and WeasyPrint from Debian), which also records the digest of its sources
# that the tests compare with (UserManual.* in ctest). Commit the images and the PDF with the
# change that made them.
#
# The toolchain: scripts/install-deps.sh --docs (once).
#
# Usage: docs/make_manual.sh [--build DIR] [--no-shots]
#   --build DIR  the build tree with tavrin-docshots, tavrin-devsim and tavrin-cli (default
#                build/release; configured and built here when needed)
#   --no-shots   keep the pictures in docs/manual/images and rebuild only the PDF
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build/release"
shots=1
while (($#)); do
  case "$1" in
    --build) build="$(mkdir -p "$2" && cd "$2" && pwd)"; shift 2 ;;
    --no-shots) shots=0; shift ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "make_manual: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done

# The packaged interpreter: the packaged modules (markdown, weasyprint) live beside it, whatever
# python3 comes first on PATH.
python=/usr/bin/python3
if ! "$python" -c 'import markdown, weasyprint' 2>/dev/null; then
  echo "make_manual: the manual's toolchain is missing: scripts/install-deps.sh --docs" >&2
  exit 2
fi

if ((shots)); then
  for tool in xvfb-run ip unshare nsenter; do
    command -v "$tool" >/dev/null ||
      { echo "make_manual: '$tool' is needed: scripts/install-deps.sh --docs" >&2; exit 2; }
  done
  if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_TESTS=OFF \
      -DTAVRIN_BUILD_BENCH=OFF -DTAVRIN_BUILD_FUZZ=OFF
  fi
  cmake --build "$build" -j2 --target tavrin-docshots tavrin-devsim tavrin-cli
  shots_dir="$(mktemp -d "${TMPDIR:-/tmp}/tavrin-shots.XXXXXX")"
  trap 'rm -rf "$shots_dir"' EXIT
  # One screen the size of a technician's, no window manager: tavrin-docshots places each window.
  # The demo's storage is a temporary folder; the pictures show it where a user's would be
  # (an empty /home of a mount namespace of the pictures' own holds it as technician's).
  user_storage=/home/technician/AppData/Local
  "$here/scripts/demo.sh" --bin "$build" --no-gui -- \
    unshare --mount -- sh -c '
      set -e
      mount -t tmpfs -o mode=755 tavrin-docs /home
      mkdir -p "$1"
      mount --bind "$LOCALAPPDATA" "$1"
      export LOCALAPPDATA="$1" HOME=/home/technician
      shift
      exec "$@"' sh "$user_storage" \
    xvfb-run -a -s '-screen 0 1600x1200x24' "$build/tavrin-docshots" "$shots_dir"
  mkdir -p "$here/docs/manual/images"
  rm -f "$here/docs/manual/images/"*.png
  cp "$shots_dir"/*.png "$here/docs/manual/images/"
fi

"$python" "$here/docs/build_manual.py"
