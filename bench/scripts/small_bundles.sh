#!/usr/bin/env bash
# Many small bundles: 2,000 of 16 KiB, where the cost per bundle decides rather than the bytes.
# The launcher's "downloads" phase against nginx on 127.0.0.1, against curl fetching the same
# URLs in the same run:
#   1. at download_concurrency 1, against one curl run one after another (target: at most 1.0 times);
#   2. at download_concurrency 8, against curl --parallel --parallel-max 8 (target: at most 1.0 times).
# PROFILE=1 records the launch at concurrency 1 with perf into $PROFILE_OUT (default
# /tmp/small_bundles.perf) instead of timing it.
set -euo pipefail

build="${TAVELO_BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build/default}"
tavelo="$build/tavelo"
[ -x "$tavelo" ] || { echo "no $tavelo: run ./dev build first" >&2; exit 1; }
bundles="${BUNDLES:-2000}"
runs="${RUNS:-5}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tavelo-bench.XXXXXX")"
source "$(dirname "$0")/../lib/nginx.sh"
source "$(dirname "$0")/../lib/launcher.sh"
fast="$(fast_folder 200)"
cleanup() {
  stop_nginx
  rm -rf "$work" "$fast"
}
trap cleanup EXIT

start_nginx 2 256 /v \
  "location = /v { default_type application/json; return 200 '[{\"major\": 1, \"minor\": \"$version\"}]'; }"
make_release "$bundles" $((16 * 1024))
machine_line

if [ -n "${PROFILE:-}" ]; then
  fresh "$fast/data"
  runner=(perf record -g -o "${PROFILE_OUT:-/tmp/small_bundles.perf}" --)
  launch "$(launcher_config 1)" "$fast/data" >/dev/null
  exit 0
fi

for concurrency in 1 8; do
  curl_options=()
  [ "$concurrency" -eq 1 ] || curl_options=(--parallel --parallel-max "$concurrency")
  launcher_times=()
  curl_times=()
  pairs=()
  for _ in $(seq "$runs"); do
    launcher_times+=("$(time_downloads "$concurrency" "$fast/data")")
    curl_times+=("$(time_curl "$fast/curl" "${curl_options[@]}")")
    pairs+=("${launcher_times[-1]}" "${curl_times[-1]}")
  done
  l="$(median "${launcher_times[@]}")"
  c="$(median "${curl_times[@]}")"
  echo "downloads of $bundles x 16 KiB at concurrency $concurrency (median of $runs, ratio: median of the runs side by side):" \
    "tavelo ${l} s, curl ${c} s, ratio $(paired_ratio "${pairs[@]}") (target <= 1.00)"
  rm -rf "$fast/data" "$fast/curl"
done
