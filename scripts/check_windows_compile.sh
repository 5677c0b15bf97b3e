#!/usr/bin/env bash
# Compiles every wx-free source (core, net, discovery, telnet, vavorezi, engine, tools, cli) to objects
# with the MinGW-w64 cross compiler, so a POSIX-only call fails here and not on a Windows machine.
# Nothing is linked: Debian ships no Windows builds of OpenSSL, PCRE2 or spdlog, so their headers
# come from the host's packages through a small include folder of links (they are portable C/C++
# headers; only OpenSSL's configuration header is host-specific, and we call nothing it switches).
# Usage: scripts/check_windows_compile.sh [BUILD_DIR]   (default build/windows-check)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/windows-check}
cxx=x86_64-w64-mingw32-g++-posix
if ! command -v "$cxx" >/dev/null; then
  echo "windows compile check: $cxx not found (package g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi
mkdir -p "$out/include/core" "$out/obj"
inc="$out/include"
for h in nlohmann asio asio.hpp spdlog fmt openssl pcre2.h httplib.h; do
  ln -sfn "/usr/include/$h" "$inc/$h"
done
ln -sfn /usr/include/x86_64-linux-gnu/openssl/configuration.h "$inc/openssl-configuration.h"
version=$(sed -n 's/^project(Tavrin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
sed "s/@PROJECT_VERSION@/$version/" src/core/version.hpp.in >"$inc/core/version.hpp"

sources=()
for dir in src/core src/net src/discovery src/telnet src/vavorezi src/engine src/tools src/cli; do
  [[ -d $dir ]] || continue
  while IFS= read -r f; do sources+=("$f"); done < <(find "$dir" -name '*.cpp' ! -name 'platform_posix.cpp' | sort)
done

# The host's OpenSSL configuration header is found through the multiarch folder on Linux only;
# give the cross compiler the same file.
mkdir -p "$inc/x86_64-linux-gnu"
ln -sfn /usr/include/x86_64-linux-gnu/openssl "$inc/x86_64-linux-gnu/openssl"

flags=(-std=c++20 -Wall -Wextra -Werror -Wno-attributes -c
       -D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX
       -DASIO_STANDALONE -DASIO_NO_DEPRECATED -DPCRE2_CODE_UNIT_WIDTH=8 -DPCRE2_STATIC
       -DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL
       -Isrc -I"$inc" -idirafter "$inc/x86_64-linux-gnu")
export cxx out
# Objects newer than their source and every header are kept, so a second run is quick.
status=0
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
  'o="$out/obj/$(echo "{}" | tr / _).o"
   if [ -f "$o" ] && [ -z "$(find src -newer "$o" -print -quit)" ]; then exit 0; fi
   "$cxx" "$@" "{}" -o "$o" 2>"$o.log" || { cat "$o.log" >&2; echo "FAILED: {}" >&2; rm -f "$o"; exit 1; }' \
  _ "${flags[@]}" || status=1
if ((status)); then
  echo "windows compile check: FAILED (see the errors above)" >&2
  exit 1
fi
echo "windows compile check: ${#sources[@]} sources compiled with $cxx"
