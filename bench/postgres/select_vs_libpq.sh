#!/usr/bin/env bash
# Measures `firma select --data D` on a demo data set kept on the PostgreSQL server
# (`firma demo D --postgres CONNINFO`) against select_one, the libpq program that connects
# with the same connection string, runs SELECT 1 and exits: whole processes, interleaved (each
# round runs both, the first of them alternating), the median of each over ROUNDS rounds
# (default 200). It also gives the loopback's round trip (a TCP echo on 127.0.0.1) and a
# SELECT 1 round trip on an open connection.
# The server comes from FIRMA_TEST_POSTGRES (scripts/postgres-test-cluster.sh starts one); the
# demo lives in a schema of its own, dropped at the end.
# Usage: bench/postgres/select_vs_libpq.sh [build directory, default build]
# Debian: python3, postgresql-client (psql). Configure the build with
# -DCMAKE_BUILD_TYPE=Release -DFIRMA_BUILD_BENCH=ON.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(realpath "${1:-build}")"
rounds="${ROUNDS:-200}"
server="${FIRMA_TEST_POSTGRES:?give the server in FIRMA_TEST_POSTGRES}"
firma="$build/cli/firma"
floor="$build/bench/postgres/select_one"
schema="select_bench_$$"
work="$(mktemp -d)"
trap 'psql -qX "$server" -c "SET client_min_messages = warning; DROP SCHEMA IF EXISTS $schema CASCADE" >/dev/null; rm -rf "$work"' EXIT

psql -qX "$server" -c "CREATE SCHEMA $schema"
conninfo="$server options='-c search_path=$schema'"
"$firma" demo "$work/data" --postgres "$conninfo" >/dev/null
# The first selection makes the demo's repairs; the measured ones find them made, as a
# selection of a company in use does.
"$firma" select --data "$work/data" >/dev/null

python3 - "$rounds" "$firma" "$work/data" "$floor" "$conninfo" <<'PY'
import os, socket, statistics, subprocess, sys, threading, time

rounds, firma, data, floor, conninfo = int(sys.argv[1]), *sys.argv[2:]
commands = {
    "firma select": [firma, "select", "--data", data],
    "select_one": [floor, conninfo],
}
devnull = os.open(os.devnull, os.O_WRONLY)

def run(argv):
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
    _, status = os.waitpid(pid, 0)
    took = (time.perf_counter_ns() - start) / 1e6
    if status != 0:
        sys.exit(f"{' '.join(argv)} failed")
    return took

times = {name: [] for name in commands}
for argv in commands.values():
    run(argv)
for i in range(rounds):
    names = list(commands) if i % 2 == 0 else list(reversed(commands))
    for name in names:
        times[name].append(run(commands[name]))
median = {name: statistics.median(t) for name, t in times.items()}
for name, m in median.items():
    print(f"{name}: median {m:.2f} ms over {rounds} runs")
print(f"firma select takes {median['firma select'] / median['select_one']:.2f} times select_one")

# The loopback: a byte to an echo on 127.0.0.1 and back.
listener = socket.create_server(("127.0.0.1", 0))
def echo():
    conn, _ = listener.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    while data := conn.recv(1):
        conn.sendall(data)
threading.Thread(target=echo, daemon=True).start()
client = socket.create_connection(listener.getsockname())
client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
trips = []
for _ in range(2000):
    start = time.perf_counter_ns()
    client.sendall(b"x")
    client.recv(1)
    trips.append((time.perf_counter_ns() - start) / 1e6)
print(f"loopback round trip (TCP echo): median {statistics.median(trips):.3f} ms")
print(subprocess.run([floor, conninfo, "1000"], stderr=subprocess.PIPE, text=True,
                     check=True).stderr.strip())
PY
