#!/bin/bash
# Measures the HTTP server's memory under CGI scripts that print for ever: 32 requests at once
# to one, the server's resident size sampled every 50 ms, before, at its peak and after.
# Usage: bench/http/cgi_memory.sh [BUILD_DIR]   (the build of run.sh, built there when missing)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-$top/build/bench}
if [ ! -x "$build/bench/http/httpbench_server" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPBXREC_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target httpbench_server -j 4 >/dev/null

work=$(mktemp -d /tmp/httpcgi.XXXXXX)
mkdir -p "$work/voiceFile/cgi-bin" "$work/logs"
printf '#!/bin/sh\nprintf "Content-Type: text/plain\\n\\n"\nexec yes\n' > "$work/voiceFile/cgi-bin/endless.sh"
chmod +x "$work/voiceFile/cgi-bin/endless.sh"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkfifo "$work/stdin"
"$build/bench/http/httpbench_server" "$work/voiceFile" "$port" "$work/logs" < "$work/stdin" > "$work/out" 2>&1 3>&- &
pid=$!
exec 3> "$work/stdin"
trap 'exec 3>&- || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 0.5
rss() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }   # KB
before=$(rss)
peak=$before
for i in $(seq 32); do
  curl -s -o /dev/null -w '%{http_code}\n' --max-time 90 "http://127.0.0.1:$port/cgi-bin/endless.sh" >> "$work/codes" &
done
while [ "$(jobs -rp | wc -l)" -gt 1 ]; do   # the server itself is one job
  now=$(rss); [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.05
done
after=$(rss)
echo "statuses: $(sort "$work/codes" | uniq -c | tr '\n' ' ')"
echo "resident KB: before $before, peak $peak (+$((peak - before))), after $after (+$((after - before)))"
