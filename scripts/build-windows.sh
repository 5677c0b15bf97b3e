#!/usr/bin/env bash
# Builds Tavrin for 64-bit Windows on a Debian 12 machine from Debian's packages alone: the
# MinGW-w64 cross compiler, and wxWidgets, OpenSSL and PCRE2 cross-built from Debian's own source
# packages. Output in build/windows: tavrin.exe, tavrin-cli.exe, the resources beside them as in
# the Linux install, and the installer Tavrin-<version>-win64-setup.exe made with makensis.
#
# The dependencies are built once into a cache outside the clone, keyed by their source versions
# and this script's build flags, so later runs on the same machine reuse them.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
root=$PWD

usage() {
  cat <<'EOF'
Usage: scripts/build-windows.sh [options]
  --deps-only        build (or find in the cache) the Windows dependencies and stop
  --tests            also build the Windows unit tests (build/windows/tests)
  --no-installer     skip the NSIS installer
  --jobs N           parallel jobs (default: the number of cores)
  --build DIR        build folder (default build/windows)
  --cache DIR        dependency cache (default $XDG_CACHE_HOME/tavrin/windows-deps,
                     or ~/.cache/tavrin/windows-deps)
  --print-key        print the dependency cache folder this run would use and stop
  -h, --help         this text
EOF
}

deps_only=0 tests=0 installer=1 print_key=0
jobs=$(nproc)
build=build/windows
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tavrin/windows-deps
while (($#)); do
  case $1 in
    --deps-only) deps_only=1 ;;
    --tests) tests=1 ;;
    --no-installer) installer=0 ;;
    --jobs) jobs=$2; shift ;;
    --build) build=$2; shift ;;
    --cache) cache=$2; shift ;;
    --print-key) print_key=1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "build-windows: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
mkdir -p "$build"
build=$(cd "$build" && pwd)

host=x86_64-w64-mingw32
for tool in $host-gcc-posix $host-g++-posix $host-windres makensis dpkg-source; do
  command -v "$tool" >/dev/null || {
    echo "build-windows: $tool not found; run scripts/install-deps.sh --windows" >&2
    exit 1
  }
done

log() { printf '[build-windows %s] %s\n' "$(date +%H:%M:%S)" "$*"; }

# ---- Debian's source packages through a private apt configuration ----
# The machine's own apt sources are read, never changed: the same archives and suites are written
# as deb-src entries into an apt folder of our own, with its own lists and cache.
apt_dir=$build/apt
apt_opts=()
setup_apt() {
  mkdir -p "$apt_dir"/{lists/partial,cache/archives/partial,etc/preferences.d,etc/sources.list.d}
  local list=$apt_dir/etc/sources.list
  {
    # One-line sources.list entries.
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" { $1 = "deb-src"; print }' || true
    # deb822 .sources files: one stanza each, Types/URIs/Suites/Components/Signed-By.
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -f $f ]] || continue
      awk '
        function flush() {
          if (types ~ /(^| )deb( |$)/ && uris != "" && suites != "") {
            n = split(uris, u, " "); m = split(suites, s, " ")
            for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
              printf "deb-src%s %s %s %s\n", (signed != "" ? " [signed-by=" signed "]" : ""), u[i], s[j], comps
          }
          types = uris = suites = comps = signed = ""
        }
        /^[ \t]*$/ { flush(); next }
        /^#/ { next }
        { key = $1; sub(/:$/, "", key); $1 = ""; sub(/^ /, "") }
        key == "Types" { types = $0 } key == "URIs" { uris = $0 } key == "Suites" { suites = $0 }
        key == "Components" { comps = $0 } key == "Signed-By" { signed = $0 }
        END { flush() }' "$f"
    done
  } | grep -E '/debian(-security)?/? ' | sort -u >"$list.new"
  if [[ ! -s $list.new ]]; then
    echo "build-windows: no Debian archive found in the machine's apt sources" >&2
    exit 1
  fi
  mv "$list.new" "$list"
  apt_opts=(-o "Dir::Etc::SourceList=$list" -o "Dir::Etc::SourceParts=$apt_dir/etc/sources.list.d"
            -o "Dir::Etc::PreferencesParts=$apt_dir/etc/preferences.d"
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
            -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root")
  # The lists are refreshed at most once a day.
  if [[ -z $(find "$apt_dir/lists" -name '*Sources*' -mmin -1440 -print -quit) ]]; then
    log "apt-get update (private source lists)"
    apt-get "${apt_opts[@]}" -qq update
  fi
}

