#!/usr/bin/env bash
# Soak: one long-lived client (halvex-tunnel, our UDT engine) against the
# device (halvex-device, libudt) in the NAT testbed, both routers
# port-restricted cones, 50 ms RTT and 1 % loss each way, for DURATION.
# Meanwhile, in a loop:
#   - headless chromium loads the device's start page through the tunnel
#     (verdict "PASS 31/31");
#   - range reads of the recording, each compared with the file;
#   - a download and an upload of SOAK_MB (64) MB, each checked by SHA-256;
#   - a reader held to 1 MB/s, its file checked too;
# and at fixed slots, one after the other:
#   - the device restarts (SIGTERM, start again, register): the tunnel ends
#     and the client, which keeps calling (--repunch, --retry-wait), goes
#     through the whole attempt again;
#   - the client stops its tunnel (SIGHUP) and connects again, in the same
#     process;
#   - once, router A drops everything it forwards for SOAK_CUT_S (20) s.
# Every SOAK_SAMPLE_S (10) s it samples the client's RSS, open descriptors,
# threads and CPU, and the goodput (bytes over the client namespace's
# loopback, where the browser-side connections run) into samples.tsv.
#
# A transfer cut by a restart, a reconnect or the cut path is counted as
# interrupted and done again; one that fails outside those windows is a
# failure of its kind, and one that completes with other bytes is corrupt.
# At the end it prints "name: value unit" lines (summary.txt), draws
# soak.png (gnuplot) and exits 1 on any failure, corrupt transfer, failed
# reconnect, a slope of the 5-minute RSS peaks above SOAK_RSS_MB_PER_H (2)
# MB/h (judged when an hour or more follows the first window), an RSS peak
# in the last window more than 16 MB above the highest before it (a gross
# leak within minutes), or growth of descriptors or threads. Windows: the
# first one after a warm-up of the same length, and the last one; each
# min(10 min, DURATION/4). Growth: the median of the last window above the
# median of the first, over steady samples (tunnel up, no event under way); not a
# peak, because a page load opens a burst of connections that a sample may
# or may not catch. Descriptors count without the channels and without the
# directory connections the client keeps (at most 17, judged apart).
#
# Usage: sudo bench/soak.sh DURATION [--out DIR] [--bin BUILD_DIR]
#        bench/soak.sh --report DIR   (the figures and picture again, from DIR)
#   DURATION       600, 600s, 10m or 2h
#   --out DIR      samples.tsv, events.tsv, ops.tsv, summary.txt, soak.png and
#                  the logs (default: a new folder under /tmp, printed)
#   --bin DIR      the build folder (default build/)
#   SOAK_SLOT_S    seconds between the restart/reconnect/cut slots (default
#                  90 below one hour, 180 from one hour)
#   SOAK_RTT_MS, SOAK_LOSS_PCT, SOAK_MB, SOAK_CUT_S, SOAK_SAMPLE_S,
#   SOAK_RSS_MB_PER_H   as above
# Needs root; exits 77 without it or without the website kit's tools.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() { sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2; }
report_only=""
if [[ ${1:-} == --report ]]; then report_only=${2:?--report DIR}; set -- 600; fi
duration_arg=${1:-}
[[ -n $duration_arg ]] || usage
shift
out="" bin=$root/build
while (($#)); do
  case $1 in
    --out) out=${2:?--out DIR}; shift 2 ;;
    --bin) bin=${2:?--bin DIR}; shift 2 ;;
    *) usage ;;
  esac
done
case $duration_arg in
  *h) duration=$(( ${duration_arg%h} * 3600 )) ;;
  *m) duration=$(( ${duration_arg%m} * 60 )) ;;
  *s) duration=${duration_arg%s} ;;
  *) duration=$duration_arg ;;
esac
if ! [[ $duration =~ ^[0-9]+$ ]] || (( duration < 120 )); then echo "soak: DURATION of at least 2 minutes, not $duration_arg"; exit 2; fi

rtt=${SOAK_RTT_MS:-50} loss=${SOAK_LOSS_PCT:-1} mb=${SOAK_MB:-64} cut_s=${SOAK_CUT_S:-20}
sample_s=${SOAK_SAMPLE_S:-10} rss_limit=${SOAK_RSS_MB_PER_H:-2}
slot_s=${SOAK_SLOT_S:-$(( duration < 3600 ? 90 : 180 ))}
for tool in nginx chromium gnuplot; do
  command -v "$tool" >/dev/null || { echo "SKIP: needs $tool (scripts/install-deps.sh)"; exit 77; }
done

