#!/bin/bash
# Benchmark by hand: wrk against the HTTP voice-file server (the program's own configuration)
# and against nginx, both on loopback, serving the same voice-file tree in one run:
#   keep-alive, 64 KB and 1 MB WAV files, 1, 8 and 32 connections;
#   a new connection per request, 64 KB file, 1, 8 and 32 connections, and 200 connections with
#   the per-address cap raised (all of wrk's connections come from 127.0.0.1).
# nginx and wrk come from Debian's packages; they are installed here with apt-get when missing
# (no service is started: the package's own nginx is never run, ours listens on loopback only).
# Each row measures ours and nginx for SECONDS each, in one-second turns (ours, nginx, ours, ...):
# requests/s, and the server's CPU time per request from /proc. The machine is shared, and its
# speed changes from one second to the next (up to twice as many requests in one 5 s window as in
# the next): in turns, both servers see the same machine. The rows run ROUNDS times and the table
# at the end gives the median of each column.
# The client and the servers run on separate halves of the processors (taskset), both servers on
# the same half: left free to place them, the scheduler sometimes puts a server's thread on the
# client's own processor, and that row then runs up to four times faster whichever server it is
# (a one-connection row measures where the threads happened to land, not the server).
# HTTPBENCH_PIN=0 runs everything unpinned.
# HTTPBENCH_MODE=slots runs, instead of the table, clients that hold slots (bench/http/slots.py):
# 256 idle kept-alive connections, then 500 slow heads from 16 addresses, against ours with the
# program's configuration (a new client's wait for its 64 KB file meanwhile), and 1 MB over 128
# kept-alive connections, ours (per-address cap raised) and nginx in turns of SECONDS, ROUNDS times
# (wrk's latency percentiles and its slowest request).
# Usage: bench/http/run.sh [BUILD_DIR] [SECONDS] [ROUNDS]   (defaults build/bench, 5, 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-$top/build/bench}
seconds=${2:-5}
rounds=${3:-3}

if ! command -v nginx >/dev/null || ! command -v wrk >/dev/null; then
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [ ! -e "$policy" ]; then   # keep the package from starting its own nginx on port 80
    printf '#!/bin/sh\nexit 101\n' > "$policy" && chmod +x "$policy" && made_policy=1
  fi
  apt-get install -y --no-install-recommends nginx wrk >/dev/null
  [ "$made_policy" -eq 1 ] && rm -f "$policy"
fi

if [ ! -x "$build/bench/http/httpbench_server" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPBXREC_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target httpbench_server -j 4 >/dev/null

work=$(mktemp -d /tmp/httpbench.XXXXXX)
root=$work/voiceFile
mkdir -p "$root/20240105" "$work/logs" "$work/logs200" "$work/nginx"
# Voice files as the recorder leaves them: the 44-byte A-law header, whose sizes match the file,
# then the audio (random bytes).
voice_file() {
  python3 - "$1" "$2" <<'PY'
import os, struct, sys
total = int(sys.argv[2])
header = (b"RIFF" + struct.pack("<I", total - 8) + b"WAVEfmt "
          + struct.pack("<IHHIIHH", 16, 6, 1, 8000, 8000, 1, 8) + b"data" + struct.pack("<I", total - 44))
with open(sys.argv[1], "wb") as f:
    f.write(header + os.urandom(total - 44))
PY
}
voice_file "$root/20240105/64k.wav" $((64 * 1024))
voice_file "$root/20240105/1m.wav" $((1024 * 1024))
chmod -R a+rX "$work"   # nginx workers run as another user

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ours_port=$(free_port)
raised_port=$(free_port)
nginx_port=$(free_port)

cat > "$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  sendfile on;
  keepalive_requests 1000000;
  types { audio/wav wav; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $root;
  }
}
CONF

