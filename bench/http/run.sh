#!/bin/bash
# Benchmark by hand: wrk against the HTTP voice-file server and against nginx, both on loopback,
# serving the same voice-file tree, keep-alive, 64 KB and 1 MB WAV files, 1 and 50 connections.
# Usage: bench/http/run.sh [BUILD_DIR] [SECONDS]     (BUILD_DIR defaults to build/bench, optimised)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-$top/build/bench}
seconds=${2:-10}

if [ ! -x "$build/bench/http/httpbench_server" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPBXREC_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target httpbench_server -j 4 >/dev/null

work=$(mktemp -d /tmp/httpbench.XXXXXX)
root=$work/voiceFile
mkdir -p "$root/20240105" "$work/logs" "$work/nginx"
head -c $((64 * 1024)) /dev/urandom > "$root/20240105/64k.wav"
head -c $((1024 * 1024)) /dev/urandom > "$root/20240105/1m.wav"
chmod -R a+rX "$work"   # nginx workers run as another user

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ours_port=$(free_port)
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

mkfifo "$work/stdin"
"$build/bench/http/httpbench_server" "$root" "$ours_port" "$work/logs" < "$work/stdin" > "$work/ours.out" 2>&1 3>&- &
ours_pid=$!
exec 3> "$work/stdin"   # closing fd 3 stops our server
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" 3>&-
cleanup() {
  exec 3>&- || true
  wait "$ours_pid" 2>/dev/null || true
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT
sleep 0.5

# wrk prints "Requests/sec: N" and "Transfer/sec: N.NNMB"
measure() {  # port file connections -> "requests/s MB/s"
  local out
  out=$(wrk -t "$(( $3 < 4 ? $3 : 4 ))" -c "$3" -d "${seconds}s" -H 'Connection: keep-alive' \
        "http://127.0.0.1:$1/20240105/$2" 2>&1)
  if grep -q 'Non-2xx' <<<"$out"; then echo "warning: errors from port $1: $(grep Non-2xx <<<"$out")" >&2; fi
  local rps mbs
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  mbs=$(awk '/Transfer\/sec/ {v=$2; if (v ~ /GB/) {sub("GB","",v); v*=1024} else if (v ~ /KB/) {sub("KB","",v); v/=1024} else sub("MB","",v); print v}' <<<"$out")
  echo "$rps $mbs"
}

printf '%-8s %5s | %12s %10s | %12s %10s | %7s %7s\n' file conns "ours req/s" "ours MB/s" "nginx req/s" "nginx MB/s" "req x" "MB x"
for file in 64k.wav 1m.wav; do
  for conns in 1 50; do
    read -r ours_rps ours_mbs < <(measure "$ours_port" "$file" "$conns")
    read -r ng_rps ng_mbs < <(measure "$nginx_port" "$file" "$conns")
    printf '%-8s %5s | %12.0f %10.1f | %12.0f %10.1f | %7.2f %7.2f\n' "$file" "$conns" \
      "$ours_rps" "$ours_mbs" "$ng_rps" "$ng_mbs" \
      "$(echo "$ours_rps / $ng_rps" | bc -l)" "$(echo "$ours_mbs / $ng_mbs" | bc -l)"
  done
done
