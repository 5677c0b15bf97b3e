#!/usr/bin/env bash
# Installs the Debian packages Tavrin needs to build, run and test, skipping those already there.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config
      libwxgtk3.2-dev libcanberra-dev nlohmann-json3-dev libpcre2-dev libasio-dev libssl-dev
      libcpp-httplib-dev libspdlog-dev libgtest-dev libgmock-dev
      python3)
# The Windows build (scripts/build-windows.sh): the MinGW-w64 cross compiler and its tools, zlib
# for Windows, makensis for the installer, dpkg-source to unpack Debian's source packages, the
# GoogleTest sources; wine64 runs the Windows test tier (scripts/windows-tests.sh), xdotool
# drives its window, xwd and netpbm take its screenshots when asked for.
windows_pkgs=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev nsis dpkg-dev
              googletest ccache wine64 xdotool python3 x11-apps netpbm)
if [[ "${1:-}" == "--test" ]]; then
  # busybox-static: the plain busybox package has no telnetd applet, which the Telnet tests run.
  pkgs+=(xvfb xauth busybox-static iproute2 isc-dhcp-client netcat-openbsd openssl
         clang-format iputils-ping ccache procps "${windows_pkgs[@]}")
fi
if [[ "${1:-}" == "--windows" ]]; then
  pkgs+=("${windows_pkgs[@]}" xvfb xauth)
fi
if [[ "${1:-}" == "--demo" ]]; then
  # The demo's private network namespaces and veth links.
  pkgs+=(iproute2 util-linux)
fi
if [[ "${1:-}" == "--package" ]]; then
  # cpack -G DEB: dpkg-shlibdeps finds the library packages, file tells it which files are ELF.
  pkgs+=(dpkg-dev file fakeroot)
fi
if [[ "${1:-}" == "--fuzz" ]]; then
  # The libFuzzer build of the fuzz targets (fuzz/run.sh): clang and its sanitizer and fuzzer
  # runtimes.
  pkgs+=(clang-14 libclang-rt-14-dev)
fi
if [[ "${1:-}" == "--docs" ]]; then
  # The user manual (docs/make_manual.sh): Markdown to HTML to PDF with Debian's python3-markdown
  # and WeasyPrint, in the DejaVu fonts; the pictures under Xvfb on the demo's namespaces;
  # pdftoppm to look at the pages.
  pkgs+=(python3-markdown weasyprint fonts-dejavu-core xvfb xauth iproute2 util-linux libgtk-3-dev
         poppler-utils iputils-ping)
fi
if [[ "${1:-}" == "--bench" ]]; then
  # The HTTP server benchmark's load generator and its reference servers.
  pkgs+=(wrk nginx-light python3)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
