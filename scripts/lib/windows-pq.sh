#!/usr/bin/env bash
# libpq for Windows, cross-built once with mingw-w64 from Debian's own
# postgresql-15 source package and kept beside the wxWidgets build, keyed by its
# version.  Only the client library is built, as static archives; there is no
# TLS (Debian has no OpenSSL for mingw-w64), so the Windows programs reach a
# database server without sslmode=require.  Sourced by scripts/windows, or run
# on its own to start the build early.  Sets HALVANE_PQ_PREFIX.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/windows-wx.sh"

# pq_version: the Debian version of the source package apt would fetch.
pq_version() {
  apt-cache showsrc postgresql-15 2>/dev/null | awk '/^Version:/ {print $2; exit}'
}

# pq_build: configures and builds libpq with what it needs from src/common and
# src/port, unless the cached install is complete.  The install holds the
# client headers and three static archives: libpq.a (made from libpq's own
# objects: the one the build names so is the DLL's import library),
# libpgcommon_shlib.a and libpgport_shlib.a.
pq_build() {
  wx_enable_source
  local version
  version="$(pq_version)"
  [ -n "$version" ] || { echo "windows-pq: apt does not know postgresql-15" >&2; return 1; }
  HALVANE_PQ_PREFIX="$HALVANE_CACHE/libpq-${version}-mingw"
  export HALVANE_PQ_PREFIX
  [ -f "$HALVANE_PQ_PREFIX/.complete" ] && return 0

  mkdir -p "$HALVANE_CACHE"
  # Two builds at once on one machine would share the folders: one waits.
  exec 8>"$HALVANE_CACHE/libpq-${version}-mingw.lock"
  flock 8
  if [ -f "$HALVANE_PQ_PREFIX/.complete" ]; then
    exec 8>&-
    return 0
  fi

  local src build jobs
  src="$(debian_source postgresql-15)"
  build="$HALVANE_CACHE/build-libpq-${version}-mingw"
  jobs="${HALVANE_WX_JOBS:-$(nproc)}"
  rm -rf "$build" "$HALVANE_PQ_PREFIX"
  mkdir -p "$build" "$HALVANE_PQ_PREFIX/include" "$HALVANE_PQ_PREFIX/lib"
  echo "Building libpq $version for Windows in $build"
  (
    # A subshell after || ignores set -e: each step says whether it worked.
    cd "$build" &&
      nice -n 10 "$src/configure" -q \
      --host="$HALVANE_MINGW_HOST" --build="$(gcc -dumpmachine)" \
      CC="$HALVANE_MINGW_HOST-gcc-posix" \
      --without-readline --without-icu --without-zlib --without-openssl \
      --without-gssapi --without-ldap &&
      nice -n 10 make -j"$jobs" -C src/include >/dev/null &&
      nice -n 10 make -j"$jobs" -C src/common >/dev/null &&
      nice -n 10 make -j"$jobs" -C src/port >/dev/null &&
      nice -n 10 make -j"$jobs" -C src/interfaces/libpq >/dev/null &&
      # libpq's objects without its DLL's version resource: the programs carry their own.
      find src/interfaces/libpq -maxdepth 1 -name '*.o' ! -name 'win32ver.o' -print0 |
      xargs -0 "$HALVANE_MINGW_HOST-ar" crs "$HALVANE_PQ_PREFIX/lib/libpq.a" &&
      # libpq's own stand-ins for pthreads would clash with the thread library
      # every program links: inside libpq.a they are given names of their own.
      "$HALVANE_MINGW_HOST-nm" src/interfaces/libpq/pthread-win32.o |
      awk '$2 == "T" { print $3, "halvane_pq_" $3 }' >pthread-names &&
      "$HALVANE_MINGW_HOST-objcopy" --redefine-syms=pthread-names "$HALVANE_PQ_PREFIX/lib/libpq.a" &&
      cp src/common/libpgcommon_shlib.a src/port/libpgport_shlib.a "$HALVANE_PQ_PREFIX/lib/" &&
      cp "$src/src/interfaces/libpq/libpq-fe.h" "$src/src/interfaces/libpq/libpq-events.h" \
        "$src/src/include/postgres_ext.h" src/include/pg_config_ext.h \
        "$HALVANE_PQ_PREFIX/include/"
  ) >"$build.log" 2>&1 || {
    echo "windows-pq: build failed, see $build.log" >&2
    tail -n 30 "$build.log" >&2
    return 1
  }
  touch "$HALVANE_PQ_PREFIX/.complete"
  rm -rf "$build"
  exec 8>&-
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  pq_build
  echo "$HALVANE_PQ_PREFIX"
fi
