# Wine for the Windows tests: a prefix of its own (never ~/.wine) in which the
# machine's own serial ports are switched off and one COM port leads to the
# simulated instrument's pseudo-terminal.  Sourced by scripts/windows.

# wine_prefix DIR: uses (and on first use creates) the prefix DIR.
wine_prefix() {
  export WINEPREFIX="$1" WINEARCH=win64 WINEDEBUG=-all
  # No Mono or Gecko downloads: nothing here needs them.
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  mkdir -p "$WINEPREFIX"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
}

# wine_map_com N DEVICE: COMn is DEVICE and no other port is defined; Wine lists
# COMn among the system's serial ports (SERIALCOMM) once its server restarts.
wine_map_com() {
  local reg="$WINEPREFIX/halvane-ports.reg"
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[-HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
    printf '"COM%s"="%s"\r\n' "$1" "$2"
  } >"$reg"
  wine regedit /S "$reg" >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w
  # One server for the rest of the run, whose report at its end goes nowhere.
  wineserver -p >/dev/null 2>&1
  # The first program after a restart starts Wine's own services, which stay and
  # keep its output open: a test runner reading that output would never see its
  # end. Start them here, with nothing to inherit.
  wine cmd /c exit </dev/null >/dev/null 2>&1
  # A link left from an earlier run or an earlier device must not linger.
  find "$WINEPREFIX/dosdevices" -maxdepth 1 -name 'com*' ! -name "com$1" -delete
}

# wine_stop: ends the prefix's server and its programs.
wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
}