# Client on the first half of the processors, servers on the second (nothing pinned on fewer than
# four processors, or with HTTPBENCH_PIN=0).
cpus=$(nproc)
client_cpus=()
server_cpus=()
if [ "${HTTPBENCH_PIN:-1}" != 0 ] && [ "$cpus" -ge 4 ]; then
  client_cpus=(taskset -c "0-$((cpus / 2 - 1))")
  server_cpus=(taskset -c "$((cpus / 2))-$((cpus - 1))")
fi

mkfifo "$work/stdin" "$work/stdin200"
# The program's configuration, and the same with the per-address cap raised (0: none).
"${server_cpus[@]}" "$build/bench/http/httpbench_server" "$root" "$ours_port" "$work/logs" < "$work/stdin" > "$work/ours.out" 2>&1 3>&- 4>&- &
ours_pid=$!
exec 3> "$work/stdin"   # closing fd 3 stops our server
"${server_cpus[@]}" "$build/bench/http/httpbench_server" "$root" "$raised_port" "$work/logs200" 0 < "$work/stdin200" > "$work/raised.out" 2>&1 3>&- 4>&- &
raised_pid=$!
exec 4> "$work/stdin200"
"${server_cpus[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" 3>&- 4>&-
cleanup() {
  exec 3>&- 4>&- || true
  wait "$ours_pid" "$raised_pid" 2>/dev/null || true
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT
sleep 0.5

# The CPU time (user + system, in clock ticks) the processes have used so far, all threads.
cpu_ticks() {  # pid... -> ticks
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}
tick_us=$((1000000 / $(getconf CLK_TCK)))

# One turn: wrk for one second. It prints "N requests in D" (D like 1.00s); errors as "Non-2xx or
# 3xx responses" and "Socket errors".
turn() {  # port file connections connection-header server-pid... -> "requests seconds cpu-ticks"
  local out before after
  before=$(cpu_ticks "${@:5}")
  out=$("${client_cpus[@]}" wrk -t "$(( $3 < 4 ? $3 : 4 ))" -c "$3" -d 1s -H "Connection: $4" \
        "http://127.0.0.1:$1/20240105/$2" 2>&1)
  after=$(cpu_ticks "${@:5}")
  if grep -q 'Non-2xx\|Socket errors' <<<"$out"; then
    echo "warning: port $1 $2 $3 $4: $(grep 'Non-2xx\|Socket errors' <<<"$out" | tr '\n' ' ')" >&2
  fi
  awk -v ticks=$((after - before)) '/ requests in / {
      d = $4; sub(/,$/, "", d)
      if (d ~ /ms$/) { sub(/ms$/, "", d); d /= 1000 } else if (d ~ /m$/) { sub(/m$/, "", d); d *= 60 } else sub(/s$/, "", d)
      print $1, d, ticks }' <<<"$out"
}

# Over one server's turns: requests/s, and its CPU µs per request ("0 0" when wrk served nothing).
sums() {  # server turns-file -> "requests/s cpu-µs/request"
  awk -v who="$1" -v tick_us="$tick_us" '$1 == who { r += $2; d += $3; t += $4 }
      END { if (r > 0 && d > 0) printf "%.1f %.2f\n", r / d, t * tick_us / r; else print "0 0" }' "$2"
}

