#!/usr/bin/env bash
# The launcher's content phases against standard tools on the same files, with `tavelo launch`
# against nginx on 127.0.0.1 and the phases read from its trace:
#   1. "verify-local": the check of 200 installed bundles of 5 MiB against their manifest, against
#      sha1sum over the same files with as many processes as cores (target: at most 1.2 times).
#   2. "downloads" at download_concurrency 1: the 200 bundles from nginx, against one curl run
#      fetching the same URLs one after another (target: at most 1.1 times).
#   3. "downloads" at download_concurrency 8, against curl --parallel --parallel-max 8 (target: at
#      most 1.0 times).
# Installs nginx (Debian package) when it is missing, runs it on a free loopback port with a
# configuration of its own, and stops it at the end.
set -euo pipefail

build="${TAVELO_BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build/default}"
tavelo="$build/tavelo"
[ -x "$tavelo" ] || { echo "no $tavelo: run ./dev build first" >&2; exit 1; }

bundles=200
runs=5
# The launcher's data folder and curl's output go to memory (tmpfs) when there is room, so the
# ratios compare the two download paths rather than the disk's flush of every file, which the
# launcher does before a bundle takes its name and curl does not. A disk line is printed beside.
work="$(mktemp -d "${TMPDIR:-/tmp}/tavelo-bench.XXXXXX")"
fast="$work/fast"
if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $((2600 * 1024)) ]; then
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

# The release 1.14.223: 200 bundles of 5 MiB (hard links of one file, so the server reads the
# same pages that curl does) and a game logic that returns at once.
version=1.14.223
release="$work/www/release/$version/android"
mkdir -p "$release" "$work/package" "$work/assets"
head -c $((5 * 1024 * 1024)) /dev/urandom >"$release/b000.bundle"
for i in $(seq 1 $((bundles - 1))); do
  ln "$release/b000.bundle" "$release/$(printf 'b%03d' "$i").bundle"
