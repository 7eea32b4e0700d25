# Shared helpers of the HTTP benchmarks (sourced, not run).
# shellcheck shell=bash disable=SC2034  # the variables set here are read by the scripts

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

wait_http() {
  for _ in $(seq 1 200); do curl -fs -o /dev/null "$1" && return 0; sleep 0.05; done
  echo "no answer from $1" >&2
  exit 1
}

# CPU ticks (user + system) of processes and all their threads.
cpu_ticks() {
  local t=0 f p task
  for p in "$@"; do
    [[ -d /proc/$p ]] || { echo "no process $p to charge" >&2; exit 1; }
    for task in /proc/"$p"/task/*; do
      read -r -a f < <(sed 's/^.*) //' "$task/stat")
      t=$((t + f[11] + f[12]))
    done
  done
  echo "$t"
}

# The PIDs of nginx's master and workers started with config file $1.
nginx_pids() {
  local masters
  masters=$(pgrep -f "nginx.*-c $1" | tr '\n' ' ')
  echo "$masters $(for p in $masters; do pgrep -P "$p"; done | tr '\n' ' ')"
}

# The log filters the HTTP benchmarks run brenvik at: "" leaves BRENVIK_LOG unset, which
# is the server's default (info, two lines per API request).
LOG_FILTERS=("" warn)
log_filter_name() { if [[ -z $1 ]]; then echo "default (info)"; else echo "$1"; fi; }

# Starts brenvik with config $1 at log filter $2 (as in LOG_FILTERS), its output to $3,
# behind the command words of BRENVIK_PREFIX (e.g. (taskset -c 0)), and waits for its /health
# at $4. Sets BRENVIK_PID.
BRENVIK_PREFIX=()
start_brenvik() {
  local config=$1 filter=$2 out=$3 health=$4
  if [[ -z $filter ]]; then
    env -u BRENVIK_LOG "${BRENVIK_PREFIX[@]}" "$BRENVIK" --config "$config" >"$out" 2>&1 &
  else
    BRENVIK_LOG=$filter "${BRENVIK_PREFIX[@]}" "$BRENVIK" --config "$config" >"$out" 2>&1 &
  fi
  BRENVIK_PID=$!
  pids+=("$BRENVIK_PID")
  wait_http "$health"
}

stop_brenvik() {
  kill "$BRENVIK_PID" 2>/dev/null || true
  wait "$BRENVIK_PID" 2>/dev/null || true
}

# The upstream requests brenvik makes for the given brenvik paths ("/api/status?..."), caught
# by a stand-in upstream that answers 503 to everything. Writes, for the Nth path, $1/N.target
# (the upstream path and query), $1/N.method and, for a POST, $1/N.body and a wrk script
# $1/N.lua sending the same request, so that a peer forwards exactly the same call.
capture_upstream_requests() {
  local dir=$1; shift
  mkdir -p "$dir"
  python3 - "$BRENVIK" "$dir" "$@" <<'PY'
import http.server, json, os, socket, subprocess, sys, threading, time, urllib.error, urllib.request
brenvik, out, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
seen = []
class Stand(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def answer(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        seen.append((self.command, self.path, self.headers.get("Content-Type"), body))
        self.send_response(503); self.send_header("Content-Length", "0"); self.end_headers()
    do_GET = do_POST = answer
    def log_message(self, *a): pass
stand = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Stand)
threading.Thread(target=stand.serve_forever, daemon=True).start()
s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
config = os.path.join(out, "capture.json")
json.dump({"listen_addr": "127.0.0.1", "listen_port": port,
           "morvantile_url": f"http://127.0.0.1:{stand.server_address[1]}/api/v1"}, open(config, "w"))
env = dict(os.environ, BRENVIK_LOG="warn")
server = subprocess.Popen([brenvik, "--config", config], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    for _ in range(200):
        try: urllib.request.urlopen(f"http://127.0.0.1:{port}/health"); break
        except OSError: time.sleep(0.05)
    for n, path in enumerate(paths, 1):
        del seen[:]
        try: urllib.request.urlopen(f"http://127.0.0.1:{port}{path}")
        except urllib.error.HTTPError: pass
        # Every call brenvik made for the path (a retry included) must be the same request.
        if not seen or any(r != seen[0] for r in seen):
            sys.exit(f"{path}: upstream calls {seen!r}")
        method, target, ctype, body = seen[0]
        open(f"{out}/{n}.target", "w").write(target)
        open(f"{out}/{n}.method", "w").write(method)
        if method == "POST":
            open(f"{out}/{n}.body", "wb").write(body)
            open(f"{out}/{n}.lua", "w").write(
                f'wrk.method = "POST"\nwrk.headers["Content-Type"] = {json.dumps(ctype)}\n'
                f'wrk.body = {json.dumps(body.decode())}\n')
finally:
    server.terminate(); server.wait()
PY
}

# The command wrk is run with; a script may pin it (e.g. WRK=(taskset -c 1 wrk -t1)).
WRK=(wrk -t2)

# One wrk round against URL $1 with $CONNS connections for $SECS seconds (wrk script $2, or
# "-" for a plain GET), charging the CPU of the PIDs that follow
# -> "requests_per_s p50_ms p99_ms cpu_us_per_request".
# A round with a socket error, a timeout or an answer other than 2xx ends the benchmark:
# its figures would not be of the requests asked for.
wrk_round() {
  local url=$1 script=$2; shift 2
  local before after out bad with=()
  [[ $script == - ]] || with=(-s "$script")
  before=$(cpu_ticks "$@") || exit 1
  out=$("${WRK[@]}" -c"$CONNS" -d"${SECS}s" --latency "${with[@]}" "$url" 2>&1) || {
    echo "wrk against $url failed:" >&2; echo "$out" >&2; exit 1; }
  after=$(cpu_ticks "$@") || exit 1
  bad=$(awk '/Socket errors/ { gsub(/,/, ""); print "socket errors: connect " $4 ", read " $6 ", write " $8 ", timeout " $10 }
             /Non-2xx/ { print "non-2xx answers: " $NF }
             /requests in/ && $1 == 0 { print "no request answered" }' <<<"$out")
  if [[ -n $bad ]] || ! grep -q 'requests in' <<<"$out"; then
    echo "wrk against $url: ${bad:-no summary}" >&2
    echo "$out" >&2
    exit 1
  fi
  awk -v a="$before" -v b="$after" -v hz="$(getconf CLK_TCK)" '
    function ms(v) { if (v ~ /us$/) { sub(/us$/, "", v); return v / 1000 } if (v ~ /ms$/) { sub(/ms$/, "", v); return v } sub(/s$/, "", v); return v * 1000 }
    /requests in/ { n = $1 }
    /Requests\/sec/ { rps = $2 }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    END { printf "%.1f %.3f %.3f %.1f\n", rps, p50, p99, (b - a) / hz * 1e6 / n }' <<<"$out"
}

# Median of column $1 over the remaining arguments (one round per argument).
median() {
  local col=$1; shift
  printf '%s\n' "$@" | awk -v c="$col" '{print $c}' | sort -g |
    awk '{a[NR]=$1} END {printf "%.3f\n", (NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2)}'
}

# "median min max" of the numbers given, unrounded: targets are checked on these.
spread() {
  printf '%s\n' "$@" | sort -g |
    awk '{a[NR]=$1} END {printf "%.6f %.6f %.6f\n", (NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2), a[1], a[NR]}'
}

# $ROUNDS (5 unless set) paired rounds, interleaved A, B, A, B, ...; each pair's ratios
# A/B are formed in that pair, since the machine's slow and fast spells outlast a round.
#   compare NAME_A URL_A SCRIPT_A "PIDS_A" NAME_B URL_B SCRIPT_B "PIDS_B"
# Prints every round and the medians; sets A_RPS A_P50 A_P99 A_CPU, B_* alike, and
# CPU_RATIO, RPS_RATIO and P99_RATIO to "median min max" of the per-round ratios. Exits 1 when a round
# had errors.
compare() {
  local an=$1 au=$2 as=$3 ap=$4 bn=$5 bu=$6 bs=$7 bp=$8 a b round
  local a_all=() b_all=() cpu_r=() rps_r=() p99_r=() a_rps a_p99 a_cpu b_rps b_p99 b_cpu
  for round in $(seq "${ROUNDS:-5}"); do
    # shellcheck disable=SC2086
    a=$(wrk_round "$au" "$as" $ap) || exit 1
    # shellcheck disable=SC2086
    b=$(wrk_round "$bu" "$bs" $bp) || exit 1
    read -r a_rps _ a_p99 a_cpu <<<"$a"
    read -r b_rps _ b_p99 b_cpu <<<"$b"
    # A round that charged no CPU to a side measured nothing (clock ticks are 10 ms).
    if awk -v x="$a_cpu" -v y="$b_cpu" 'BEGIN { exit !(x <= 0 || y <= 0) }'; then
      echo "round $round charged no CPU: $an $a, $bn $b" >&2
      exit 1
    fi
    p99_r+=("$(awk -v x="$a_p99" -v y="$b_p99" 'BEGIN {printf "%.6f", x / y}')")
    cpu_r+=("$(awk -v x="$a_cpu" -v y="$b_cpu" 'BEGIN {printf "%.6f", x / y}')")
    rps_r+=("$(awk -v x="$a_rps" -v y="$b_rps" 'BEGIN {printf "%.6f", x / y}')")
    printf '  round %d: %s %s   %s %s   CPU/request %s/%s %.2f   requests/s %.2f\n' \
      "$round" "$an" "$a" "$bn" "$b" "$an" "$bn" "${cpu_r[-1]}" "${rps_r[-1]}"
    a_all+=("$a"); b_all+=("$b")
  done
  echo "  (each side: requests/s p50_ms p99_ms cpu_us/request)"
  A_RPS=$(median 1 "${a_all[@]}"); A_P50=$(median 2 "${a_all[@]}"); A_P99=$(median 3 "${a_all[@]}"); A_CPU=$(median 4 "${a_all[@]}")
  B_RPS=$(median 1 "${b_all[@]}"); B_P50=$(median 2 "${b_all[@]}"); B_P99=$(median 3 "${b_all[@]}"); B_CPU=$(median 4 "${b_all[@]}")
  CPU_RATIO=$(spread "${cpu_r[@]}")
  RPS_RATIO=$(spread "${rps_r[@]}")
  P99_RATIO=$(spread "${p99_r[@]}")
  printf '  %-10s %12s %10s %10s %16s\n' median requests/s "p50 ms" "p99 ms" "CPU us/request"
  printf '  %-10s %12s %10s %10s %16s\n' "$an" "$A_RPS" "$A_P50" "$A_P99" "$A_CPU"
  printf '  %-10s %12s %10s %10s %16s\n' "$bn" "$B_RPS" "$B_P50" "$B_P99" "$B_CPU"
}

# Checks a figure against its target and prints it; a miss is counted in MISSED.
#   check_target LABEL "MEDIAN MIN MAX" OP LIMIT   (a ratio's spread over the rounds)
#   check_target LABEL VALUE OP LIMIT              (one reading)
# OP is one of < <= >= >.
MISSED=0
check_target() {
  local label=$1 op=$3 limit=$4 med lo hi verdict shown
  read -r med lo hi <<<"$2"
  if [[ $med =~ ^[0-9.]+$ ]] && awk -v m="$med" -v l="$limit" -v op="$op" 'BEGIN {
       exit !(op == "<" ? m < l : op == "<=" ? m <= l : op == ">=" ? m >= l : m > l) }'; then
    verdict=met
  else
    verdict=MISSED
    MISSED=$((MISSED + 1))
  fi
  if [[ -n $lo ]]; then
    shown=$(printf 'median %.2f (range %.2f-%.2f over %d rounds)' "$med" "$lo" "$hi" "${ROUNDS:-5}")
  else
    shown=$med
  fi
  printf '%-50s %s, target %s %s: %s\n' "$label" "$shown" "$op" "$limit" "$verdict"
}
