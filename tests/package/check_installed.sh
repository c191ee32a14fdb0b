#!/usr/bin/env bash
# Checks an installed Halvane from outside, as a user meets it:
#   check_installed.sh PREFIX VERSION GUI READ_VERSION_BLOCK
# PREFIX holds bin/ and share/ (a `cmake --install` prefix, or usr/ of an unpacked
# package); GUI is ON when the window program belongs to it. Run as root, the
# programs are also run as nobody, so the prefix must lie in folders that others
# may enter; run as another user, bin/ is made read-only for a while.
set -uo pipefail

prefix=$(cd "$1" && pwd)
version=$2
gui=$3
reader=$4
bin=$prefix/bin
share=$prefix/share

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

programs=(halvane-cli qz305-sim)
if [ "$gui" = ON ]; then programs=(halvane "${programs[@]}"); fi

# --version and --help on every program, without a display: none opens a window.
for p in "${programs[@]}"; do
  if ! out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/$p" --version); then
    fail "$p --version ended with status $?"
  elif [ "$out" != "$version" ]; then
    fail "$p --version printed '$out', expected '$version'"
  fi
  if ! out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/$p" --help); then
    fail "$p --help ended with status $?"
  elif ! grep -q "^Usage: $p" <<<"$out"; then
    fail "$p --help printed no usage line: $(head -3 <<<"$out")"
  fi
done

# A manual page for each program that man reads without complaint.
for p in "${programs[@]}"; do
  page=$share/man/man1/$p.1.gz
  if [ ! -s "$page" ]; then
    fail "no manual page $page"
  elif command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about $page: $warnings"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep "$version" >/dev/null ||
      fail "$page does not name version $version"
  fi
done

# The completion offers each command's options as its --help lists them.
completion=$share/bash-completion/completions/halvane-cli
if [ ! -s "$completion" ]; then
  fail "no bash completion $completion"
