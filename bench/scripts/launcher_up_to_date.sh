#!/usr/bin/env bash
# The up-to-date launch: `tavelo launch --exit-after-handoff` from exec to exit, with 200 bundles
# of 5 MiB installed and current and the digest cache warm, unsigned and signed, against curl
# fetching the same files in the same order of dependence (the version record, then the
# manifest and the patch index, each with its signature when signed), from nginx:
#   1. on loopback (curl: one process, one request after another over one connection),
#   2. through bench/scripts/shaped_link.py (25 ms each way, 20 Mbit/s shared; curl: the record,
#      then the others at once, as the launcher asks for them). SHAPED=0 leaves it out.
# Targets: the launch at most the frames its flow prescribes plus 1.5 times curl on loopback, plus
# 1.1 times curl through the shaped link. Those frames: the version check and the manifest
# comparison each go on in the first frame after their answer (the comparison at once when the
# answer came in during the local check), and the hand-off follows three frame ends after the
# comparison, the first at the end of the comparison's own frame: at most four frames of 1/60 s
# from the first frame on; each line says how many the trace shows. Also printed: the flushes
# (fsync, fdatasync) of one launch in its data folder, by strace; the data folder is on disk
# (under TMPDIR), where a flush costs. RUNS (default 9) launches and curl runs alternate for each
# median; SHOW_RUNS=1 prints each run, TRACE_OUT=PREFIX keeps the last trace of each mode, and
# SHOW_FLUSHES=PREFIX the strace log of the flushes.
# Installs nginx (Debian package) when it is missing, runs it on a free loopback port with a
# configuration of its own, and stops it at the end.
set -euo pipefail

build="${TAVELO_BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build/default}"
tavelo="$build/tavelo"
[ -x "$tavelo" ] || { echo "no $tavelo: run ./dev build first" >&2; exit 1; }