# report DIR: the figures, the verdict (its exit status) and the picture of
# a run, from the files it left in DIR (run.env and the .tsv files); also
# "soak.sh --report DIR" on its own.
report() {
  local out=$1 duration duration_arg rtt loss rss_limit end_rel client_alive final_serving cpid stop_ms client_malloc
  # shellcheck disable=SC1091  # written by the run
  source "$out/run.env" || return 2
  # Classification and figures.
  awk -F'\t' -v end="$end_rel" -v out="$out" -v dur="$duration" -v rsslim="$rss_limit" \
      -v alive="$client_alive" -v final="$final_serving" -v cpid="$cpid" -v stopms="${stop_ms:-}" \
      -v malloc="${client_malloc:-default}" '
    FILENAME ~ /events/ && FNR > 1 { ne++; es[ne] = $2; ee[ne] = $3 + 5; ek[ne] = $1; eok[ne] = $4; ems[ne] = $5; next }
    FILENAME ~ /ops/ && FNR > 1 {
      kind = $1; st = $4; moved += $5; checked += $6
      if (st == "fail") {
        # A transfer fails when its channel goes: at its end. A page
        # load ends later, when the page has judged what it got; the paced
        # reader sees the end only once it has read what its socket and
        # pipe still held (up to some 7 MB at 1 MB/s).
        hit = 0; for (i = 1; i <= ne; i++) if ($3 >= es[i] && ($3 <= ee[i] + (kind == "slow" ? 30 : 0) || (kind == "page" && $2 <= ee[i]))) hit = 1
        if ($3 >= end - 1) st = "unfinished"
        else if (hit) st = "interrupted"
      }
      n[kind "_" st]++; if (st == "fail" || st == "corrupt") bad = 1
      next }
    FILENAME ~ /samples/ && FNR > 1 { ns++; t[ns] = $1; rss[ns] = $2; fd[ns] = $3 - $10 - $11; th[ns] = $4; cpu[ns] = $5; gp[ns] = $6; up[ns] = $8; pid[ns] = $9
                                    dc[ns] = $10; if ($10 > dcmax) dcmax = $10; next }
    function median(a, m,   i, j, x, s) { # sorts a copy of a[1..m]
      for (i = 1; i <= m; i++) s[i] = a[i]
      for (i = 2; i <= m; i++) { x = s[i]; for (j = i - 1; j >= 1 && s[j] > x; j--) s[j + 1] = s[j]; s[j + 1] = x }
      return m ? (m % 2 ? s[(m + 1) / 2] : (s[m / 2] + s[m / 2 + 1]) / 2) : 0 }
    function slope(v,   i, m, sx, sy, sxx, sxy) {
      m = 0; sx = sy = sxx = sxy = 0
      for (i = 1; i <= ns; i++) if (t[i] >= warm) { m++; sx += t[i]; sy += v[i]; sxx += t[i] * t[i]; sxy += t[i] * v[i] }
      if (m < 3 || m * sxx - sx * sx == 0) return 0
      return (m * sxy - sx * sy) / (m * sxx - sx * sx) * 3600 }
    # The slope of the upper envelope: the peak of every whole 5-minute
    # window after the warm-up, fitted against the middle of the window.
    function peak_slope(v,   a, m, p, x, sx, sy, sxx, sxy) {
      m = 0; sx = sy = sxx = sxy = 0
      for (a = warm; a + 300 <= end; a += 300) {
        p = peak_in(v, a, a + 300); if (p == "") continue
        x = a + 150; m++; sx += x; sy += p; sxx += x * x; sxy += x * p }
      if (m < 3 || m * sxx - sx * sx == 0) return 0
      return (m * sxy - sx * sy) / (m * sxx - sx * sx) * 3600 }
    # The typical count of a window is the median of its steady samples: the
    # tunnel up and no event under way (from its start to 15 s after the
    # tunnel served again), since a stop or a restart takes threads and
    # descriptors away for a moment. A median, since a channel that opens or
    # closes between reading the descriptors and counting the channels moves
    # a sample by one either way.
    function steady(i,   k) { if (up[i] != 1) return 0
      for (k = 1; k <= ne; k++) if (t[i] >= es[k] && t[i] <= ee[k] + 10) return 0
      return 1 }
    function typical_in(v, a, b,   i, m, w) { m = 0
      for (i = 1; i <= ns; i++) if (steady(i) && t[i] >= a && t[i] <= b) w[++m] = v[i]
      return m ? median(w, m) : "" }
    function low_in(v, a, b,   i, f) { f = ""
      for (i = 1; i <= ns; i++) if (t[i] >= a && t[i] <= b && (f == "" || v[i] < f)) f = v[i]
      return f }
    function peak_in(v, a, b,   i, f) { f = ""
      for (i = 1; i <= ns; i++) if (t[i] >= a && t[i] <= b && (f == "" || v[i] > f)) f = v[i]
      return f }
    function line(name, value, unit) { printf "%s: %s %s\n", name, value, unit }
    END {
      win = dur / 4; if (win > 600) win = 600
      warm = win
      line("duration", end, "s")
      line("client_malloc", malloc, "")
      line("bytes_moved", moved, "bytes"); line("bytes_checked", checked, "bytes")
      split("page range download upload slow", kinds, " ")
      for (k = 1; k <= 5; k++) {
        K = kinds[k]
        line(K "_ok", n[K "_ok"] + 0, "count")
        line(K "_interrupted", n[K "_interrupted"] + 0, "count")
        line(K "_unfinished_at_end", n[K "_unfinished"] + 0, "count")
        line("failures_" K, n[K "_fail"] + 0, "count")
        line("failures_" K "_corrupt", n[K "_corrupt"] + 0, "count")
      }
      split("device_restart client_reconnect path_cut", evk, " ")
      for (k = 1; k <= 3; k++) {
        K = evk[k]; c = 0; f = 0; delete ms
        for (i = 1; i <= ne; i++) if (ek[i] == K) { if (eok[i] == 1) ms[++c] = ems[i]; else f++ }
        line(K "s", c + f, "count"); line("failures_" K, f, "count")
        line(K "_median_ms", median(ms, c), "ms")
        if (f) bad = 1
      }
      line("failures_client_exit", alive ? 0 : 1, "count"); if (!alive) bad = 1
      line("failures_final_request", final ? 0 : 1, "count"); if (!final) bad = 1
      line("stop_to_relay_end_at_exit", stopms == "" ? "none" : stopms, "ms")
      pids = 0; for (i = 1; i <= ns; i++) if (pid[i] != cpid) pids++
      line("samples", ns, "count"); line("samples_of_another_client_process", pids, "count")
      if (pids) bad = 1
      rs = slope(rss) / 1024; fs = slope(fd); ts = slope(th)
      line("rss_first", rss[1] / 1024, "MB"); line("rss_last", rss[ns] / 1024, "MB")
      line("rss_slope_after_" warm "s", sprintf("%.2f", rs), "MB/h")
      ps = peak_slope(rss) / 1024
      line("rss_peak_slope_after_" warm "s", sprintf("%.2f", ps), "MB/h")
      line("fds_without_directory_and_channels_slope_after_" warm "s", sprintf("%.2f", fs), "1/h")
      line("threads_slope_after_" warm "s", sprintf("%.2f", ts), "1/h")
      a1 = warm; b1 = warm + win; a2 = end - win; b2 = end
      ff = typical_in(fd, a1, b1); fl = typical_in(fd, a2, b2); tf = typical_in(th, a1, b1); tl = typical_in(th, a2, b2)
      line("fds_without_directory_and_channels_median_first_window", ff, "count"); line("fds_without_directory_and_channels_median_last_window", fl, "count")
      line("fds_without_directory_and_channels_peak_first_window", peak_in(fd, a1, b1), "count"); line("fds_without_directory_and_channels_peak_last_window", peak_in(fd, a2, b2), "count")
      line("threads_median_first_window", tf, "count"); line("threads_median_last_window", tl, "count")
      line("threads_peak_first_window", peak_in(th, a1, b1), "count"); line("threads_peak_last_window", peak_in(th, a2, b2), "count")
      grow_fd = (ff != "" && fl != "" && fl + 0 > ff + 0); grow_th = (tf != "" && tl != "" && tl + 0 > tf + 0)
      line("failures_fd_growth", grow_fd, "count"); line("failures_thread_growth", grow_th, "count")
    # The current directory connection and at most 16 kept ones.
    line("directory_connections_max", dcmax + 0, "count"); line("failures_directory_connections", dcmax > 17, "count")
    if (dcmax > 17) bad = 1
      # Memory is judged two ways. The slope: only over an hour or more
      # after the first window, since the RSS of a busy tunnel swings by tens
      # of MB with what it holds, and over minutes that swing is all a fit
      # sees. It is the slope of the 5-minute peaks, not of every sample:
      # the buffers of each tunnel go back to the system when it ends and are
      # touched again as data flows, so the RSS of a sample says where in that
      # cycle it fell, and a fit over all samples follows how often samples
      # fell in a dip (busy or quiet hours), not what is held. A leak lifts
      # every later sample, the peaks with them. The peak: the buffers of a fresh tunnel are mapped but untouched
      # until data fills them, so a low only says whether a sample fell just
      # after a reconnect; the peak is every buffer touched and all else
      # held, which a leak lifts. The peak of the last window against the
      # highest RSS before it; the slack (16 MB) is what the channels a page
      # load opens at once may add to a peak, so that over minutes only a
      # gross leak shows here and the slope judges the rest. Only with the
      # fixed mmap threshold: with the moving one of glibc, RSS keeps its
      # high-water mark regardless.
      judged = (end - warm >= 3600)
      rf = low_in(rss, a1, b1); rl = low_in(rss, a2, b2)
      line("rss_low_first_window", sprintf("%.1f", rf / 1024), "MB"); line("rss_low_last_window", sprintf("%.1f", rl / 1024), "MB")
      line("rss_peak_first_window", sprintf("%.1f", peak_in(rss, a1, b1) / 1024), "MB")
      pb = peak_in(rss, warm, a2 - 0.001); pl = peak_in(rss, a2, b2)
      line("rss_peak_before_last_window", sprintf("%.1f", pb / 1024), "MB")
      line("rss_peak_last_window", sprintf("%.1f", pl / 1024), "MB")
      grow_rss = (malloc != "default" && pb != "" && pl != "" && pl - pb > 16384)
      line("rss_slope_judged", judged ? "yes" : "no (less than an hour after the first window)", "")
      line("failures_rss_slope", (judged && ps > rsslim) ? 1 : 0, "count")
      line("failures_rss_peak_growth", grow_rss, "count")
      if (grow_fd || grow_th || grow_rss || (judged && ps > rsslim)) bad = 1
      c = 0; s = 0; for (i = 1; i <= ns; i++) { s += cpu[i]; c++ }
      line("client_cpu_mean", c ? sprintf("%.1f", s / c) : 0, "%")
      c = 0; s = 0; for (i = 1; i <= ns; i++) { s += gp[i]; c++ }
      line("goodput_mean", c ? sprintf("%.3f", s / c) : 0, "MB/s")
      line("verdict", bad ? "FAIL" : "PASS", "")
      exit bad }' "$out/events.tsv" "$out/ops.tsv" "$out/samples.tsv" > "$out/summary.txt"
  local verdict=$?
  cat "$out/summary.txt"

  # The picture: four panels over the run's minutes, the events marked.
  {
    echo "set terminal pngcairo size 1200,1000 font 'DejaVu Sans,10' noenhanced"
    echo "set output '$out/soak.png'"
    echo "set datafile separator tab"
    echo "set multiplot layout 4,1 title 'halvex soak: ${duration_arg}, RTT $rtt ms, loss $loss % each way (device restart: red, client reconnect: blue, path cut: black)'"
    echo "set grid; set key off; set lmargin 10; set xrange [0:$(awk -v d="$duration" 'BEGIN { print d / 60 }')]"
    awk -F'\t' 'NR > 1 { c = ($1 == "device_restart") ? "red" : ($1 == "client_reconnect") ? "blue" : "black"
        printf "set arrow from %f, graph 0 to %f, graph 1 nohead lc rgb \"%s\" dt 2\n", $2 / 60, $2 / 60, c }' "$out/events.tsv"
    echo "set ylabel 'RSS (MB)'; plot '$out/samples.tsv' every ::1 using (\$1/60):(\$2/1024) with lines lw 2"
    echo "set key top left; set ylabel 'descriptors'; plot '$out/samples.tsv' every ::1 using (\$1/60):3 with steps lw 2 title 'all', '' every ::1 using (\$1/60):(valid(11) ? \$3-\$10-\$11 : \$3-\$10) with steps lw 1 title 'without kept directory connections and channels'; set key off"
    echo "set ylabel 'threads'; plot '$out/samples.tsv' every ::1 using (\$1/60):4 with steps lw 2"
    echo "set ylabel 'goodput (MB/s)'; set xlabel 'minutes'; plot '$out/samples.tsv' every ::1 using (\$1/60):6 with lines lw 2"
    echo "unset multiplot"
  } > "$out/soak.gp"
  gnuplot "$out/soak.gp" > "$out/gnuplot.log" 2>&1 || echo "soak: gnuplot failed (see $out/gnuplot.log)"
  return "$verdict"
}

