#!/bin/sh
# Whole-process figures of kelmora-serve beside nginx serving the same answer as a static file,
# in one run on loopback, turn about (not a test; nothing here fails on a slow machine):
#   1. single lookups, GET /v1/lookup?number=..., wrk -t2 -c64: requests/s and p99 latency,
#      against nginx's requests/s for the same bytes (goal: at least 0.8 times nginx's);
#   2. a 10,000-number JSON POST, wrk -t2 -c4: numbers/s (goal: 2 million or more) and p99;
#   3. 1 GB of lines streamed through one text/plain POST by curl: the service's resident
#      memory sampled every half second (goal: flat) and the lines per second.
# Both servers get the same number of threads or workers.
#   KELMORA_SERVE    the program (default build/release/tools/serve/kelmora-serve)
#   KELMORA_THREADS  threads of each server (default 2)
#   KELMORA_SECONDS  length of each wrk run (default 10)
#   KELMORA_STREAM_MB  megabytes streamed in 3 (default 1024)
# Needs wrk, nginx (nginx-light), curl and python3.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
program=${KELMORA_SERVE:-$root/build/release/tools/serve/kelmora-serve}
threads=${KELMORA_THREADS:-2}
seconds=${KELMORA_SECONDS:-10}
stream_mb=${KELMORA_STREAM_MB:-1024}
[ -x "$program" ] || {
  echo "run.sh: $program not built (cmake --preset release && cmake --build build/release" \
    "--target kelmora-serve)" >&2
  exit 1
}
for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool missing (scripts/setup)" >&2; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers run as nobody and read the file from here
serve_pid=
nginx_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

"$program" --listen 127.0.0.1:0 --threads "$threads" 2>"$work/serve.log" &
serve_pid=$!
for _ in 1 2 3 4 5 6 7 8 9 10; do
  grep -q listening "$work/serve.log" && break
  sleep 0.2
done
serve_port=$(sed -n 's/.*listening on http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$work/serve.log")
serve_url="http://127.0.0.1:$serve_port"

# nginx serves the service's own answer for the number as a file.
mkdir -p "$work/www/v1" "$work/tmp"
number=13800138000
curl -sS "$serve_url/v1/lookup?number=$number" >"$work/www/v1/answer.json"
nginx_port=$(free_port)
cat >"$work/nginx.conf" <<EOF
worker_processes $threads;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.log;
events { worker_connections 4096; }
http {
  access_log off;
  default_type application/json;
  keepalive_requests 100000000;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
EOF
nginx -c "$work/nginx.conf" -p "$work" -e "$work/nginx.log" &
nginx_pid=$!
sleep 0.5
curl -sS "http://127.0.0.1:$nginx_port/v1/answer.json" | cmp -s - "$work/www/v1/answer.json" ||
  { echo "run.sh: nginx does not serve the answer" >&2; exit 1; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors;" \
  "the same $(wc -c <"$work/www/v1/answer.json")-byte answer from both"

# wrk's summary: requests/s and the 99th percentile.
summary() {
  awk '/Requests\/sec/ { rps = $2 } $1 == "99%" { p99 = $2 } END { printf "%s %s\n", rps, p99 }'
}

echo "== 1. single lookups, wrk -t2 -c64 -d${seconds}s, turn about"
for round in 1 2; do
  set -- $(wrk -t2 -c64 -d"${seconds}s" --latency "http://127.0.0.1:$nginx_port/v1/answer.json" | summary)
  echo "round $round  nginx          $1 requests/s  p99 $2"
  nginx_rps=$1
  set -- $(wrk -t2 -c64 -d"${seconds}s" --latency "$serve_url/v1/lookup?number=$number" | summary)
  echo "round $round  kelmora-serve  $1 requests/s  p99 $2  ($(python3 -c "print(f'{$1 / $nginx_rps:.2f}')") x nginx)"
done

echo "== 2. 10,000 numbers a JSON POST, wrk -t2 -c4 -d${seconds}s"
python3 - "$work/post.lua" <<'EOF'
import json, random, sys
rng = random.Random(1)
numbers = ["1%d%09d" % (rng.choice([30, 35, 38, 50, 58, 77, 86, 89, 99]), rng.randrange(10**9))
           for _ in range(10000)]
body = json.dumps(numbers)
with open(sys.argv[1], "w") as f:
    f.write('wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\n')
    f.write("wrk.body = [==[" + body + "]==]\n")
EOF
set -- $(wrk -t2 -c4 -d"${seconds}s" --latency -s "$work/post.lua" "$serve_url/v1/lookup" | summary)
echo "kelmora-serve  $1 requests/s  = $(python3 -c "print(f'{$1 * 10000 / 1e6:.2f}')") million numbers/s  p99 $2"

echo "== 3. ${stream_mb} MB of lines through one text/plain POST (curl reads while it sends)"
python3 - "$work/block" <<'EOF'
import random, sys
rng = random.Random(2)
lines = []
size = 0
while size < (1 << 20):
    line = rng.choice(["1%d%09d" % (rng.choice([30, 38, 50, 77, 99]), rng.randrange(10**9)),
                       "0755-%08d" % rng.randrange(10**8), "+86 139 %04d %04d" % (
                           rng.randrange(10**4), rng.randrange(10**4)), "10086", "hello"])
    lines.append(line)
    size += len(line) + 1
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
EOF
rss() { awk '/VmRSS/ { print $2 }' "/proc/$serve_pid/status"; }
echo "resident before: $(rss) kB"
(while kill -0 "$serve_pid" 2>/dev/null; do rss; sleep 0.5; done) >"$work/rss" &
sampler=$!
start=$(date +%s.%N)
i=0
while [ "$i" -lt "$stream_mb" ]; do cat "$work/block"; i=$((i + 1)); done |
  curl -sS -X POST -T - -H 'Content-Type: text/plain' "$serve_url/v1/lookup" |
  wc -l >"$work/answered"
end=$(date +%s.%N)
kill "$sampler" 2>/dev/null || true
lines=$(( $(wc -l <"$work/block") * stream_mb ))
echo "answered $(cat "$work/answered") of $lines lines," \
  "$(python3 -c "print(f'{$lines / ($end - $start) / 1e6:.2f}')") million lines/s"
awk 'NR == 1 { first = $1 } { if ($1 > max) max = $1; last = $1; n++ }
     END { printf "resident during the stream: first %d kB, highest %d kB, last %d kB (%d samples)\n", first, max, last, n }' "$work/rss"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
