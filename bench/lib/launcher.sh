# Helpers for the scripts that time `tavelo launch` against standard tools: a release of many
# bundles, a launcher configuration pointing every host at one server, one launch to the
# hand-off with its trace, and the statistics the scripts print.
# Source it after setting `work` and `tavelo`.

source "$(dirname "${BASH_SOURCE[0]}")/launch_config.sh"

version=1.14.223
release="$work/www/release/$version/android"

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# The median of the ratios of runs taken side by side (A1 B1 A2 B2 ...): on a shared machine
# whose load changes between runs, steadier than the ratio of the two medians.
paired_ratio() {
  local ratios=()
  while [ $# -ge 2 ]; do
    ratios+=("$(awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }')")
    shift 2
  done
  printf '%.2f' "$(median "${ratios[@]}")"
}
fresh() { rm -rf "$1" && mkdir -p "$1" && sync; }

# make_release COUNT BYTES: COUNT bundles of BYTES each (hard links of one file, so the server
# reads the same pages that curl does), a game logic that returns at once, and the manifest.
make_release() {
  mkdir -p "$release" "$work/package" "$work/assets"
  head -c "$2" /dev/urandom >"$release/b0000.bundle"
  for i in $(seq 1 $(($1 - 1))); do
    ln "$release/b0000.bundle" "$release/$(printf 'b%04d' "$i").bundle"
  done
  printf 'QX = {Launch = {Start = function() tavelo.log("bench") end}}\n' >"$release/hybridscripts.bundle"
  local digest size
  digest="$(sha1sum "$release/b0000.bundle" | awk '{ print toupper($1) }')"
  size="$(stat -c %s "$release/b0000.bundle")"
  {
    echo "JWGame Version = $version|android|1"
    for i in $(seq 0 $(($1 - 1))); do
      printf '0:b%04d:223:%s:%s\n' "$i" "$digest" "$size"
    done
    echo "0:hybridscripts:223:$(sha1sum "$release/hybridscripts.bundle" | awk '{ print toupper($1) }'):$(stat -c %s "$release/hybridscripts.bundle")"
  } >"$work/assetinfo.bundle"
  mv "$work/assetinfo.bundle" "$release/assetinfo.bundle"
  chmod -R a+rX "$work"  # nginx's workers may run as another user
  # The same downloads for curl's config reader; OUT/ stands for the output folder.
  : >"$work/curl.list"
  for f in "$release"/*.bundle; do
    [ "$(basename "$f")" = assetinfo.bundle ] && continue
    printf 'url = "http://127.0.0.1:%s/release/%s/android/%s"\noutput = "%s"\n' \
      "$port" "$version" "$(basename "$f")" "OUT/$(basename "$f")" >>"$work/curl.list"
  done
}

# launcher_config CONCURRENCY [PORT] [ADDRESS]: the launcher's configuration, every host on the
# server at ADDRESS (default 127.0.0.1) and PORT (default $port); prints its path.
launcher_config() {
  local p="${2:-$port}" a="${3:-127.0.0.1}"
  launch_toml "$a:$p" "download_concurrency = $1" >"$work/launch-$1.toml"
  echo "$work/launch-$1.toml"
}

# The duration of the trace's complete event NAME, in seconds (the trace lists "dur" before
# "name" in every event).
span() {  # span TRACE NAME
  awk -v want="\"$2\"," '/"dur":/ { d = $2 } /"name":/ && $2 == want { printf "%.3f", d / 1e6; found = 1 }
    END { if (!found) exit 1 }' "$1" | tr -d ','
}

runner=()  # what runs the launch: nothing, or a profiler or timer around it
launch() {  # launch CONFIG DATA: one launch to the hand-off; prints its trace file
  "${runner[@]}" "$tavelo" launch --config "$1" --data-dir "$2" --package-dir "$work/package" \
    --assets-dir "$work/assets" --yes --exit-after-handoff --trace "$work/trace.json" \
    >"$work/launch.log" 2>&1 || { echo "tavelo launch failed:" >&2; cat "$work/launch.log" >&2; exit 1; }
  echo "$work/trace.json"
}

# time_downloads CONCURRENCY DATA [PORT]: the launcher's download phase from an empty folder.
time_downloads() {
  fresh "$2"
  span "$(launch "$(launcher_config "$1" "${3:-$port}")" "$2")" downloads
}

# time_curl OUTDIR [curl options]: one curl run fetching the same bundles.
time_curl() {
  local out="$1" t0 t1
  shift
  fresh "$out"
  sed "s|OUT/|$out/|" "$work/curl.list" >"$work/curl-now.list"
  t0="$(now)"
  curl -sS --no-progress-meter --fail "$@" -K "$work/curl-now.list"
  t1="$(now)"
  seconds "$t0" "$t1"
}

machine_line() {
  echo "machine: $(nproc) cores, $(uname -m), $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)," \
    "curl $(curl --version | awk 'NR == 1 { print $2 }')${nginx_bin:+, nginx $("$nginx_bin" -v 2>&1 | sed 's|.*/||')}"
}

# A folder in memory (tmpfs) when it has room for MIB mebibytes, else under $work: the ratios
# compare download paths, not the disk's flush of every file before it takes its name.
fast_folder() {  # fast_folder MIB
  if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $(($1 * 1024)) ]; then
    mktemp -d /dev/shm/tavelo-bench.XXXXXX
  else
    mkdir -p "$work/fast" && echo "$work/fast"
  fi
}

# start_serve CONFIG [FAULT...]: `tavelo serve` on $work/www with that configuration and those
# faults, on a free loopback port, which it sets in `port`. stop_serve ends it.
serve_pid=""
start_serve() {
  local config="$1"
  shift
  local faults=()
  for f in "$@"; do faults+=(--fault "$f"); done
  mkdir -p "$work/www"
  printf '{"major": 1, "minor": "%s"}\n' "$version" >"$work/www/version.json"
  rm -f "$work/serve.out"
  "$tavelo" serve --root "$work/www" --config "$config" "${faults[@]}" >"$work/serve.out" 2>"$work/serve.log" &
  serve_pid=$!
  for _ in $(seq 100); do
    port="$(head -n 1 "$work/serve.out" 2>/dev/null || true)"
    [ -z "$port" ] || return 0
    sleep 0.05
  done
  echo "tavelo serve did not start:" >&2
  cat "$work/serve.log" >&2
  exit 1
}
stop_serve() {
  if [ -n "$serve_pid" ]; then
    kill "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
    serve_pid=""
  fi
}