if [[ -n $report_only ]]; then report "$report_only"; exit; fi

# shellcheck source=../testbed/nat/natlib.sh
source "$root/testbed/nat/natlib.sh"
# shellcheck source=../testbed/website/browser.sh
source "$root/testbed/website/browser.sh"

# A prefix of at most 8 characters, unique per run.
nl_init "$bin" "s$$"
nl_need_wan
[[ -n $out ]] || out=$(mktemp -d "${TMPDIR:-/tmp}/halvex-soak.XXXXXX")
mkdir -p "$out" || { echo "soak: cannot make $out"; exit 1; }
out=$(cd "$out" && pwd)
W=$NL_WORK
C=$NL_PREFIX-c
workers=()
# shellcheck disable=SC2317  # run by the trap
soak_cleanup() {
  local rc=$? pid
  trap - EXIT
  touch "$W/stop" 2>/dev/null
  # The client first: its log pipeline ends with it.
  declare -F stop_client >/dev/null && stop_client
  for pid in "${workers[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${workers[@]}"; do wait "$pid" 2>/dev/null; done
  [[ -d $W/site ]] && ws_stop "$W/site"
  # Keep the logs beside the figures.
  for f in client device web upload dir stun netem-a netem-b; do
    [[ -f $W/$f.log ]] && cp "$W/$f.log" "$out/$f.log" 2>/dev/null
  done
  (exit "$rc")
  nl_cleanup
}
trap soak_cleanup EXIT

