#!/usr/bin/env bash
# Installs a build folder into a temporary prefix with `cmake --install` and checks
# the result: install_and_check.sh BUILD_DIR VERSION GUI READ_VERSION_BLOCK
set -euo pipefail
here=$(dirname "$0")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
# Others may enter it: the checks run the programs as an unprivileged user.
chmod 755 "$root"
cmake --install "$1" --prefix "$root/usr" >/dev/null
"$here/check_installed.sh" "$root/usr" "$2" "$3" "$4"
