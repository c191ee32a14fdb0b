# Shared by the scripts: install what is missing, find the source tree.
set -euo pipefail

HALVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# Packages that building and testing need on Debian 12.
HALVANE_BUILD_PACKAGES=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  nlohmann-json3-dev libssl-dev libpq-dev libzip-dev
  libwxgtk3.2-dev libgtk-3-dev
  srecord
  xvfb xauth
  librsvg2-bin dpkg-dev file desktop-file-utils man-db libglib2.0-bin
)

# What the tests need beyond that: a PostgreSQL 15 server, which the tests of the
# shared history database start as their own (they are skipped without it), and
# the independent makers of release packages (Python's zipfile, openssl).
HALVANE_TEST_PACKAGES=(postgresql-15 python3 openssl)

# ensure_packages NAME...: installs the packages that are not installed yet.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep 'install ok installed' >/dev/null; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}

# build_preset NAME: configures and builds one preset.
build_preset() {
  local preset="$1"
  cmake --preset "$preset" -S "$HALVANE_ROOT" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}
