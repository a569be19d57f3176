#!/usr/bin/env bash
# The manifest phase at scale, with `tavelo launch` against nginx on 127.0.0.1 and the phase read
# from its trace ("manifest": from the installed manifest's check to the start of the download,
# the download itself left out). Every bundle is installed and one of them changed on the server:
#   1. 20,000 bundles (target: at most 50 ms), 2. 100,000 bundles (target: at most 200 ms),
# each against the least that any check of those files must do, in the same run: one curl fetch
# of the server manifest and one `find` that looks at every installed file (its inode, size and
# times), 3. the whole launch from exec to exit against the same peer (target: at most 1.0 times,
# at both counts), and 4. the memory that a parsed manifest holds per entry (target: under 256 bytes),
# from bench/manifest_bench, which also times the parse and the comparison alone.
# Installs nginx (Debian package) when it is missing, runs it on a free loopback port with a
# configuration of its own, and stops it at the end.
set -euo pipefail

build="${TAVELO_BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build/default}"
tavelo="$build/tavelo"
[ -x "$tavelo" ] || { echo "no $tavelo: run ./dev build first" >&2; exit 1; }

runs=5
work="$(mktemp -d "${TMPDIR:-/tmp}/tavelo-bench.XXXXXX")"
# The data folder on tmpfs when there is room, as in the other launcher figures.
fast="$work/fast"
if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $((512 * 1024)) ]; then
  fast="$(mktemp -d /dev/shm/tavelo-bench.XXXXXX)"
fi
mkdir -p "$fast"
source "$(dirname "$0")/../lib/nginx.sh"
source "$(dirname "$0")/../lib/launch_config.sh"
cleanup() {
  stop_nginx
  rm -rf "$work" "$fast"
}
trap cleanup EXIT

version=1.14.223
release="$work/www/release/$version/android"
mkdir -p "$release" "$work/package" "$work/assets"
printf 'QX = {Launch = {Start = function() tavelo.log("bench") end}}\n' >"$release/hybridscripts.bundle"
chmod -R a+rX "$work"
start_nginx 2 256 /v \
  "location = /v { default_type application/json; return 200 '[{\"major\": 1, \"minor\": \"$version\"}]'; }"
launch_toml "127.0.0.1:$port" >"$work/launch.toml"

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
span() {  # span TRACE NAME: the duration of the trace's complete event NAME, in seconds
  awk -v want="\"$2\"," '/"dur":/ { d = $2 } /"name":/ && $2 == want { printf "%.4f", d / 1e6; found = 1 }
    END { if (!found) exit 1 }' "$1" | tr -d ','
}
launch() {  # launch DATA: one launch to the hand-off; prints its trace file
  "$tavelo" launch --config "$work/launch.toml" --data-dir "$1" --package-dir "$work/package" \
    --assets-dir "$work/assets" --yes --exit-after-handoff --trace "$work/trace.json" \
    >"$work/launch.log" 2>&1 || { echo "tavelo launch failed:" >&2; cat "$work/launch.log" >&2; exit 1; }
  echo "$work/trace.json"
}
# manifest VERSION < "name digest size" lines: a manifest text of those bundles at VERSION
manifest() {
  echo "JWGame Version = 1.14.$1|android|1"
  awk -v v="$1" '{ printf "0:%s:%s:%s:%s\n", $1, v, toupper($2), $3 }'
}

echo "machine: $(nproc) cores, $(uname -m), $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)," \
  "curl $(curl --version | awk 'NR == 1 { print $2 }'), nginx $("$nginx_bin" -v 2>&1 | sed 's|.*/||')"
where="tmpfs"
[ "$fast" != "$work/fast" ] || where="disk"

