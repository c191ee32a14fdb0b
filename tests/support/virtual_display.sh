# Virtual displays for the window tests (sourced by own_display and scripts/test).

# virtual_display_cookie FILE: a new authority file whose cookie serves any
# display number (the servers choose their numbers), readable by its owner only.
virtual_display_cookie() {
  (umask 077 && : >"$1")
  echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $(mcookie)" |
    xauth -q -f "$1" nmerge -
}

# virtual_display FOLDER AUTH: starts an Xvfb server that admits only AUTH's
# cookie, on a free display number; sets VIRTUAL_DISPLAY_NUMBER and
# VIRTUAL_DISPLAY_SERVER (its process). FOLDER keeps its log.
virtual_display() {
  local folder="$1" auth="$2" fifo log
  fifo="$(mktemp -u "$folder/display.XXXXXX")"
  log="$fifo.log"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -auth "$auth" -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" 2>"$log" &
  VIRTUAL_DISPLAY_SERVER=$!
  if ! read -r VIRTUAL_DISPLAY_NUMBER <"$fifo"; then
    echo "The virtual display did not start:" >&2
    cat "$log" >&2
    return 1
  fi
  rm -f "$fifo"
}