# The newest version of a source package whose files the archive serves (a mirror may list a
# security update before it has the files). Downloads go into the cache, so they are made once.
source_version() {
  local pkg=$1 ver
  mkdir -p "$cache/sources"
  for ver in $(apt-cache "${apt_opts[@]}" showsrc "$pkg" | sed -n 's/^Version: //p' | sort -Vr | uniq); do
    if [[ -f $cache/sources/${pkg}_${ver#*:}.dsc ]] ||
      (cd "$cache/sources" && apt-get "${apt_opts[@]}" -qq source --download-only "$pkg=$ver" >/dev/null 2>&1); then
      echo "$ver"
      return 0
    fi
    echo "build-windows: $pkg $ver is listed but not served; trying an older version" >&2
  done
  return 1
}

# ---- build flags (part of the cache key) ----
wx_flags=(--host=$host --build=x86_64-linux-gnu --with-msw --disable-shared --enable-unicode
  --disable-debug_info --with-zlib=sys --without-libpng --without-libjpeg --without-libtiff
  --without-liblzma --without-expat --without-libcurl --without-regex --without-opengl
  --disable-xrc --disable-html --disable-htmlhelp --disable-richtext --disable-aui
  --disable-propgrid --disable-ribbon --disable-webview --disable-mediactrl --disable-svg
  --disable-sockets --disable-ipc --disable-url --disable-protocol --disable-fs_inet
  --disable-tests --disable-sys-libs --without-subdirs --enable-pch
  # What Tavrin does not use, so not built: a third fewer objects.
  --disable-grid --disable-calendar --disable-datepick --disable-timepick --disable-wizarddlg
  --disable-printarch --disable-postscript --disable-ps-in-msw --disable-treebook
  --disable-toolbook --disable-listbook --disable-choicebook --disable-animatectrl
  --disable-bannerwindow --disable-commandlinkbutton --disable-richtooltip
  --disable-rearrangectrl --disable-addremovectrl --disable-actindicator --disable-treelist
  --disable-bmpcombobox --disable-fontpicker --disable-colourpicker --disable-tipdlg
  --disable-splash --disable-mdi --disable-mdidoc --disable-docview --disable-help
  --disable-mshtmlhelp --disable-joystick --disable-metafile --disable-dialupman
  --disable-fswatcher --disable-infobar --disable-taskbaricon --disable-notifmsg
  --disable-finddlg --disable-gif --disable-pcx --disable-iff --disable-pnm --disable-tga
  --disable-webrequest --disable-secretstore --disable-debugreport --disable-creddlg
  --disable-prefseditor --disable-filehistory --disable-tarstream --disable-editablebox
  --disable-sash --disable-spellcheck --disable-richmsgdlg --disable-hotkey --disable-filectrl
  --disable-graphics-d2d --disable-taskbarbutton --disable-accessibility --disable-dragimage
  --disable-arttango)
# The text editor's only lexer is the plain one; the other hundred Scintilla lexers are left out
# of the build (see build_wx).
wx_lexers=LexNull
ossl_flags=(mingw64 no-shared no-tests no-module no-legacy no-dso
  --cross-compile-prefix=$host- --libdir=lib)
pcre_flags=(-DBUILD_SHARED_LIBS=OFF -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF
  -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF
  -DPCRE2_SUPPORT_JIT=ON -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBZ=OFF
  -DPCRE2_SUPPORT_LIBEDIT=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF)
common_cflags="-O2"

setup_apt
wx_ver=$(source_version wxwidgets3.2) || { echo "build-windows: no wxwidgets3.2 source" >&2; exit 1; }
ossl_ver=$(source_version openssl) || { echo "build-windows: no openssl source" >&2; exit 1; }
pcre_ver=$(source_version pcre2) || { echo "build-windows: no pcre2 source" >&2; exit 1; }
zlib_ver=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev 2>/dev/null || echo none)
gcc_ver=$($host-gcc-posix -dumpfullversion)
for v in wx_ver ossl_ver pcre_ver; do
  [[ -n ${!v} ]] || { echo "build-windows: no source version found for ${v%_ver}" >&2; exit 1; }
done
# Each library has its own folder in the cache, named by its source version and build flags
# (and the compiler), so a change to one rebuilds that one only.
key_of() { printf '%s' "$*" | sha256sum | cut -c1-16; }
ossl_prefix=$cache/openssl-$(key_of "$ossl_ver ${ossl_flags[*]} $gcc_ver $common_cflags")
pcre_prefix=$cache/pcre2-$(key_of "$pcre_ver ${pcre_flags[*]} $gcc_ver $common_cflags")
wx_prefix=$cache/wx-$(key_of "$wx_ver ${wx_flags[*]} lexers=$wx_lexers zlib=$zlib_ver $gcc_ver $common_cflags")
deps_prefixes="$ossl_prefix;$pcre_prefix;$wx_prefix"
if ((print_key)); then
  printf '%s\n' "$ossl_prefix" "$pcre_prefix" "$wx_prefix"
  exit 0
fi

src_dir=$build/deps-src
fetch_source() {  # package version -> prints the unpacked folder
  local pkg=$1 ver=$2
  if [[ ! -f $src_dir/$pkg/.done-$ver ]]; then
    rm -rf "${src_dir:?}/$pkg"
    mkdir -p "$src_dir/$pkg"
    # apt checked the files against the archive's signed index; dpkg-source's own signature check
    # needs the uploader's key, which the machine does not have, hence its warning is dropped.
    dpkg-source -x "$cache/sources/${pkg}_${ver#*:}.dsc" "$src_dir/$pkg/src" 2>&1 >/dev/null |
      grep -v -e '^gpgv:' -e 'cannot verify inline signature' >&2 || true
    touch "$src_dir/$pkg/.done-$ver"
  fi
  echo "$src_dir/$pkg/src"
}

timing() {  # name seconds
  printf '%s %s s, %s\n' "$1" "$2" "$(date -u +%FT%TZ)" >>"$cache/timings.txt"
  log "$1 built in $(($2 / 60)) min $(($2 % 60)) s"
}

build_openssl() {
  local src t0=$SECONDS
  src=$(fetch_source openssl "$ossl_ver")
  log "OpenSSL $ossl_ver: configure and build"
  rm -rf "$build/deps-build/openssl" && mkdir -p "$build/deps-build/openssl"
  (cd "$build/deps-build/openssl" &&
    CFLAGS=$common_cflags "$src/Configure" "${ossl_flags[@]}" --prefix="$ossl_prefix" --openssldir="$ossl_prefix/ssl" &&
    make -j"$jobs" build_libs && make install_dev) >"$build/deps-build/openssl.log" 2>&1 ||
    { tail -30 "$build/deps-build/openssl.log" >&2; exit 1; }
  timing openssl $((SECONDS - t0))
}

build_pcre2() {
  local src t0=$SECONDS
  src=$(fetch_source pcre2 "$pcre_ver")
  log "PCRE2 $pcre_ver: configure and build"
  rm -rf "$build/deps-build/pcre2"
  (cmake -S "$src" -B "$build/deps-build/pcre2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_C_FLAGS="$common_cflags" \
    -DCMAKE_INSTALL_PREFIX="$pcre_prefix" "${pcre_flags[@]}" &&
    cmake --build "$build/deps-build/pcre2" -j "$jobs" && cmake --install "$build/deps-build/pcre2") \
    >"$build/deps-build/pcre2.log" 2>&1 || { tail -30 "$build/deps-build/pcre2.log" >&2; exit 1; }
  timing pcre2 $((SECONDS - t0))
}

build_wx() {
  local src t0=$SECONDS dir=$build/deps-build/wx
  src=$(fetch_source wxwidgets3.2 "$wx_ver")
  # The longest build here: one stopped part-way (a session or CI run that ended) goes on where
  # it stopped when its configuration is the same.
  if [[ "$(cat "$dir/.configured-for" 2>/dev/null)" != "$wx_prefix" ]]; then
    log "wxWidgets $wx_ver: configure"
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" &&
      CC=$host-gcc-posix CXX=$host-g++-posix CFLAGS=$common_cflags CXXFLAGS=$common_cflags \
        "$src/configure" "${wx_flags[@]}" --prefix="$wx_prefix") >"$build/deps-build/wx.log" 2>&1 ||
      { tail -40 "$build/deps-build/wx.log" >&2; exit 1; }
    # Only the plain lexer: the others out of the catalogue that registers them all, and out of
    # the library's object list.
    local f name
    for f in "$src"/src/stc/scintilla/lexers/Lex*.cxx; do
      name=$(basename "$f" .cxx)
      [[ $name == "$wx_lexers" ]] || sed -i "/^\twxscintilla_$name\.o \\\\$/d" "$dir/Makefile"
    done
    sed -i "/^\tLINK_LEXER(lm[A-Za-z0-9_]*);/{/(lm${wx_lexers#Lex});/!d}" \
      "$src/src/stc/scintilla/src/Catalogue.cxx"
    echo "$wx_prefix" >"$dir/.configured-for"
  else
    log "wxWidgets $wx_ver: going on with the build begun in $dir"
  fi
  log "wxWidgets $wx_ver: build"
  (cd "$dir" && make -j"$jobs" && make install) >>"$build/deps-build/wx.log" 2>&1 ||
    { tail -40 "$build/deps-build/wx.log" >&2; exit 1; }
  timing wxwidgets $((SECONDS - t0))
}

mkdir -p "$build/deps-build"
for dep in openssl pcre2 wx; do
  case $dep in
    openssl) p=$ossl_prefix ;;
    pcre2) p=$pcre_prefix ;;
    wx) p=$wx_prefix ;;
  esac
  if [[ -f $p/.complete ]]; then
    log "$dep from the cache: $p"
    continue
  fi
  rm -rf "$p"
  mkdir -p "$p"
  case $dep in
    openssl) build_openssl ;;
    pcre2) build_pcre2 ;;
    wx) build_wx ;;
  esac
  touch "$p/.complete"