runs="${RUNS:-9}"
shaped="${SHAPED:-1}"
bundles=200
frames=0.0667  # four frames of 1/60 s
work="$(mktemp -d "${TMPDIR:-/tmp}/tavelo-bench.XXXXXX")"
source "$(dirname "$0")/../lib/nginx.sh"
source "$(dirname "$0")/../lib/launch_config.sh"
proxy_pid=""
cleanup() {
  [ -z "$proxy_pid" ] || { kill "$proxy_pid" 2>/dev/null || true; wait "$proxy_pid" 2>/dev/null || true; }
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Two releases of the same bundles, one signed, each with its version record for nginx's /v.
version=1.14.223
mkdir -p "$work/src" "$work/package" "$work/assets"
head -c $((5 * 1024 * 1024)) /dev/urandom >"$work/src/b000.bundle"
for ((i = 1; i < bundles; i++)); do ln "$work/src/b000.bundle" "$(printf '%s/src/b%03d.bundle' "$work" "$i")"; done
printf 'QX = {Launch = {Start = function() tavelo.log("bench") end}}\n' >"$work/src/hybridscripts.bundle"
public_key="$("$tavelo" keygen --out "$work/release.key" 2>/dev/null | sed -n 's/^[Pp]ublic key: //p')"
[ -n "$public_key" ] || { echo "tavelo keygen printed no public key" >&2; exit 1; }
for mode in unsigned signed; do
  sign=()
  [ "$mode" = unsigned ] || sign=(--sign-key "$work/release.key")
  "$tavelo" content build "$work/src" --out "$work/www/$mode" --version "$version" "${sign[@]}" >/dev/null
  # As the version service sends it: one element, the domain list values enciphered.
  python3 -c 'import json, subprocess, sys
record = json.load(open(sys.argv[1]))
for member in ("updateDomainSwitch", "updateTime"):
    if member in record:
        record[member] = subprocess.run([sys.argv[2], "cipher", "server-encrypt", record[member]],
                                        check=True, capture_output=True, text=True).stdout.strip()
print(json.dumps([record]))' "$work/www/$mode/version.json" "$tavelo" >"$work/www/$mode/v.json"
done
chmod -R a+rX "$work"
# nginx serves the release that "current" points to: the record at /v (the launcher's
# http://gm.bench.test/v), the content under /release/ (http://update.bench.test/release/...).
serve() { ln -sfn "$work/www/$1" "$work/www/current"; }
serve unsigned
start_nginx 2 256 /v \
  "location = /v { default_type application/json; alias $work/www/current/v.json; }
   location /release/ { root $work/www/current; }"

# launch_config MODE PORT: every host on 127.0.0.1:PORT; prints the file's path.
launch_config() {
  local key=""
  [ "$1" = unsigned ] || key="$public_key"
  launch_toml "127.0.0.1:$2" "public_key = \"$key\"" >"$work/launch-$1-$2.toml"
  echo "$work/launch-$1-$2.toml"
}

# The installed content of each mode, on disk: the release's bundles (hard links of the
# release's files, so that nothing but the launcher's own files is written), its manifest and
# signature; then one launch fills the digest cache, and a second's wait lets it be trusted.
content="release/$version/android"
for mode in unsigned signed; do
  mkdir -p "$work/data-$mode/Bundles"
  for f in "$work/www/$mode/$content"/*; do ln "$f" "$work/data-$mode/Bundles/"; done
done

launch() {  # launch MODE PORT: one launch to the hand-off, from exec to exit; prints seconds
  local config t0 t1
  config="$(launch_config "$1" "$2")"
  serve "$1"
  t0="$(now)"
  "${runner[@]}" "$tavelo" launch --config "$config" --data-dir "$work/data-$1" \
    --package-dir "$work/package" --assets-dir "$work/assets" --yes --exit-after-handoff \
    --trace "$work/trace.json" \
    >"$work/launch.log" 2>&1 || { echo "tavelo launch failed:" >&2; cat "$work/launch.log" >&2; exit 1; }
  t1="$(now)"
  [ -z "${TRACE_OUT:-}" ] || cp "$work/trace.json" "$TRACE_OUT-$1.json"  # the last launch's trace
  echo "$(seconds "$t0" "$t1") $(flow_of "$work/trace.json")"
}
runner=()
# The flow's time from the version check's start (the first frame) to the hand-off's, by the trace.
flow_of() {
  python3 -c 'import json, sys
ts = {e["name"]: e["ts"] for e in json.load(open(sys.argv[1]))["traceEvents"] if e.get("ph") == "X"}
print("%.4f" % ((ts["hand-off"] - ts["version-check"]) / 1e6))' "$1"
}

# curl_peer MODE PORT WAY: the same files; WAY "serial" (one process, one after another) or
# "dependent" (the record, then the others at once). Prints seconds.
curl_peer() {
  local base="http://127.0.0.1:$2" files t0 t1
  files=("$base/release/$version/android/assetinfo.bundle")
  [ "$1" = unsigned ] || files+=("$base/release/$version/android/assetinfo.bundle.sig")
  files+=("$base/release/$version/android/patches.index")
  [ "$1" = unsigned ] || files+=("$base/release/$version/android/patches.index.sig")
  serve "$1"
  local outs=()
  for _ in "${files[@]}"; do outs+=(-o /dev/null); done
  t0="$(now)"
  if [ "$3" = serial ]; then
    curl -s -o /dev/null "$base/v?channel=android_quiver&version=77" "${outs[@]}" "${files[@]}"
  else
    curl -s -o /dev/null "$base/v?channel=android_quiver&version=77"
    curl -s --no-progress-meter -Z --parallel-immediate "${outs[@]}" "${files[@]}"
  fi
  t1="$(now)"
  seconds "$t0" "$t1"
}

echo "machine: $(nproc) cores, $(uname -m), $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)," \
  "curl $(curl --version | awk 'NR == 1 { print $2 }'), nginx $("$nginx_bin" -v 2>&1 | sed 's|.*/||')," \
  "data folder on $(df -PT "$work" | awk 'NR == 2 { print $2 }')"
for mode in unsigned signed; do
  launch "$mode" "$port" >/dev/null  # the first launch fills the digest cache
done
# The signed launches check what they take: one line names the release statement they accepted.
grep -q "version check: release 1" "$work/data-signed/launcher.log" ||
  { echo "the signed launch checked no release statement:" >&2; cat "$work/launch.log" >&2; exit 1; }
sleep 1

# figure LABEL PORT WAY FACTOR: the medians of RUNS launches and curl runs, alternating.
figure() {
  local label="$1" p="$2" way="$3" factor="$4" mode
  for mode in unsigned signed; do
    local walls=() flows=() theirs=() run
    for _ in $(seq "$runs"); do
      read -r -a run <<<"$(launch "$mode" "$p")"
      walls+=("${run[0]}")
      flows+=("${run[1]}")
      [ -z "${SHOW_RUNS:-}" ] || echo "  run: ${run[*]}" >&2
      theirs+=("$(curl_peer "$mode" "$p" "$way")")
    done
    local l f c bound
    l="$(median "${walls[@]}")"
    f="$(median "${flows[@]}")"
    c="$(median "${theirs[@]}")"
    bound="$(awk -v f="$frames" -v k="$factor" -v c="$c" 'BEGIN { printf "%.4f", f + k * c }')"
    local seen verdict rest
    seen="$(awk -v f="$f" 'BEGIN { printf "%.1f", f * 60 }')"
    verdict="$(awk -v a="$l" -v b="$bound" 'BEGIN { if (a <= b) print "met"; else print "missed" }')"
    rest="$(awk -v a="$l" -v f="$frames" -v b="$c" 'BEGIN { printf "%.2f", (a - f) / b }')"
    echo "up-to-date launch, $mode, $label (median of $runs): tavelo ${l} s (first frame to" \
      "hand-off ${f} s, ${seen} frames), curl ${c} s; target 4 frames + $factor x curl =" \
      "${bound} s: ${verdict}; (tavelo - 4 frames) / curl ${rest}"
  done
}

figure "loopback" "$port" serial 1.5
if command -v strace >/dev/null; then
  for mode in unsigned signed; do
    runner=(strace -f -qq -y -ttt -e trace=fsync,fdatasync -o "$work/flushes")
    launch "$mode" "$port" >/dev/null
    runner=()
    echo "  flushes of one $mode up-to-date launch (strace): $(grep -E '^[0-9]+ +[0-9.]+ f(data)?sync\(' "$work/flushes" | grep -c "data-$mode" || true)"
    [ -z "${SHOW_FLUSHES:-}" ] || cp "$work/flushes" "$SHOW_FLUSHES.$mode"
  done
fi

if [ "$shaped" = 1 ]; then
  python3 "$(dirname "$0")/shaped_link.py" --rate-mbit 20 --delay-ms 25 --forward "0:$port" >"$work/proxy.out" &
  proxy_pid=$!
  for _ in $(seq 50); do
    [ -s "$work/proxy.out" ] && break
    sleep 0.1
  done
  # "forward 127.0.0.1:LISTEN -> 127.0.0.1:TARGET"
  figure "through a shaped link of 50 ms round trips and 20 Mbit/s" \
    "$(sed -n '1s/^forward 127.0.0.1:\([0-9]*\) .*/\1/p' "$work/proxy.out")" dependent 1.1
fi