if [ "${HTTPBENCH_MODE:-}" = slots ]; then
  echo "256 idle kept-alive connections from 8 addresses; 20 new clients, one after another:"
  "${client_cpus[@]}" python3 "$here/slots.py" idle "$ours_port" /20240105/64k.wav
  echo "500 slow heads from 16 addresses for 20 s; a new client every half second:"
  "${client_cpus[@]}" python3 "$here/slots.py" slow "$ours_port" /20240105/64k.wav 20 &
  slow_pid=$!
  most=0
  while kill -0 "$slow_pid" 2>/dev/null; do  # the server's threads meanwhile
    threads=$(awk '/^Threads:/ {print $2}' "/proc/$ours_pid/status")
    [ "$threads" -gt "$most" ] && most=$threads
    sleep 0.5
  done
  wait "$slow_pid"
  echo "server threads at most: $most"
  echo "1 MB over 128 kept-alive connections, $rounds rounds of ${seconds} s each server:"
  for ((round = 1; round <= rounds; round++)); do
    for who in ours nginx; do
      port=$raised_port
      [ "$who" = nginx ] && port=$nginx_port
      "${client_cpus[@]}" wrk -t 4 -c 128 -d "${seconds}s" --latency -H "Connection: keep-alive" \
        "http://127.0.0.1:$port/20240105/1m.wav" 2>&1 |
        awk -v who="$who" -v round="$round" '
          $1 == "Latency" && NF >= 4 && !max { max = $4 }
          $1 == "99%" { p99 = $2 } $1 == "90%" { p90 = $2 } $1 == "50%" { p50 = $2 }
          / requests in / { n = $1 } /Requests\/sec/ { rps = $2 }
          END { printf "round %d %-5s p50 %s p90 %s p99 %s max %s, %s req/s\n", round, who, p50, p90, p99, max, rps }'
    done
  done
  exit 0
fi

rows=$work/rows
row() {  # mode file conns header our-port our-pid
  local turns=$work/turns ours ng i
  : > "$turns"
  for ((i = 0; i < seconds; i++)); do
    echo "ours $(turn "$5" "$2" "$3" "$4" "$6")" >> "$turns"
    echo "nginx $(turn "$nginx_port" "$2" "$3" "$4" $nginx_workers)" >> "$turns"
  done
  ours=($(sums ours "$turns"))
  ng=($(sums nginx "$turns"))
  echo "$1 $2 $3 ${ours[0]} ${ng[0]} ${ours[1]} ${ng[1]}" >> "$rows"
  printf '%-10s %-8s %5s | %12.0f | %12.0f | %6.2f | %6.1f | %6.1f   (round %d)\n' "$1" "$2" "$3" \
    "${ours[0]}" "${ng[0]}" "$(echo "${ours[0]} / ${ng[0]}" | bc -l)" "${ours[1]}" "${ng[1]}" \
    "$round" >&2
}
nginx_workers=$(pgrep -P "$(cat "$work/nginx/nginx.pid")" | tr '\n' ' ')
for ((round = 1; round <= rounds; round++)); do
  for file in 64k.wav 1m.wav; do
    for conns in 1 8 32; do row keep-alive "$file" "$conns" keep-alive "$ours_port" "$ours_pid"; done
  done
  for conns in 1 8 32; do row new-conn 64k.wav "$conns" close "$ours_port" "$ours_pid"; done
  row new-conn 64k.wav 200 close "$raised_port" "$raised_pid"
done

# The median of each column over the rounds (the ratio's median of the rounds' ratios).
echo "median of $rounds round(s), ${seconds} one-second turns each; client/servers on processors:" \
  "${client_cpus[2]:-any}/${server_cpus[2]:-any}"
printf '%-10s %-8s %5s | %12s | %12s | %6s | %6s | %6s\n' mode file conns "ours req/s" \
  "nginx req/s" ratio "ours µs" "nginx µs"
echo "(µs: the server's CPU time, user and system, per request)"
python3 - "$rows" <<'PY'
import sys, statistics
rows = {}
for line in open(sys.argv[1]):
    mode, file, conns, ours, ng, ours_cpu, ng_cpu = line.split()
    rows.setdefault((mode, file, conns), []).append(
        (float(ours), float(ng), float(ours_cpu), float(ng_cpu)))
for (mode, file, conns), values in rows.items():
    ours = statistics.median(v[0] for v in values)
    ng = statistics.median(v[1] for v in values)
    ratio = statistics.median(v[0] / v[1] for v in values)
    ours_cpu = statistics.median(v[2] for v in values)
    ng_cpu = statistics.median(v[3] for v in values)
    print(f"{mode:<10} {file:<8} {conns:>5} | {ours:12.0f} | {ng:12.0f} | {ratio:6.2f} | "
          f"{ours_cpu:6.1f} | {ng_cpu:6.1f}")
PY
