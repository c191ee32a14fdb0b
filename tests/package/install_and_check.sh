#!/usr/bin/env bash
# Installs a build folder into a temporary prefix with `cmake --install` and checks
# the result:
#   install_and_check.sh BUILD_DIR VERSION GUI READ_VERSION_BLOCK PROGRAM...
# Ends with 77 (skipped) when a build left the programs out, as the
# ThreadSanitizer run does.
set -euo pipefail
here=$(dirname "$0")
build=$1 version=$2 gui=$3 reader=$4
shift 4
for file in "$reader" "$@"; do
  if [ ! -x "$file" ]; then
    echo "skipped: $file is not built"
    exit 77
  fi
done
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
# Others may enter it: the checks run the programs as an unprivileged user.
chmod 755 "$root"
cmake --install "$build" --prefix "$root/usr" >/dev/null
"$here/check_installed.sh" "$root/usr" "$version" "$gui" "$reader"
