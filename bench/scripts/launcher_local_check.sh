#!/usr/bin/env bash
# The local check of an up-to-date launch: 200 installed bundles of 5 MiB checked against the
# installed manifest ("verify-local" in the trace of `tavelo launch` against nginx on 127.0.0.1),
# with the digest cache (target: at most 5 ms) against content.verify = "full", which hashes every
# file, and against sha1sum over the same files in $(nproc) processes, in the same run.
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
if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $((1200 * 1024)) ]; then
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
launch_toml "127.0.0.1:$port" 'verify = "VERIFY"' >"$work/launch.template"

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
span() {  # span TRACE NAME: the duration of the trace's complete event NAME, in seconds
  awk -v want="\"$2\"," '/"dur":/ { d = $2 } /"name":/ && $2 == want { printf "%.4f", d / 1e6; found = 1 }
    END { if (!found) exit 1 }' "$1" | tr -d ','
}
launch() {  # launch DATA VERIFY: one launch to the hand-off; prints its trace file
  sed "s/VERIFY/$2/" "$work/launch.template" >"$work/launch.toml"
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

bundles=200
data="$fast/data"
mkdir -p "$data/Bundles"
for ((i = 0; i < bundles; i++)); do
  printf -v name 'b%03d' "$i"
  head -c $((5 * 1024 * 1024)) /dev/urandom >"$data/Bundles/$name.bundle"
done
cp "$release/hybridscripts.bundle" "$data/Bundles/"
(cd "$data/Bundles" && find . -name '*.bundle' -printf '%f %s\n' | sed 's/\.bundle / /' | sort) >"$work/sizes"
(cd "$data/Bundles" && find . -name '*.bundle' -print0 | xargs -0 -P "$(nproc)" sha1sum |
  sed 's|  \./| |; s/\.bundle$//' | awk '{ print $2, $1 }' | sort) >"$work/digests"
join "$work/digests" "$work/sizes" | manifest 223 >"$release/assetinfo.bundle"
cp "$release/assetinfo.bundle" "$data/Bundles/assetinfo.bundle"  # up to date
chmod -R a+rX "$work/www"

launch "$data" cached >/dev/null  # fills the digest cache
sleep 1  # the cache is trusted for files older than the second in which it was written
per_process=$(((bundles + 1 + $(nproc) - 1) / $(nproc)))
cached_times=()
full_times=()
sha1_times=()
for _ in $(seq "$runs"); do
  cached_times+=("$(span "$(launch "$data" cached)" verify-local)")
  full_times+=("$(span "$(launch "$data" full)" verify-local)")
  t0="$(now)"
  find "$data/Bundles" -name '*.bundle' ! -name assetinfo.bundle -print0 |
    xargs -0 -P "$(nproc)" -n "$per_process" sha1sum >/dev/null
  t1="$(now)"
  sha1_times+=("$(seconds "$t0" "$t1")")
done
c="$(median "${cached_times[@]}")"
f="$(median "${full_times[@]}")"
s="$(median "${sha1_times[@]}")"
echo "local check of $bundles x 5 MiB, up to date, on $where (median of $runs): with the digest" \
  "cache ${c} s (target <= 0.005 s), verify = \"full\" ${f} s, sha1sum -P $(nproc) ${s} s;" \
  "ratio to full $(ratio "$c" "$f"), to sha1sum $(ratio "$c" "$s")"
