#!/usr/bin/env bash
# Latency rather than bandwidth: `tavelo serve` waits 50 ms before each of 200 bundles of 16 KiB
# (--fault .../b*=delay:0.05), and the launcher downloads them at download_concurrency 8.
# Ideal: 200 x 50 ms / 8 = 1.25 s. Targets: at most 1.15 times the ideal, and no longer than
# curl --parallel --parallel-max 8 fetching the same URLs from the same server in the same run.
set -euo pipefail

build="${TAVELO_BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build/default}"
tavelo="$build/tavelo"
[ -x "$tavelo" ] || { echo "no $tavelo: run ./dev build first" >&2; exit 1; }
bundles=200
concurrency="${CONCURRENCY:-8}"  # the ideal and the targets are for 8
delay=0.05
runs="${RUNS:-5}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tavelo-bench.XXXXXX")"
source "$(dirname "$0")/../lib/launcher.sh"
fast="$(fast_folder 100)"
cleanup() {
  stop_serve
  rm -rf "$work" "$fast"
}
trap cleanup EXIT


start_serve "$(launcher_config "$concurrency" 1)" "/release/$version/android/b*=delay:$delay"
make_release "$bundles" $((16 * 1024))
launcher_config "$concurrency" >/dev/null  # now on the server's port
machine_line

launcher_times=()
curl_times=()
pairs=()
for _ in $(seq "$runs"); do
  launcher_times+=("$(time_downloads "$concurrency" "$fast/data")")
  curl_times+=("$(time_curl "$fast/curl" --parallel --parallel-max "$concurrency")")
  pairs+=("${launcher_times[-1]}" "${curl_times[-1]}")
done
l="$(median "${launcher_times[@]}")"
c="$(median "${curl_times[@]}")"
ideal="$(awk -v n="$bundles" -v d="$delay" -v k="$concurrency" 'BEGIN { printf "%.3f", n * d / k }')"
echo "$bundles bundles of 16 KiB, each answered after $delay s, at concurrency $concurrency (median of $runs):" \
  "tavelo ${l} s, $(ratio "$l" "$ideal") times the ideal ${ideal} s (target <= 1.15);" \
  "curl ${c} s, ratio $(paired_ratio "${pairs[@]}") (target <= 1.00)"
