# Shared helpers of the HTTP benchmarks (sourced, not run).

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

# One wrk round against URL $1 with $CONNS connections for $SECS seconds, charging the
# CPU of the PIDs that follow -> "requests_per_s p50_ms p99_ms cpu_us_per_request".
# A round with a socket error, a timeout or a non-2xx answer ends the benchmark: its
# figures would not be of the requests asked for.
wrk_round() {
  local url=$1; shift
  local before after out bad
  before=$(cpu_ticks "$@")
  out=$(wrk -t2 -c"$CONNS" -d"${SECS}s" --latency "$url")
  after=$(cpu_ticks "$@")
  bad=$(awk '/Socket errors/ { gsub(/,/, ""); print "socket errors: connect " $4 ", read " $6 ", write " $8 ", timeout " $10 }
             /Non-2xx/ { print "non-2xx answers: " $NF }' <<<"$out")
  if [[ -n $bad ]]; then
    echo "wrk against $url: $bad" >&2
    exit 1
  fi
  awk -v a="$before" -v b="$after" -v hz="$(getconf CLK_TCK)" '
    function ms(v) { if (v ~ /us$/) { sub(/us$/, "", v); return v / 1000 } if (v ~ /ms$/) { sub(/ms$/, "", v); return v } sub(/s$/, "", v); return v * 1000 }
    /requests in/ { n = $1 }
    /Requests\/sec/ { rps = $2 }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    END { printf "%.1f %.3f %.3f %.1f\n", rps, p50, p99, (n > 0 ? (b - a) / hz * 1e6 / n : 0) }' <<<"$out"
}

# Median of column $1 over the remaining arguments (one round per argument).
median() {
  local col=$1; shift
  printf '%s\n' "$@" | awk -v c="$col" '{print $c}' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

# Runs $ROUNDS interleaved rounds of two sides and prints the medians and ratios; exits 1
# when a round had errors.
#   compare NAME_A URL_A "PIDS_A" NAME_B URL_B "PIDS_B"
compare() {
  local an=$1 au=$2 ap=$3 bn=$4 bu=$5 bp=$6 a b round
  local a_all=() b_all=()
  for round in $(seq "${ROUNDS:-3}"); do
    # Which side goes first alternates, so that warming up (or a neighbour's load
    # fading) does not always favour the same one.
    if ((round % 2)); then
      # shellcheck disable=SC2086
      a=$(wrk_round "$au" $ap) || exit 1
      # shellcheck disable=SC2086
      b=$(wrk_round "$bu" $bp) || exit 1
    else
      # shellcheck disable=SC2086
      b=$(wrk_round "$bu" $bp) || exit 1
      # shellcheck disable=SC2086
      a=$(wrk_round "$au" $ap) || exit 1
    fi
    echo "round $round: $an $a   $bn $b   (requests/s p50_ms p99_ms cpu_us/request)"
    a_all+=("$a"); b_all+=("$b")
  done
  A_RPS=$(median 1 "${a_all[@]}"); A_P50=$(median 2 "${a_all[@]}"); A_P99=$(median 3 "${a_all[@]}"); A_CPU=$(median 4 "${a_all[@]}")
  B_RPS=$(median 1 "${b_all[@]}"); B_P50=$(median 2 "${b_all[@]}"); B_P99=$(median 3 "${b_all[@]}"); B_CPU=$(median 4 "${b_all[@]}")
  echo
  printf '%-10s %12s %10s %10s %16s\n' median requests/s "p50 ms" "p99 ms" "CPU us/request"
  printf '%-10s %12s %10s %10s %16s\n' "$an" "$A_RPS" "$A_P50" "$A_P99" "$A_CPU"
  printf '%-10s %12s %10s %10s %16s\n' "$bn" "$B_RPS" "$B_P50" "$B_P99" "$B_CPU"
}
