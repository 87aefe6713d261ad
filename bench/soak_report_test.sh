#!/usr/bin/env bash
# The soak's memory verdict over two made-up hours of samples (soak.sh
# --report, no network): RSS that dips after every reconnect, more often in
# the first hour, passes; peaks that climb 6 MB/h fail. Exits 77 where the
# soak's own tools are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# make_run DIR AWK_RSS: 2 h of samples every 10 s; AWK_RSS gives rss_kB from t.
make_run() {
  local dir=$1 rss=$2
  mkdir -p "$dir"
  cat > "$dir/run.env" <<'ENV'
duration=7200
duration_arg=2h
rtt=50
loss=1
rss_limit=2
end_rel=7200.0
client_alive=1
final_serving=1
cpid=100
stop_ms=80
client_malloc=fixed
ENV
  printf 'kind\tstart\tend\tok\tms\n' > "$dir/events.tsv"
  printf 'kind\tstart\tend\tstatus\tmoved\tchecked\tnote\n' > "$dir/ops.tsv"
  printf 'download\t20.0\t40.0\tok\t67108864\t67108864\t\n' >> "$dir/ops.tsv"
  awk -v OFS='\t' "BEGIN { print \"t\",\"rss_kB\",\"fds\",\"threads\",\"cpu_pct\",\"goodput_MBps\",\"wire_MBps\",\"up\",\"pid\",\"dir_conns\",\"channels\"
    for (t = 10; t <= 7200; t += 10) { $rss; print t, int(r), 8, 3, 4.0, 9.0, 9.5, 1, 100, 0, 0 } }" \
    > "$dir/samples.tsv"
}

# judge DIR: the verdict's exit status into rc; exits 77 (skip) where the
# soak's tools are missing. Not in a subshell, so that the skip ends the test.
judge() {
  rc=0
  bash "$here/soak.sh" --report "$1" > "$1/out.txt" 2>&1 || rc=$?
  if grep -q '^SKIP' "$1/out.txt"; then cat "$1/out.txt"; exit 77; fi
}
value() { awk -v k="$2:" '$1 == k { print $2 }' "$1/summary.txt"; }
fail() { echo "FAIL: $*"; cat "$tmp"/*/summary.txt 2>/dev/null; exit 1; }

# Level peaks of 48 MB; after each reconnect (every 180 s) RSS starts at
# 17 MB and refills, in 60 s in the first hour and in 20 s after it.
make_run "$tmp/dips" 'p = t % 180; fill = (t < 3600) ? 60 : 20; r = (p < fill) ? 17000 + 31000 * p / fill : 48000 + (t % 30)'
judge "$tmp/dips"
[[ $rc == 0 ]] || fail "dips: verdict exit $rc"
all=$(value "$tmp/dips" rss_slope_after_600s)
awk -v s="$all" 'BEGIN { exit !(s > 2) }' || fail "dips: the all-sample slope $all should exceed the bound, or the case shows nothing"
[[ $(value "$tmp/dips" failures_rss_slope) == 0 ]] || fail "dips judged as growth"

# The same cycle with peaks that climb 6 MB/h.
make_run "$tmp/leak" 'p = t % 180; lift = 6000 * t / 3600; r = ((p < 20) ? 17000 + 31000 * p / 20 : 48000) + lift'
judge "$tmp/leak"
[[ $rc == 1 ]] || fail "leak: verdict exit $rc"
[[ $(value "$tmp/leak" failures_rss_slope) == 1 ]] || fail "leak not judged as growth"
peak=$(value "$tmp/leak" rss_peak_slope_after_600s)
awk -v s="$peak" 'BEGIN { exit !(s > 5.5 && s < 6.5) }' || fail "leak: peak slope $peak, not about 6 MB/h"
echo "PASS"