for bundles in ${COUNTS:-20000 100000}; do
  target=0.050
  [ "$bundles" -le 20000 ] || target=0.200
  data="$fast/data"
  rm -rf "$data" && mkdir -p "$data/Bundles"
  # Every bundle installed: small files of their own bytes, and the game assembly.
  for ((i = 0; i < bundles; i++)); do
    printf -v name 'b%06d' "$i"
    printf 'bundle %d\n' "$i" >"$data/Bundles/$name.bundle"
  done
  cp "$release/hybridscripts.bundle" "$data/Bundles/"
  (cd "$data/Bundles" && find . -name '*.bundle' -printf '%f %s\n' | sed 's/\.bundle / /' | sort) >"$work/sizes"
  (cd "$data/Bundles" && find . -name '*.bundle' -print0 | xargs -0 sha1sum |
    sed 's|  \./| |; s/\.bundle$//' | awk '{ print $2, $1 }' | sort) >"$work/digests"
  join "$work/digests" "$work/sizes" >"$work/installed"
  manifest 222 <"$work/installed" >"$work/local.manifest"
  # The server's release: the same bundles, b000000 changed in version 223.
  printf 'bundle 0, changed\n' >"$release/b000000.bundle"
  changed="b000000 $(sha1sum "$release/b000000.bundle" | awk '{ print $1 }') $(stat -c %s "$release/b000000.bundle")"
  grep -v '^b000000 ' "$work/installed" | { echo "$changed"; cat; } | sort | manifest 223 >"$release/assetinfo.bundle"
  chmod -R a+rX "$work/www"
  cp "$data/Bundles/b000000.bundle" "$work/b000000.old"

  reset() {  # the installed state before the update: the old manifest and the old b000000
    cp "$work/local.manifest" "$data/Bundles/assetinfo.bundle"
    cp "$work/b000000.old" "$data/Bundles/b000000.bundle"
  }
  reset
  first="$(span "$(launch "$data")" manifest)"  # no digest cache yet: every bundle hashed
  sleep 1  # the cache is trusted for files older than the second in which it was written
  manifest_times=()
  verify_times=()
  whole_times=()
  peer_times=()
  for _ in $(seq "$runs"); do
    reset
    t0="$(now)"
    trace="$(launch "$data")"
    t1="$(now)"
    whole_times+=("$(seconds "$t0" "$t1")")
    manifest_times+=("$(span "$trace" manifest)")
    verify_times+=("$(span "$trace" verify-local)")
    t0="$(now)"
    curl -sS --fail -o /dev/null "http://127.0.0.1:$port/release/$version/android/assetinfo.bundle"
    find "$data/Bundles" -name '*.bundle' -printf '%i %s %T@ %C@\n' >/dev/null
    t1="$(now)"
    peer_times+=("$(seconds "$t0" "$t1")")
  done
  [ -z "${TRACE_OUT:-}" ] || cp "$trace" "$TRACE_OUT-$bundles.json"  # the last launch's trace
  m="$(median "${manifest_times[@]}")"
  p="$(median "${peer_times[@]}")"
  echo "manifest phase, $bundles bundles installed, one changed, on $where (median of $runs):" \
    "tavelo ${m} s (its local check $(median "${verify_times[@]}") s), curl + find ${p} s," \
    "ratio $(ratio "$m" "$p") (target <= $target s)"
  w="$(median "${whole_times[@]}")"
  echo "whole launch, $bundles bundles installed, one changed, from exec to exit (median of $runs):" \
    "tavelo ${w} s, curl + find ${p} s, ratio $(ratio "$w" "$p") (target <= 1.00)"
  echo "  the first launch, which hashes every bundle to fill the digest cache: ${first} s"
  rm -rf "$data"
done

"$build/bench/manifest_bench" --benchmark_format=console 2>/dev/null |
  awk '/^ParseManifest|^CompareManifests/ { print "  " $0 }
    /^ParseManifest/ { for (i = 1; i <= NF; i++) if ($i ~ /^bytes_per_entry=/) { split($i, b, "=");
      printf "memory per manifest entry, %s: %.0f bytes (target < 256)\n", $1, b[2] } }'