now() { printf '%s' "${EPOCHREALTIME}"; }
t0=$(now)
rel() { awk -v a="$t0" -v b="${1:-$EPOCHREALTIME}" 'BEGIN { printf "%.1f", b - a }'; }
say() { echo "[$(rel) s] $*"; }

# --- the testbed --------------------------------------------------------------
nl_wan "$rtt" "$loss" || { echo "FAIL: WAN emulation"; exit 1; }
nl_start_servers || exit 1
user=$(ws_user) || { echo "FAIL: no user for nginx and chromium"; exit 1; }
chmod 711 "$W"
ws_make "$W/site" 16 || { echo "FAIL: website"; exit 1; }
site=$W/site/www
head -c $((mb << 20)) /dev/urandom > "$site/soak.bin"
head -c $((mb << 20)) /dev/urandom > "$W/up.bin"
down_sha=$(sha256sum < "$site/soak.bin" | cut -d' ' -f1)
up_sha=$(sha256sum < "$W/up.bin" | cut -d' ' -f1)
mkdir -p "$W/upload-root"
nb_exec "$NL_PREFIX" d "$NL_BIN/testbed/webserver/halvex-webserver" "$W/upload-root" 8081 127.0.0.1 \
    > "$W/upload.log" 2>&1 &
wait_for 10 nl_has upload "web server on" || { echo "FAIL: upload server did not start"; exit 1; }
WS_UPLOAD_TO=127.0.0.1:8081 ws_start "$W/site" 8080 127.0.0.1 "$user" "$NL_PREFIX-d" \
  || { echo "FAIL: nginx did not start"; exit 1; }
