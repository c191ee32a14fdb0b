#!/usr/bin/env bash
# wxWidgets for Windows (the MSW port), cross-built once from Debian's own source
# package and kept outside the clone, keyed by its version, for every later build
# on this machine.  Sourced by scripts/windows, or run on its own to start the
# build early.  Sets HALVANE_WX_PREFIX.
set -euo pipefail

HALVANE_CACHE="${HALVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/halvane}"
HALVANE_MINGW_HOST=x86_64-w64-mingw32

# wx_source_enabled: true when apt knows where to fetch Debian's source packages.
wx_source_enabled() {
  grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/
}

# wx_enable_source: adds a deb-src entry for bookworm when there is none.
wx_enable_source() {
  wx_source_enabled && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' \
    'Suites: bookworm bookworm-updates' 'Components: main' \
    'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
    "${sudo[@]}" tee /etc/apt/sources.list.d/halvane-deb-src.sources >/dev/null
  "${sudo[@]}" apt-get update -qq
}

# debian_source PACKAGE: unpacks Debian's source of PACKAGE under the cache
# (once); prints its folder.
debian_source() {
  local package="$1"
  local src="$HALVANE_CACHE/src"
  mkdir -p "$src"
  local dir
  dir="$(find "$src" -maxdepth 1 -type d -name "$package-*" | sort | tail -n 1)"
  if [ -z "$dir" ]; then
    wx_enable_source
    (cd "$src" && apt-get source -qq "$package" >&2)
    dir="$(find "$src" -maxdepth 1 -type d -name "$package-*" | sort | tail -n 1)"
  fi
  [ -n "$dir" ] || { echo "scripts/lib: no $package source" >&2; return 1; }
  echo "$dir"
}

# wx_version: the Debian version of the source package apt would fetch.
wx_version() {
  apt-cache showsrc wxwidgets3.2 2>/dev/null | awk '/^Version:/ {print $2; exit}'
}

# wx_build: configures, builds and installs the static MSW libraries unless the
# cached install is complete.  Only the parts the window uses are built; Debian's
# source leaves out the bundled image and compression libraries, so those stay
# off, and so does the SVG file writer, which needs libpng.  Icons are drawn from
# SVG by the bundled nanosvg.
wx_build() {
  wx_enable_source
  local version
  version="$(wx_version)"
  [ -n "$version" ] || { echo "windows-wx: apt does not know wxwidgets3.2" >&2; return 1; }
  HALVANE_WX_PREFIX="$HALVANE_CACHE/wx-${version}-msw"
  export HALVANE_WX_PREFIX
  [ -f "$HALVANE_WX_PREFIX/.complete" ] && return 0

  mkdir -p "$HALVANE_CACHE"
  # Two builds at once on one machine would share the folders: one waits.
  exec 9>"$HALVANE_CACHE/wx-${version}-msw.lock"
  flock 9
  if [ -f "$HALVANE_WX_PREFIX/.complete" ]; then
    exec 9>&-
    return 0
  fi

  local src build jobs
  src="$(debian_source wxwidgets3.2)"
  build="$HALVANE_CACHE/build-wx-${version}-msw"
  jobs="${HALVANE_WX_JOBS:-$(nproc)}"
  rm -rf "$build" "$HALVANE_WX_PREFIX"
  mkdir -p "$build"
  echo "Building wxWidgets $version for Windows in $build (this takes a while)"
  (
    # A subshell after || ignores set -e: each step says whether it worked.
    cd "$build" &&
      nice -n 10 "$src/configure" -q \
      --host="$HALVANE_MINGW_HOST" --build="$(gcc -dumpmachine)" \
      CC="$HALVANE_MINGW_HOST-gcc-posix" CXX="$HALVANE_MINGW_HOST-g++-posix" \
      --prefix="$HALVANE_WX_PREFIX" \
      --with-msw --disable-shared --enable-unicode \
      --without-libpng --without-libjpeg --without-libtiff --without-zlib \
      --without-expat --without-liblzma --without-regex --without-opengl \
      --disable-svg --with-nanosvg \
      --disable-xrc --disable-html --disable-webview \
      --disable-mediactrl --disable-richtext --disable-stc --disable-aui \
      --disable-propgrid --disable-ribbon --disable-debugreport \
      --disable-sockets --disable-webrequest --disable-ipc \
      --disable-tests &&
      nice -n 10 make -j"$jobs" >/dev/null &&
      make install >/dev/null
  ) >"$build.log" 2>&1 || {
    echo "windows-wx: build failed, see $build.log" >&2
    tail -n 30 "$build.log" >&2
    return 1
  }
  touch "$HALVANE_WX_PREFIX/.complete"
  rm -rf "$build"
  exec 9>&-
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  wx_build
  echo "$HALVANE_WX_PREFIX"
fi
