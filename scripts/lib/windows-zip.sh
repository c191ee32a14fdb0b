#!/usr/bin/env bash
# libzip for Windows, cross-built once with mingw-w64 from Debian's own libzip
# source package against mingw-w64's zlib (libz-mingw-w64-dev), and kept beside
# the wxWidgets and libpq builds, keyed by its version.  Only the library is
# built, as a static archive, with deflate alone (no bzip2, lzma, zstd or
# encryption: release packages use none of them).  Sourced by scripts/windows,
# or run on its own to start the build early.  Sets HALVANE_ZIP_PREFIX.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/windows-wx.sh"

HALVANE_ZIP_TOOLCHAIN="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/cmake/toolchain-mingw64.cmake"

# zip_version: the Debian version of the source package apt would fetch.
zip_version() {
  apt-cache showsrc libzip 2>/dev/null | awk '/^Version:/ {print $2; exit}'
}

# zip_build: configures, builds and installs the static library unless the
# cached install is complete.  The install holds zip.h, zipconf.h and libzip.a.
zip_build() {
  wx_enable_source
  local version
  version="$(zip_version)"
  [ -n "$version" ] || { echo "windows-zip: apt does not know libzip" >&2; return 1; }
  HALVANE_ZIP_PREFIX="$HALVANE_CACHE/libzip-${version}-mingw"
  export HALVANE_ZIP_PREFIX
  [ -f "$HALVANE_ZIP_PREFIX/.complete" ] && return 0
  [ -f /usr/$HALVANE_MINGW_HOST/include/zlib.h ] ||
    { echo "windows-zip: install libz-mingw-w64-dev first" >&2; return 1; }

  mkdir -p "$HALVANE_CACHE"
  # Two builds at once on one machine would share the folders: one waits.
  exec 8>"$HALVANE_CACHE/libzip-${version}-mingw.lock"
  flock 8
  if [ -f "$HALVANE_ZIP_PREFIX/.complete" ]; then
    exec 8>&-
    return 0
  fi

  local src build jobs
  src="$(debian_source libzip)"
  build="$HALVANE_CACHE/build-libzip-${version}-mingw"
  jobs="${HALVANE_WX_JOBS:-$(nproc)}"
  rm -rf "$build" "$HALVANE_ZIP_PREFIX"
  mkdir -p "$build"
  echo "Building libzip $version for Windows in $build"
  (
    # A subshell after || ignores set -e: each step says whether it worked.
    nice -n 10 cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$HALVANE_ZIP_TOOLCHAIN" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$HALVANE_ZIP_PREFIX" \
      -DBUILD_SHARED_LIBS=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
      -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
      -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
      -DBUILD_DOC=OFF &&
      nice -n 10 cmake --build "$build" -j"$jobs" &&
      cmake --install "$build"
  ) >"$build.log" 2>&1 || {
    echo "windows-zip: build failed, see $build.log" >&2
    tail -n 30 "$build.log" >&2
    return 1
  }
  touch "$HALVANE_ZIP_PREFIX/.complete"
  rm -rf "$build"
  exec 8>&-
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  zip_build
  echo "$HALVANE_ZIP_PREFIX"
fi