idpin=SOAK$$PIN
nl_start_device "$idpin" device || exit 1

# The client: one process for the whole run, calling again after every break
# and every failed attempt.
rounds=$(( duration / 5 + 100 ))
# The client fixes glibc's mmap threshold itself at start, so its RSS follows
# the memory it holds rather than glibc's high-water mark: run.env says
# "fixed", and a folder of an earlier client ("default") has its RSS low
# point left unjudged.
{ XDG_STATE_HOME=$W/state ip netns exec "$C" "$NL_BIN/tools/halvex-tunnel" --directory "$NL_DIRECTORY" \
      --stun "$NL_STUN" --id-pin-file - --local-port 9600 --listen-port "$NL_LISTEN" \
      --repunch "$rounds" --retry-wait 1000 2>&1 <<< "$idpin"
  echo "exit: $?"; } | nl_stamp > "$W/client.log" &
workers+=($!)
clog=$W/client.log
wait_for 120 nl_has client "tunnel up:" || { echo "FAIL: first tunnel did not come up"; tail -n 20 "$clog"; exit 1; }
# stop_client: TERM (the way Exit stops the tunnel), KILL after 15 s.
stop_client() {
  local pid
  pid=$(client_pid) || return 0
  kill -TERM "$pid" 2>/dev/null
  wait_for 15 gone "$pid" || kill -KILL "$pid" 2>/dev/null
}
client_pid() {
  local pid
  for pid in $(ip netns pids "$C" 2>/dev/null); do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == halvex-tunnel ]] && { echo "$pid"; return 0; }
  done
  return 1
}
cpid=$(client_pid) || { echo "FAIL: no client process"; exit 1; }
say "tunnel up; client pid $cpid; WAN RTT $rtt ms, loss $loss % each way ($NB_WAN_KIND); slots every $slot_s s"
url=http://127.0.0.1:$NL_LISTEN

