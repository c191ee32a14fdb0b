#!/usr/bin/env bash
# The whole wizard by keyboard in halvane.exe under Wine, on a virtual display:
# Enter starts (connect and identify), Enter downloads, Enter confirms, and Enter
# exits once the download has ended. Waits on the simulator's log, never on time.
# wizard_by_keyboard.sh HALVANE.EXE SIMULATOR-LOG
set -euo pipefail
exe="$1"
log="$2"

fail() {
  echo "wizard: $*" >&2
  xdotool search --name '.' getwindowname %@ 2>/dev/null | sed 's/^/  window: /' >&2 || true
  exit 1
}

# wait_for SECONDS COMMAND...: until the command succeeds.
wait_for() {
  local limit=$(( $1 * 10 )) i
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# press KEY: one key to the window that has the keyboard.
press() {
  xdotool key --clearmodifiers "$1"
}

wine "$exe" &
pid=$!
wait_for 120 xdotool search --onlyvisible --name '^QZ305 - Halvane$' ||
  fail 'no window titled "QZ305 - Halvane"'
main="$(xdotool search --onlyvisible --name '^QZ305 - Halvane$' | head -n 1)"
echo 'wizard: the window "QZ305 - Halvane" is up'
xdotool windowfocus --sync "$main" || true

press Return
wait_for 90 grep -q '"command":"9"' "$log" || fail 'Start did not identify the instrument'
wait_for 30 grep -q '"stage":"identity"' "$log" || true
echo 'wizard: identified'

# Download asks first; Enter takes the default answer.
press Return
wait_for 60 xdotool search --onlyvisible --name '^Upgrade confirmation dialog$' || fail 'Download asked nothing'
press Return
wait_for 180 grep -q '"event":"image".*"result":"written"' "$log" || fail 'no image was written'
echo 'wizard: the image is written'

# The last step's button reads Exit and has the keyboard once the result is shown.
for _ in 1 2 3; do
  kill -0 "$pid" 2>/dev/null || break
  xdotool windowfocus --sync "$main" 2>/dev/null || true
  press Return
  wait_for 20 bash -c "! kill -0 $pid" && break
done
kill -0 "$pid" 2>/dev/null && fail 'Exit did not end the program'
wait "$pid" || fail 'the program ended with a failure'
echo 'wizard: Exit ended the program'
