#!/usr/bin/env bash
# Cross-builds Lumeris for 64-bit Windows on Debian 12 and packs the portable zip and the
# installer into build-win/.
#
# The first run builds the Windows toolchain (Qt 6.4.2 base and image-format plugins, SQLite
# with SQLiteCpp, libzip) from Debian's source packages into a cache folder named after their
# versions, outside the source tree; later runs find it there and only build the project.
#
#   scripts/windows/build.sh                  toolchain when missing, project, zip, installer
#   scripts/windows/build.sh --toolchain      only the toolchain
#   scripts/windows/build.sh --check-cache    exit 0 when the toolchain is in the cache
#   scripts/windows/build.sh --print-prefix   print the toolchain folder
#
# Environment: LUMERIS_WIN_CACHE (default ~/.cache/lumeris-win), LUMERIS_WIN_JOBS (parallel
# jobs of the toolchain build, default 8), LUMERIS_JOBS (of the project build, default 6).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/scripts/windows"
cache="${LUMERIS_WIN_CACHE:-$HOME/.cache/lumeris-win}"
toolchain_jobs="${LUMERIS_WIN_JOBS:-8}"
project_jobs="${LUMERIS_JOBS:-6}"
out="${LUMERIS_WIN_BUILD:-$root/build-win}"

# Versions of the cached toolchain. Changing any of them, or the recipe below (raise the
# revision), builds a new cache folder beside the old one.
QT_VERSION=6.4.2
LIBZIP_VERSION=1.7.3
SQLITECPP_VERSION=3.2.1
RECIPE_REVISION=1
triple=x86_64-w64-mingw32
gcc_version() { "$triple-g++-posix" -dumpversion 2>/dev/null | sed 's/-posix//'; }

TOOLS=(
  cmake ninja-build pkg-config dpkg-dev xz-utils perl zip
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-tools libz-mingw-w64-dev nsis wine wine64
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
)

log() { printf '== %s\n' "$*" >&2; }

install_tools() {
  local missing=() p
  for p in "${TOOLS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  log "installing ${missing[*]}"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

toolchain_name() {
  echo "qt-$QT_VERSION-libzip-$LIBZIP_VERSION-sqlitecpp-$SQLITECPP_VERSION-mingw-gcc$(gcc_version)-posix-r$RECIPE_REVISION"
}
prefix() { echo "$cache/$(toolchain_name)"; }
toolchain_ready() { [ -f "$(prefix)/.complete" ]; }

# apt-get source through a source list and an apt state of our own: the system's lists and
# its configured sources stay as they are.
fetch_sources() {
  local src="$cache/src" apt="$cache/src/apt"
  mkdir -p "$apt/state/lists/partial" "$apt/cache/archives/partial" "$apt/parts"
  echo "deb-src http://deb.debian.org/debian bookworm main" >"$apt/sources.list"
  local opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
    -o "Dir::State=$apt/state" -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=1)
  local need=0 d
  for d in qt6-base qt6-imageformats sqlitecpp libzip; do
    [ -n "$(srcdir "$d")" ] || need=1
  done
  [ $need -eq 0 ] && return 0
  log "fetching Debian sources into $src"
  apt-get "${opts[@]}" update -qq
  (cd "$src" && apt-get "${opts[@]}" source -qq qt6-base qt6-imageformats sqlitecpp libzip)
  for d in qt6-base qt6-imageformats sqlitecpp libzip; do
    [ -n "$(srcdir "$d")" ] || {
      echo "no $d source of the pinned version in $src (Debian moved on?)" >&2
      exit 1
    }
  done
}

# The unpacked source folder of a package at its pinned upstream version (Debian adds +dfsg).
srcdir() {
  local v
  case "$1" in
    qt6-*) v=$QT_VERSION ;;
    sqlitecpp) v=$SQLITECPP_VERSION ;;
    libzip) v=$LIBZIP_VERSION ;;
  esac
  local d
  for d in "$cache/src/$1-$v" "$cache/src/$1-$v"+*; do
    [ -d "$d" ] && { echo "$d"; return 0; }
  done
  return 0
}

cross_cmake() {
  # cross_cmake <source> <build> [cmake args...]
  local s="$1" b="$2"
  shift 2
  cmake -S "$s" -B "$b" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$here/mingw64.cmake" -DLUMERIS_WIN_PREFIX="$(prefix)" \
    -DCMAKE_INSTALL_PREFIX="$(prefix)" -DCMAKE_BUILD_TYPE=Release "$@"
}