else
  complete_line() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _halvane_cli
             printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$completion" "$@"
  }
  help_options() {
    "$bin/halvane-cli" "$@" --help | grep -oE '^ +(-h,)?--[a-z-]+' | sed 's/.*--/--/' | sort
  }
  commands=$("$bin/halvane-cli" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF {print $1}' | sort)
  [ "$(complete_line halvane-cli '')" = "$commands" ] ||
    fail "completion offers commands '$(complete_line halvane-cli '' | xargs)', --help lists '$(xargs <<<"$commands")'"
  for c in $commands; do
    offered=$(complete_line halvane-cli "$c" --)
    listed=$(help_options "$c")
    [ "$offered" = "$listed" ] ||
      fail "completion of '$c' offers '$(xargs <<<"$offered")', --help lists '$(xargs <<<"$listed")'"
  done
fi

if [ "$gui" = ON ]; then
  # The desktop entry starts the installed window with the installed icon.
  entry=$share/applications/halvane.desktop
  if [ ! -s "$entry" ]; then
    fail "no desktop entry $entry"
  else
    if command -v desktop-file-validate >/dev/null; then
      problems=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $problems"
    fi
    exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    [ -x "$bin/$exec_program" ] || fail "the desktop entry starts '$exec_program', not in $bin"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -s "$share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon.svg"
    for size in 16 32 48 64 128 256; do
      png=$share/icons/hicolor/${size}x${size}/apps/$icon.png
      if [ ! -s "$png" ]; then
        fail "no ${size}x${size} icon $png"
      elif command -v file >/dev/null && ! file "$png" | grep "PNG image data, $size x $size" >/dev/null; then
        fail "$png is not a ${size}x${size} PNG: $(file -b "$png")"
      fi
    done
  fi

  # The About box reads the version block of the file named halvane in its own
  # folder: the installed, stripped program still carries it.
  out=$("$reader" "$bin/halvane") || fail "no version block in $bin/halvane"
  [ "$out" = "Halvane Version $version" ] ||
    fail "the About box of $bin/halvane would read '$out'"
fi

# Settings of an installed program whose folder the user may not write: they go to
# ~/.config/halvane/halvane.ini, and nothing is written beside the program.
home=$(mktemp -d)
restore_bin_mode=""
cleanup() {
  [ -z "$restore_bin_mode" ] || chmod "$restore_bin_mode" "$bin"
  rm -rf "$home"
}
trap cleanup EXIT
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  # Root writes anywhere: run as nobody, to whom the folder is read-only.
  chmod 755 "$home"
  chown nobody:nogroup "$home"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  if ! "${as_user[@]}" test -x "$bin/halvane-cli"; then
    fail "nobody cannot reach $bin: the prefix must lie in folders that others may enter"
    exit 1
  fi
else
  restore_bin_mode=$(stat -c %a "$bin")
  chmod a-w "$bin"
fi
run_as_user() {
  "${as_user[@]}" env -u XDG_CONFIG_HOME HOME="$home" "$@"
}
settings=$home/.config/halvane/halvane.ini

if ! out=$(run_as_user "$bin/halvane-cli" settings); then
  fail "halvane-cli settings ended with status $? for a user who cannot write $bin"
elif [ "$(head -1 <<<"$out")" != "; $settings" ]; then
  fail "halvane-cli settings used '$(head -1 <<<"$out")', expected '; $settings'"
fi
[ -s "$settings" ] || fail "halvane-cli did not create $settings"

if [ "$gui" = ON ]; then
  if [ -z "${DISPLAY:-}" ]; then
    echo "note: no display, the window's start from its desktop entry is not checked"
  else
    rm -rf "$home/.config"
    display_env=(DISPLAY="$DISPLAY")
    if [ -n "${XAUTHORITY:-}" ]; then
      cp "$XAUTHORITY" "$home/.Xauthority"
      [ "$(id -u)" -ne 0 ] || chown nobody:nogroup "$home/.Xauthority"
      display_env+=(XAUTHORITY="$home/.Xauthority")
    fi
    # Started as the desktop starts it: through its entry, with the installed
    # programs first on the path.
    run_as_user "${display_env[@]}" PATH="$bin:$PATH" gio launch "$entry" >"$home/window.log" 2>&1 ||
      fail "gio launch $entry: $(cat "$home/window.log")"
    # gio does not wait for the program: find it by its file (within 30 s, for a
    # loaded machine).
    window=""
    for _ in $(seq 300); do
      if [ -z "$window" ]; then
        for process in /proc/[0-9]*; do
          if [ "$(readlink "$process/exe" 2>/dev/null)" = "$bin/halvane" ]; then
            window=${process#/proc/}
            break
          fi
        done
      fi
      [ -n "$window" ] && [ -s "$settings" ] && break
      sleep 0.1
    done
    sleep 0.5
    if [ -z "$window" ]; then
      fail "the desktop entry did not start $bin/halvane: $(cat "$home/window.log")"
    elif ! kill "$window" 2>/dev/null; then
      fail "the window ended by itself: $(cat "$home/window.log")"
    fi
    [ -s "$settings" ] || fail "the window did not create $settings"
  fi
fi
[ ! -e "$bin/halvane.ini" ] || fail "a settings file was written beside the programs: $bin/halvane.ini"

# A user who may not open the serial device is told what to do about it. The
# simulator's terminal stands for the device: root's is closed to nobody, and a
# user's own is closed to that user by taking its permissions away.
ports=$home/ports
mkdir "$ports"
chmod 755 "$ports"
"$bin/qz305-sim" --port-dir "$ports" --com 3 >"$home/sim.out" 2>&1 &
sim=$!
for _ in $(seq 200); do
  [ -s "$home/sim.out" ] && break
  sleep 0.1
done
device=$(awk 'NR == 1 {print $2}' "$home/sim.out")
if [ -z "$device" ]; then
  fail "qz305-sim did not start: $(cat "$home/sim.out")"
else
  [ "$(id -u)" -eq 0 ] || chmod 000 "$(readlink -f "$device")"
  out=$(HALVANE_PORT_DIR=$ports run_as_user "$bin/halvane-cli" identify --port COM3 2>&1)
  status=$?
  [ "$status" -eq 4 ] || fail "halvane-cli identify on a closed device ended with $status: $out"
  if ! grep -q "Permission denied" <<<"$out" || ! grep -q "dialout" <<<"$out"; then
    fail "halvane-cli identify on a closed device does not point to dialout: $out"
  fi
fi
kill "$sim" 2>/dev/null
wait "$sim" 2>/dev/null

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed for $prefix" >&2
  exit 1
fi
echo "all checks passed for $prefix"