done
((deps_only)) && exit 0

# ---- Tavrin ----
# cpp-httplib's single header from its Debian source package, of the version the Linux build uses.
httplib_ver=$(source_version cpp-httplib) || { echo "build-windows: no cpp-httplib source" >&2; exit 1; }
httplib_src=$(fetch_source cpp-httplib "$httplib_ver")
cmake_dir=$build/cmake
# Through ccache, so a fresh clone on the same machine (CI) compiles little. Most sources use a
# precompiled header (wxWidgets, the JSON library, GoogleTest), which ccache caches only when
# told that the header's defines and time macros may be taken as they are (as test.sh does).
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
  -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# (Earlier trees were configured without precompiled headers; the setting stays in their cache.)
launcher+=(-DCMAKE_DISABLE_PRECOMPILE_HEADERS=OFF)
log "configuring Tavrin ($cmake_dir)"
# Release code at -O2; warnings are shown but do not stop the build, as in run.sh's release build
# (GCC's optimiser raises false string-overflow warnings; the Linux test builds keep -Werror).
cmake -S "$root" -B "$cmake_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DTAVRIN_WERROR=OFF -DTAVRIN_BUILD_FUZZ=OFF -DTAVRIN_BUILD_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DTAVRIN_WINDOWS_DEPS="$deps_prefixes" -DTAVRIN_HTTPLIB_HEADER="$httplib_src/httplib.h" \
  -DTAVRIN_BUILD_TESTS=$( ((tests)) && echo ON || echo OFF) \
  -DCMAKE_INSTALL_PREFIX="$build" "${launcher[@]}" >"$build/cmake-configure.log" 2>&1 ||
  { cat "$build/cmake-configure.log" >&2; exit 1; }
targets=(tavrin tavrin-cli)
((tests)) && targets+=(windows_tests)
t0=$SECONDS
log "building ${targets[*]}"
cmake --build "$cmake_dir" -j "$jobs" --target "${targets[@]}" -- -k 0
log "Tavrin built in $((SECONDS - t0)) s"
# The same layout as the Linux install: bin\ and share\tavrin\ beside it.
cmake --install "$cmake_dir" --strip >/dev/null
log "installed into $build/bin and $build/share/tavrin"

if ((installer)); then
  version=$(sed -n 's/^project(Tavrin VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  setup=$build/Tavrin-$version-win64-setup.exe
  log "making $(basename "$setup")"
  makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$build" -DOUTFILE="$setup" \
    -DICON="$root/resources/icon/app.ico" "$root/packaging/windows/installer.nsi"
  log "installer: $setup"
fi
