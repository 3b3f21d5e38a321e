#!/usr/bin/env bash
# A private PostgreSQL cluster for the tests: its own directory, a free port on 127.0.0.1 only,
# no system service. Run as root, the server runs as the `postgres` user, since initdb refuses
# root.
#
#   scripts/postgres-test-cluster.sh start [DIR]   starts it; prints the export line and writes
#                                                  it to DIR/env (source that file)
#   scripts/postgres-test-cluster.sh stop [DIR]    stops it and removes DIR
#
# DIR defaults to $FIRMA_PG_CLUSTER_DIR, else /tmp/firma-pg-cluster. The test database is
# firma_test, reached as role firma without a password (trust on 127.0.0.1 only); the role
# firma_secret can log in only with a password, for the tests of a refused password.
set -euo pipefail

mode="${1:-}"
dir="${2:-${FIRMA_PG_CLUSTER_DIR:-/tmp/firma-pg-cluster}}"

bindir=""
for candidate in /usr/lib/postgresql/*/bin; do
  if [ -x "$candidate/initdb" ]; then bindir="$candidate"; fi
done
if [ -z "$bindir" ]; then
  echo "postgres-test-cluster: no PostgreSQL server found (Debian package: postgresql)" >&2
  exit 1
fi

# Runs a server program as the cluster's owner.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

free_port() {
  python3 - <<'PY'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

start() {
  if [ -f "$dir/env" ] && as_owner "$bindir/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
    cat "$dir/env"
    return
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
  chmod 700 "$dir"

  as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth-local=trust --auth-host=reject \
    -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
  # Only the test roles may connect over TCP; the password role must give its password.
  cat >"$dir/data/pg_hba.conf" <<HBA
local all all trust
host all firma_secret 127.0.0.1/32 scram-sha-256
host all firma 127.0.0.1/32 trust
HBA
  local port
  port="$(free_port)"
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir \
-c max_connections=200 -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
    start >/dev/null ||
    { cat "$dir/server.log" >&2; exit 1; }

  local secret
  secret="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
  as_owner "$bindir/psql" -q -h "$dir" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 <<SQL
CREATE ROLE firma LOGIN SUPERUSER;
CREATE ROLE firma_secret LOGIN PASSWORD '$secret';
CREATE DATABASE firma_test OWNER firma;
SQL
  local line="export FIRMA_TEST_POSTGRES='host=127.0.0.1 port=$port dbname=firma_test user=firma'"
  echo "$line" >"$dir/env"
  echo "$line"
}

stop() {
  if [ -d "$dir/data" ]; then
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

case "$mode" in
  start) start ;;
  stop) stop ;;
  *)
    echo "usage: $0 start|stop [DIR]" >&2
    exit 2
    ;;
esac