# --- records --------------------------------------------------------------------
# ops.tsv:    kind start end status bytes_moved bytes_checked note
#             (status ok, fail or corrupt; "fail" may be reclassified as
#             interrupted at the end, when it overlaps an event)
# events.tsv: kind start end ok ms   (ms: from the event to the tunnel serving again)
printf 'kind\tstart\tend\tstatus\tmoved\tchecked\tnote\n' > "$out/ops.tsv"
printf 'kind\tstart\tend\tok\tms\n' > "$out/events.tsv"
op() { printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$(rel "$2")" "$(rel)" "$3" "${4:-0}" "${5:-0}" "${6:-}" >> "$out/ops.tsv"; }
stopping() { [[ -e $W/stop ]]; }
in_c() { ip netns exec "$C" "$@"; }
# A short pause after a failure, so that a worker does not spin while the
# tunnel is away.
pause() { local i; for ((i = 0; i < 20; i++)); do stopping && return; sleep 0.1; done; }

# Each transfer gives up when fewer than 1 kB/s arrive for 90 s (longer than
# the cut path), or after an hour.
CURL=(curl -sS --speed-limit 1000 --speed-time 90 --max-time 3600)

do_page() {
  local start=$EPOCHREALTIME res
  res=$(WB_LIMIT=180 wb_load "$url/" "$W/browser" "$user" "$C" 2>&1 | head -n 1)
  if [[ $res == "verdict: PASS 31/31 "* ]]; then op page "$start" ok 0 0 "${res#verdict: }"
  else op page "$start" fail 0 0 "${res//$'\t'/ }"; pause; fi
}

do_ranges() {
  local size r first last start headers rc moved=0 checked=0 bad=""
  size=$(stat -c %s "$site/media/recording.bin")
  for r in "0-65535" "5000000-5262143" "$((size - 100000))-$((size - 1))" "-4096" "1048576-1048576"; do
    stopping && return
    start=$EPOCHREALTIME
    if [[ $r == -* ]]; then first=$((size - ${r#-})) last=$((size - 1)); else first=${r%-*} last=${r#*-}; fi
    rm -f "$W/range.bin"
    headers=$(in_c "${CURL[@]}" -r "$r" -D - -o "$W/range.bin" "$url/media/recording.bin" 2> "$W/range.err"); rc=$?
    moved=$(stat -c %s "$W/range.bin" 2>/dev/null || echo 0)
    if ((rc != 0)); then bad="curl $rc: $(head -c 200 "$W/range.err")"
    elif [[ $headers != *"HTTP/1.1 206"* || $headers != *"Content-Range: bytes $first-$last/$size"* ]]; then bad="not the asked range"
    elif ! cmp -s "$W/range.bin" <(tail -c +"$((first + 1))" "$site/media/recording.bin" | head -c "$((last - first + 1))"); then
      op range "$start" corrupt "$moved" 0 "range $r differs"; continue
    else checked=$moved; bad=""; fi
    if [[ -z $bad ]]; then op range "$start" ok "$moved" "$checked" "$r"; else op range "$start" fail "$moved" 0 "$r: $bad"; pause; fi
  done
}

# do_download KIND [CURL_OPTION...]: soak.bin through the tunnel, by SHA-256.
do_download() {
  local kind=$1 start=$EPOCHREALTIME res rc size got; shift
  res=$(in_c "${CURL[@]}" "$@" -o "$W/$kind.bin" -w '%{size_download}' "$url/soak.bin" 2> "$W/$kind.err"); rc=$?
  size=${res:-0}
  if ((rc != 0)); then rm -f "$W/$kind.bin"; op "$kind" "$start" fail "$size" 0 "curl $rc: $(head -c 200 "$W/$kind.err")"; pause; return; fi
  got=$(sha256sum < "$W/$kind.bin" | cut -d' ' -f1)
  rm -f "$W/$kind.bin"
  if [[ $got == "$down_sha" ]]; then op "$kind" "$start" ok "$size" "$size"
  else op "$kind" "$start" corrupt "$size" 0 "sha256 $got"; fi
}

do_upload() {
  local start=$EPOCHREALTIME res rc sent
  # No "Expect: 100-continue": curl would wait a second for an answer first.
  res=$(in_c "${CURL[@]}" -H 'Expect:' -T "$W/up.bin" -w ' %{size_upload}' "$url/upload" 2> "$W/upload.err"); rc=$?
  sent=${res##* }
  [[ $sent =~ ^[0-9]+$ ]] || sent=0
  if ((rc != 0)); then op upload "$start" fail "$sent" 0 "curl $rc: $(head -c 200 "$W/upload.err")"; pause; return; fi
  if [[ $res == "$up_sha $((mb << 20))"* ]]; then op upload "$start" ok "$sent" "$((mb << 20))"
  elif [[ $res =~ ^[0-9a-f]{64}\ [0-9]+ ]]; then op upload "$start" corrupt "$sent" 0 "server got ${res%% *}"
  else op upload "$start" fail "$sent" 0 "answer: $(head -c 100 <<< "$res")"; pause; fi
}

mix_worker() {
  local cycle=0
  while ! stopping && (( cycle < 100000 )); do
    cycle=$((cycle + 1))
    do_page; stopping && break
    do_ranges; stopping && break
    do_download download; stopping && break
    do_upload
  done
}

# The reader held to 1 MB/s: curl's own --limit-rate lets about twice that
# through in this curl (7.88), so the reading end of a pipe keeps the pace
# and curl, the tunnel's channel and the device wait behind it.
# shellcheck disable=SC2016  # a Python program
PACED='import hashlib, sys, time
rate = float(sys.argv[1]); h = hashlib.sha256(); n = 0; t0 = time.monotonic()
while True:
    b = sys.stdin.buffer.read1(65536)
    if not b: break
    h.update(b); n += len(b)
    ahead = n / rate - (time.monotonic() - t0)
    if ahead > 0: time.sleep(ahead)
print(h.hexdigest(), n)'

do_slow() {
  local start=$EPOCHREALTIME res rc got size
  res=$(in_c "${CURL[@]}" -o - "$url/soak.bin" 2> "$W/slow.err" | python3 -c "$PACED" 1000000
        echo "${PIPESTATUS[0]}")
  { read -r got size; read -r rc; } <<< "$res"
  size=${size:-0}
  if ((rc != 0)); then op slow "$start" fail "$size" 0 "curl $rc: $(head -c 200 "$W/slow.err")"; pause; return; fi
  if [[ $got == "$down_sha" ]]; then op slow "$start" ok "$size" "$size"
  else op slow "$start" corrupt "$size" 0 "sha256 $got"; fi
}

slow_worker() {
  local n=0
  while ! stopping && (( n < 100000 )); do
    n=$((n + 1))
    do_slow
  done
}

# --- samples --------------------------------------------------------------------
# samples.tsv: t rss_kB fds threads cpu_pct goodput_MBps wire_MBps up pid dir_conns channels
# if_bytes NAME: received + sent bytes of an interface of the client's
# namespace (a long count runs into the name's colon, so split there).
# shellcheck disable=SC2016  # an awk program
if_bytes() { in_c awk -v i="$1" '{ sub(/^ */, ""); sub(/:/, " ") } $1 == i { print $2 + $10 }' /proc/net/dev; }
lo_bytes() { if_bytes lo; }
wire_bytes() { if_bytes eth0; }
tunnel_is_up() {
  local up down
  up=$(grep -c " tunnel up:" "$clog"); down=$(grep -cE " (stopTunnel:|tunnel ended)" "$clog")
  (( up > down ))
}
sampler() {
  local hz pid prev_pid="" prev_t prev_ticks prev_lo prev_wire t ticks lo wire rss fds thr cpu gp wr up dirc chans n=0
  hz=$(getconf CLK_TCK)
  printf 't\trss_kB\tfds\tthreads\tcpu_pct\tgoodput_MBps\twire_MBps\tup\tpid\tdir_conns\tchannels\n' > "$out/samples.tsv"
  while ! stopping && (( n < 1000000 )); do
    n=$((n + 1))
    pid=$(client_pid) || { sleep 1; continue; }
    t=$EPOCHREALTIME
    ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null) || continue
    rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
    thr=$(awk '/^Threads/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
    fds=$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
    lo=$(lo_bytes) wire=$(wire_bytes)
    # The client keeps its earlier directory connections open, a bounded
    # number of them (the server may tie a registration to its connection):
    # counted apart, so that their filling up is not taken for a leak.
    dirc=$(in_c ss -Htn exclude time-wait "dst ${NL_DIRECTORY%:*} and dport = :${NL_DIRECTORY#*:}" 2>/dev/null | wc -l)
    # The browser side's connections that the client holds (one a channel).
    chans=$(in_c ss -Htn exclude time-wait "sport = :$NL_LISTEN" 2>/dev/null | wc -l)
    up=0; tunnel_is_up && up=1
    if [[ $pid == "$prev_pid" ]]; then
      cpu=$(awk -v a="$prev_ticks" -v b="$ticks" -v s="$prev_t" -v e="$t" -v hz="$hz" 'BEGIN { printf "%.1f", (b - a) / hz / (e - s) * 100 }')
      # Loopback counts each packet once: the bytes of both directions.
      gp=$(awk -v a="$prev_lo" -v b="$lo" -v s="$prev_t" -v e="$t" 'BEGIN { printf "%.3f", (b - a) / (e - s) / 1e6 }')
      wr=$(awk -v a="$prev_wire" -v b="$wire" -v s="$prev_t" -v e="$t" 'BEGIN { printf "%.3f", (b - a) / (e - s) / 1e6 }')
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(rel "$t")" "${rss:-0}" "$fds" "${thr:-0}" "$cpu" "$gp" "$wr" "$up" \
          "$pid" "$dirc" "$chans" >> "$out/samples.tsv"
    fi
    prev_pid=$pid prev_t=$t prev_ticks=$ticks prev_lo=$lo prev_wire=$wire
    # The next sample is due sample_s after this one began, whatever the
    # sampling itself took.
    local due=$(( ${t/./} + sample_s * 1000000 )) i
    for ((i = 0; i < sample_s * 10 && ${EPOCHREALTIME/./} < due; i++)); do stopping && break; sleep 0.1; done
  done
}

# --- events -----------------------------------------------------------------------
# serving: one small request through the tunnel succeeds.
serving() { in_c curl -sf -o /dev/null --max-time 5 "$url/manifest.json"; }
# event_done KIND START MIN_UP: waits until the tunnel serves again
# after at least MIN_UP "tunnel up" lines in all, and records the time.
event_done() {
  local kind=$1 start=$2 want_up=$3 ok=0 ms
  # A tunnel that the event broke without the client seeing it yet is found
  # dead by the relay or the engine, and then made anew: 180 s for all that.
  if wait_for 240 has_line "$clog" " tunnel up:" "$want_up" && wait_for 180 serving; then ok=1; fi
  ms=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
  printf '%s\t%s\t%s\t%s\t%s\n' "$kind" "$(rel "$start")" "$(rel)" "$ok" "$ms" >> "$out/events.tsv"
  if ((ok)); then say "$kind: serving again after $ms ms"; else say "$kind: NOT serving again after $ms ms"; fi
}
ups() { grep -c " tunnel up:" "$clog"; }

device_restart() {
  local start=$EPOCHREALTIME want=$(( $(ups) + 1 ))
  say "device restarts"
  nl_stop_device
  mv "$W/device.log" "$W/device-$(date +%s%N).log" 2>/dev/null
  if ! nl_start_device "$idpin" device >/dev/null; then
    printf '%s\t%s\t%s\t%s\t%s\n' device_restart "$(rel "$start")" "$(rel)" 0 0 >> "$out/events.tsv"
    say "device did not register again"; return
  fi
  event_done device_restart "$start" "$want"
}

client_reconnect() {
  local start want pid
  # A stop needs a tunnel: the one a slot before may still be coming back.
  wait_for 120 tunnel_is_up || say "client: no tunnel to stop for 120 s"
  start=$EPOCHREALTIME want=$(( $(ups) + 1 ))
  say "client stops its tunnel and connects again"
  pid=$(client_pid) && kill -HUP "$pid"
  event_done client_reconnect "$start" "$want"
}

path_cut() {
  local start end
  say "router A drops everything for $cut_s s"
  printf 'table ip soakcut {\n chain cut { type filter hook forward priority -10; policy drop; }\n}\n' \
    | ip netns exec "$NL_PREFIX-ra" nft -f - || { say "cut: nft failed"; return; }
  # The cut counts from the moment its rule is in (a loaded machine may take
  # seconds to run nft).
  start=$EPOCHREALTIME
  # Against the clock: a count of short sleeps runs long on a loaded machine.
  local due=$(( ${start/./} + cut_s * 1000000 )) i
  for ((i = 0; i < cut_s * 20 && ${EPOCHREALTIME/./} < due; i++)); do sleep 0.05; done
  ip netns exec "$NL_PREFIX-ra" nft delete table ip soakcut
  end=$EPOCHREALTIME
  say "path restored after $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s"
  # The time counts from the restore; the event window from the cut.
  local want; want=$(ups)
  event_done path_cut "$end" "$want"
  sed -i "\$s/^path_cut\t[^\t]*/path_cut\t$(rel "$start")/" "$out/events.tsv"
}

# --- the run ----------------------------------------------------------------------
mix_worker > "$W/mix.log" 2>&1 &
workers+=($!)
slow_worker > "$W/slow.log" 2>&1 &
workers+=($!)
sampler > "$W/sampler.log" 2>&1 &
workers+=($!)

# Slots: k * slot_s until a minute before the end; odd slots restart the
# device, even ones reconnect the client, the middle one cuts the path.
nslots=$(( (duration - 60) / slot_s ))
cut_slot=$(( (nslots + 1) / 2 ))
end_at=$(awk -v a="$t0" -v d="$duration" 'BEGIN { printf "%.0f", a + d }')
for ((k = 1; k <= nslots; k++)); do
  at=$(awk -v a="$t0" -v t=$((k * slot_s)) 'BEGIN { printf "%.0f", a + t }')
  while (( EPOCHSECONDS < at )); do sleep 0.5; done
  if ! kill -0 "$cpid" 2>/dev/null; then say "the client process has ended"; break; fi
  if ((k == cut_slot)); then path_cut
  elif ((k % 2)); then device_restart
  else client_reconnect; fi
done
while (( EPOCHSECONDS < end_at )) && kill -0 "$cpid" 2>/dev/null; do sleep 0.5; done

# --- the end --------------------------------------------------------------------------
say "stopping the traffic"
end_rel=$(rel)
touch "$W/stop"
# Transfers in flight are ended: what they did is "unfinished", not a failure.
for pid in $(ip netns pids "$C" 2>/dev/null); do
  [[ $pid == "$cpid" ]] || kill "$pid" 2>/dev/null
done
wait_for 60 gone "${workers[1]}" "${workers[2]}" "${workers[3]}" || true
client_alive=0
kill -0 "$cpid" 2>/dev/null && client_alive=1
final_serving=0
serving && final_serving=1
stop_client
stop_ms=$(sed -n 's/^[0-9.]* stopTunnel: \([0-9]*\) ms$/\1/p' "$clog" | tail -n 1)

cat > "$out/run.env" <<ENV
duration=$duration
duration_arg=$duration_arg
rtt=$rtt
loss=$loss
rss_limit=$rss_limit
end_rel=$end_rel
client_alive=$client_alive
final_serving=$final_serving
cpid=$cpid
stop_ms=${stop_ms:-}
client_malloc=fixed
ENV
report "$out"
verdict=$?
for f in mix slow sampler; do cp "$W/$f.log" "$out/$f.log" 2>/dev/null; done
cat "$W"/device-*.log > "$out/device-earlier.log" 2>/dev/null
cp "$W"/device-stuck-*.txt "$out/" 2>/dev/null
echo "output: $out"
exit "$verdict"