done
printf 'QX = {Launch = {Start = function() tavelo.log("bench") end}}\n' >"$release/hybridscripts.bundle"
{
  echo "JWGame Version = $version|android|1"
  for f in "$release"/*.bundle; do
    name="$(basename "$f" .bundle)"
    digest="$(sha1sum "$f" | awk '{ print toupper($1) }')"
    echo "0:$name:223:$digest:$(stat -c %s "$f")"
  done
} >"$work/assetinfo.bundle"
mv "$work/assetinfo.bundle" "$release/assetinfo.bundle"
chmod -R a+rX "$work"  # nginx's workers may run as another user

start_nginx 2 256 /v \
  "location = /v { default_type application/json; return 200 '[{\"major\": 1, \"minor\": \"$version\"}]'; }"

config() {  # config CONCURRENCY: the launcher's configuration, every host on the nginx above
  # The local check figure hashes every bundle; launcher_local_check.sh times the cache.
  launch_toml "127.0.0.1:$port" "download_concurrency = $1
verify = \"full\"" >"$work/launch-$1.toml"
  echo "$work/launch-$1.toml"
}
: >"$work/curl.list"
for f in "$release"/*.bundle; do
  [ "$(basename "$f")" = assetinfo.bundle ] && continue
  printf 'url = "http://127.0.0.1:%s/release/%s/android/%s"\noutput = "%s"\n' \
    "$port" "$version" "$(basename "$f")" "OUT/$(basename "$f")" >>"$work/curl.list"
done

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# The duration of the trace's complete event NAME, in seconds (the trace lists "dur" before
# "name" in every event).
span() {  # span TRACE NAME
  awk -v want="\"$2\"," '/"dur":/ { d = $2 } /"name":/ && $2 == want { printf "%.3f", d / 1e6; found = 1 }
    END { if (!found) exit 1 }' "$1" | tr -d ','
}
runner=()  # what runs the launch: nothing, or a timer that notes its peak memory
launch() {  # launch CONFIG DATA: one launch to the hand-off; prints its trace file
  "${runner[@]}" "$tavelo" launch --config "$1" --data-dir "$2" --package-dir "$work/package" \
    --assets-dir "$work/assets" --yes --exit-after-handoff --trace "$work/trace.json" \
    >"$work/launch.log" 2>&1 || { echo "tavelo launch failed:" >&2; cat "$work/launch.log" >&2; exit 1; }
  echo "$work/trace.json"
}
fresh() { rm -rf "$1" && mkdir -p "$1" && sync; }
time_downloads() {  # time_downloads CONCURRENCY DATA: the launcher's download phase
  fresh "$2"
  span "$(launch "$(config "$1")" "$2")" downloads
}
time_curl() {  # time_curl OUTDIR [curl options]: one curl run fetching the same bundles
  local out="$1" t0 t1
  shift
  fresh "$out"
  sed "s|OUT/|$out/|" "$work/curl.list" >"$work/curl-now.list"
  t0="$(now)"
  curl -sS --no-progress-meter --fail "$@" -K "$work/curl-now.list"
  t1="$(now)"
  seconds "$t0" "$t1"
}

echo "machine: $(nproc) cores, $(uname -m), $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)," \
  "curl $(curl --version | awk 'NR == 1 { print $2 }'), nginx $("$nginx_bin" -v 2>&1 | sed 's|.*/||')"
where="tmpfs"
[ "$fast" != "$work/fast" ] || where="disk"

# 1. The local check: every bundle installed, the server's content still newer than the app's.
data="$fast/data"
time_downloads 1 "$data" >/dev/null
per_process=$(((bundles + 1 + $(nproc) - 1) / $(nproc)))
verify_times=()
sha1_times=()
for _ in $(seq "$runs"); do
  verify_times+=("$(span "$(launch "$(config 1)" "$data")" verify-local)")
  t0="$(now)"
  find "$data/Bundles" -name '*.bundle' ! -name assetinfo.bundle -print0 |
    xargs -0 -P "$(nproc)" -n "$per_process" sha1sum >/dev/null
  t1="$(now)"
  sha1_times+=("$(seconds "$t0" "$t1")")
done
v="$(median "${verify_times[@]}")"
s="$(median "${sha1_times[@]}")"
echo "local check of $bundles x 5 MiB on $where (median of $runs): tavelo ${v} s," \
  "sha1sum -P $(nproc) ${s} s, ratio $(ratio "$v" "$s") (target <= 1.20)"
rm -rf "$data"

# 2 and 3. The downloads, alternating with curl on the same folder.
for concurrency in 1 8; do
  curl_options=()
  target=1.10
  if [ "$concurrency" -gt 1 ]; then
    curl_options=(--parallel --parallel-max "$concurrency")
    target=1.00
  fi
  launcher_times=()
  curl_times=()
  for _ in $(seq "$runs"); do
    launcher_times+=("$(time_downloads "$concurrency" "$fast/data")")
    curl_times+=("$(time_curl "$fast/curl" "${curl_options[@]}")")
  done
  l="$(median "${launcher_times[@]}")"
  c="$(median "${curl_times[@]}")"
  echo "downloads of $bundles x 5 MiB at concurrency $concurrency on $where (median of $runs):" \
    "tavelo ${l} s, curl ${c} s, ratio $(ratio "$l" "$c") (target <= $target)"
  rm -rf "$fast/data" "$fast/curl"
done

disk="$work"
[ "$where" = tmpfs ] || disk="$fast"
[ ! -x /usr/bin/time ] || runner=(/usr/bin/time -f %M -o "$work/peak-kib")
l="$(time_downloads 1 "$disk/data")"
runner=()
t0="$(now)"
time_curl "$disk/curl" >/dev/null
sync
t1="$(now)"
echo "  the same at concurrency 1 on disk, every file flushed: tavelo ${l} s," \
  "curl + sync $(seconds "$t0" "$t1") s"
if [ -f "$work/peak-kib" ]; then
  echo "  peak resident memory of that launch, which downloaded 1000 MiB:" \
    "$(awk '{ printf "%.1f", $1 / 1024 }' "$work/peak-kib") MiB"
fi
