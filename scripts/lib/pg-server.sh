# A PostgreSQL 15 server of a script's own, from Debian's postgresql-15: a new
# cluster in a folder of the caller's, owned by an unprivileged user, listening on
# 127.0.0.1 at a free port and on a private socket folder, with one database
# `halvane` that anyone on this machine may use (trust).  Sourced by scripts.

PG_BIN=/usr/lib/postgresql/15/bin

# pg_start DIR: starts the server in DIR; sets PG_PORT and PG_SOCKET.
pg_start() {
  local dir="$1"
  local owner=()
  mkdir -p "$dir"
  # The server refuses to run as root: the cluster belongs to `nobody` then.
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$dir"
    owner=(runuser -u nobody --)
  fi
  PG_PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  PG_SOCKET="$dir/socket"
  "${owner[@]}" mkdir -m 700 "$PG_SOCKET"
  "${owner[@]}" "$PG_BIN/initdb" -D "$dir/data" --auth=trust -U halvane >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2
    return 1
  }
  "${owner[@]}" "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w \
    -o "-p $PG_PORT -k $PG_SOCKET -c listen_addresses=127.0.0.1" start >/dev/null || {
    cat "$dir/server.log" >&2
    return 1
  }
  "$PG_BIN/psql" -h "$PG_SOCKET" -p "$PG_PORT" -U halvane -d postgres -qAt \
    -c "CREATE DATABASE halvane" >/dev/null
  PG_STOP=("${owner[@]}" "$PG_BIN/pg_ctl" -D "$dir/data" -m fast -w stop)
}

# pg_query SQL: one query on the database `halvane`; prints the rows.
pg_query() {
  "$PG_BIN/psql" -h "$PG_SOCKET" -p "$PG_PORT" -U halvane -d halvane -qAt -c "$1"
}

# pg_stop: stops the server pg_start started, if any.
pg_stop() {
  [ -n "${PG_STOP+set}" ] || return 0
  "${PG_STOP[@]}" >/dev/null 2>&1 || true
  unset PG_STOP
}
