#!/usr/bin/env bash
# The engine's HTTP client against curl, both downloading from nginx on 127.0.0.1:
#   1. 200 files of 5 MiB (1 GiB) over one reused connection: time against one curl run
#      fetching the same 200 URLs to files (target: at most 1.10 times curl's).
#   2. One 1 GiB download to a file: peak resident memory (target: under 64 MiB).
# Installs nginx (Debian package) when it is missing, runs it on a free loopback port with a
# configuration of its own, and stops it at the end.
set -euo pipefail

build="${TAVELO_BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build/default}"
driver="$build/bench/http_download_bench"
[ -x "$driver" ] || { echo "no $driver: run ./dev build first" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tavelo-bench.XXXXXX")"
# The ratio compares the two HTTP stacks, so their files go to memory (tmpfs) when there is
# room: on a disk the engine's flush of every file before its rename, which curl does not do,
# would be measured instead. A disk run with equal durability is printed beside it.
fast="$work/out"
if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $((1200 * 1024)) ]; then
  fast="$(mktemp -d /dev/shm/tavelo-bench.XXXXXX)"
fi
source "$(dirname "$0")/../lib/nginx.sh"
cleanup() {
  stop_nginx
  rm -rf "$work"
  [ "$fast" = "$work/out" ] || rm -rf "$fast"
}
trap cleanup EXIT

# 200 names for one 5 MiB file (hard links), and one sparse 1 GiB file.
mkdir -p "$work/www/files"
head -c $((5 * 1024 * 1024)) /dev/urandom >"$work/www/files/f000"
for i in $(seq 1 199); do ln "$work/www/files/f000" "$work/www/files/$(printf 'f%03d' "$i")"; done
truncate -s 1G "$work/www/big"
chmod -R a+rX "$work"  # nginx's workers may run as another user

start_nginx 1 64 /files/f000
base="http://127.0.0.1:$port"

# The same 200 downloads, written for curl's config reader and for the driver.
lists() {  # lists OUTDIR
  : >"$work/curl.list"
  : >"$work/tavelo.list"
  for i in $(seq 0 199); do
    local name
    name="$(printf 'f%03d' "$i")"
    printf 'url = "%s"\noutput = "%s"\n' "$base/files/$name" "$1/$name" >>"$work/curl.list"
    printf '%s %s\n' "$base/files/$name" "$1/$name" >>"$work/tavelo.list"
  done
}
now() { date +%s.%N; }
fresh() { rm -rf "$1" && mkdir -p "$1" && sync; }
# Wall time of one run of each, from an empty folder with nothing left to write back.
time_curl() {  # time_curl OUTDIR [sync]
  fresh "$1"
  local t0 t1
  t0="$(now)"
  curl -sS --fail -K "$work/curl.list"
  [ "${2:-}" != sync ] || sync
  t1="$(now)"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
time_tavelo() {  # time_tavelo OUTDIR
  fresh "$1"
  local t0 t1
  t0="$(now)"
  "$driver" "$work/tavelo.list" >/dev/null
  t1="$(now)"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "machine: $(nproc) cores, $(uname -m), curl $(curl --version | awk 'NR == 1 { print $2 }'), nginx $("$nginx_bin" -v 2>&1 | sed 's|.*/||')"

lists "$fast"
curl_times=()
tavelo_times=()
for _ in 1 2 3 4 5; do
  curl_times+=("$(time_curl "$fast")")
  tavelo_times+=("$(time_tavelo "$fast")")
done
c="$(median "${curl_times[@]}")"
t="$(median "${tavelo_times[@]}")"
where="tmpfs"
[ "$fast" != "$work/out" ] || where="disk"
echo "200 x 5 MiB, one connection, files on $where (median of 5): tavelo ${t} s, curl ${c} s," \
  "ratio $(ratio "$t" "$c") (target <= 1.10)"
rm -rf "$fast"/*

lists "$work/out"
c="$(time_curl "$work/out" sync)"
t="$(time_tavelo "$work/out")"
echo "  the same on disk, every file flushed: tavelo ${t} s, curl + sync ${c} s," \
  "ratio $(ratio "$t" "$c")"
rm -rf "$work/out"

mkdir -p "$work/out"
printf '%s %s\n' "$base/big" "$work/out/big" >"$work/big.list"
result="$("$driver" "$work/big.list")"
rss="$(sed 's/.*peak_rss_mib=\([0-9.]*\).*/\1/' <<<"$result")"
seconds="$(sed 's/.*seconds=\([0-9.]*\).*/\1/' <<<"$result")"
echo "1 GiB to one file on disk: peak resident memory ${rss} MiB (target < 64), ${seconds} s"