build_qtbase() {
  local b="$cache/work/qtbase"
  [ -f "$(prefix)/lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake" ] && return 0
  log "building Qt $QT_VERSION base for Windows (about a quarter of an hour on 15 cores)"
  rm -rf "$b"
  # Tablet events need wintab.h, which Debian's source leaves out; with OpenGL off 6.4.2's
  # Windows platform plugin does not compile, so desktop OpenGL stays on. The bundled zlib,
  # libpng, libjpeg, FreeType, HarfBuzz and PCRE2 are used; SQL, D-Bus, OpenSSL are not needed.
  cross_cmake "$(srcdir qt6-base)" "$b" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_tabletevent=OFF -DINPUT_opengl=desktop -DFEATURE_opengl_desktop=ON \
    -DFEATURE_dbus=OFF -DFEATURE_openssl=OFF -DFEATURE_sql=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF \
    -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF -DFEATURE_libudev=OFF \
    -DFEATURE_fontconfig=OFF -DFEATURE_freetype=ON -DFEATURE_harfbuzz=ON
  cmake --build "$b" --parallel "$toolchain_jobs"
  cmake --install "$b"
}

build_imageformats() {
  local b="$cache/work/imageformats"
  [ -f "$(prefix)/plugins/imageformats/qwebp.dll" ] && return 0
  log "building the Qt image-format plugins (WebP, TIFF) for Windows"
  rm -rf "$b"
  # Only the photo formats the program reads; libwebp and libtiff are the bundled copies.
  cross_cmake "$(srcdir qt6-imageformats)" "$b" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DFEATURE_webp=ON -DFEATURE_tiff=ON -DFEATURE_system_webp=OFF -DFEATURE_system_tiff=OFF \
    -DFEATURE_jasper=OFF -DFEATURE_mng=OFF -DFEATURE_tga=OFF -DFEATURE_wbmp=OFF \
    -DFEATURE_icns=OFF
  cmake --build "$b" --parallel "$toolchain_jobs"
  cmake --install "$b"
}

build_sqlitecpp() {
  local b="$cache/work/sqlitecpp"
  [ -f "$(prefix)/lib/libSQLiteCpp.a" ] && return 0
  log "building SQLite and SQLiteCpp $SQLITECPP_VERSION for Windows"
  rm -rf "$b"
  # The source package carries the SQLite amalgamation; it becomes a static sqlite3 library.
  cross_cmake "$(srcdir sqlitecpp)" "$b" \
    -DSQLITECPP_INTERNAL_SQLITE=ON -DSQLITECPP_RUN_CPPLINT=OFF -DSQLITECPP_RUN_CPPCHECK=OFF \
    -DSQLITECPP_BUILD_EXAMPLES=OFF -DSQLITECPP_BUILD_TESTS=OFF -DBUILD_SHARED_LIBS=OFF \
    -DSQLITE_ENABLE_COLUMN_METADATA=ON
  cmake --build "$b" --parallel "$toolchain_jobs"
  cmake --install "$b"
  # A sqlite3.h and a pkg-config-free FindSQLite3 need the header and the library in place.
  install -m 644 "$(srcdir sqlitecpp)/sqlite3/sqlite3.h" "$(prefix)/include/"
  [ -f "$(prefix)/lib/libsqlite3.a" ] || install -m 644 "$b/sqlite3/libsqlite3.a" "$(prefix)/lib/"
}

build_libzip() {
  local b="$cache/work/libzip"
  [ -f "$(prefix)/lib/libzip.a" ] && return 0
  log "building libzip $LIBZIP_VERSION for Windows"
  rm -rf "$b"
  # Static, deflate only, Windows' own crypto (bcrypt) for the encryption it offers.
  cross_cmake "$(srcdir libzip)" "$b" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON
  cmake --build "$b" --parallel "$toolchain_jobs"
  cmake --install "$b"
}

build_toolchain() {
  if toolchain_ready; then
    log "toolchain in $(prefix)"
    return 0
  fi
  local started=$SECONDS
  fetch_sources
  mkdir -p "$(prefix)" "$cache/work"
  build_qtbase
  build_imageformats
  build_sqlitecpp
  build_libzip
  (cd "$cache/src" && ls ./*.dsc) >"$(prefix)/versions.txt"
  touch "$(prefix)/.complete"
  rm -rf "$cache/work"
  log "toolchain built in $(((SECONDS - started) / 60)) min: $(prefix)"
}

build_project() {
  log "cross-building Lumeris into $out"
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cross_cmake "$root" "$out/build" -DCMAKE_INSTALL_PREFIX="$out/stage" "${launcher[@]}" \
    -DLUMERIS_WERROR=ON -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake ${LUMERIS_CMAKE_ARGS:-} >/dev/null
  cmake --build "$out/build" --parallel "$project_jobs"
}

project_version() {
  sed -n 's/^project(Lumeris VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}

case "${1:-}" in
  --check-cache)
    toolchain_ready
    exit
    ;;
  --print-prefix)
    prefix
    exit
    ;;
  --toolchain)
    install_tools
    build_toolchain
    exit
    ;;
  "") ;;
  *)
    sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac

install_tools
build_toolchain
build_project
"$here/package.sh" "$out" "$(prefix)" "$(project_version)"
