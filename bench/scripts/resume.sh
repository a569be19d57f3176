#!/usr/bin/env bash
# A resumed download: one bundle of 1 GiB (a sparse file) from `tavelo serve`, cut off at 90%
# by a fault (--fault ...=cut:BYTES) so that the launch ends with the network error box; then
# the server runs again without the fault and the next launch finishes the bundle. Counted: the
# bytes the server sent on its sockets during the second launch (its send calls, traced with
# strace; the answers' heads included). Target: at most 15% of the bundle's size. The peer is
# the same launch from an empty data folder, which is sent the whole bundle.
set -euo pipefail

build="${TAVELO_BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build/default}"
tavelo="$build/tavelo"
[ -x "$tavelo" ] || { echo "no $tavelo: run ./dev build first" >&2; exit 1; }
size=$((1024 * 1024 * 1024))
cut=$((size * 9 / 10))

work="$(mktemp -d "${TMPDIR:-/tmp}/tavelo-bench.XXXXXX")"
source "$(dirname "$0")/../lib/launcher.sh"
fast="$(fast_folder 2200)"
cleanup() {
  stop_serve
  rm -rf "$work" "$fast"
}
trap cleanup EXIT

mkdir -p "$release" "$work/package" "$work/assets"
truncate -s "$size" "$release/big.bundle"
printf 'QX = {Launch = {Start = function() tavelo.log("bench") end}}\n' >"$release/hybridscripts.bundle"
{
  echo "JWGame Version = $version|android|1"
  for name in big hybridscripts; do
    f="$release/$name.bundle"
    echo "0:$name:223:$(sha1sum "$f" | awk '{ print toupper($1) }'):$(stat -c %s "$f")"
  done
} >"$release/assetinfo.bundle"
machine_line

command -v strace >/dev/null || { echo "strace is missing: apt-get install -y strace" >&2; exit 1; }
# measured_launch DATA: one launch against a fresh server without faults, whose send calls are
# traced; prints the bytes the server sent, the launch's exit status and its seconds.
measured_launch() {
  local status=0 t0 t1 tracer
  start_serve "$(launcher_config 1 1)"
  strace -f -qq -p "$serve_pid" -e trace=sendto,sendmsg -e status=successful -o "$work/sent.trace" &
  tracer=$!
  sleep 1  # until it has attached to every thread
  t0="$(now)"
  "$tavelo" launch --config "$(launcher_config 1)" --data-dir "$1" --package-dir "$work/package" \
    --assets-dir "$work/assets" --yes --exit-after-handoff >"$work/launch.log" 2>&1 || status=$?
  t1="$(now)"
  stop_serve
  wait "$tracer" || true
  echo "$(awk '/^[0-9]+ +(sendto|sendmsg)\(/ { n += $NF } END { printf "%d", n }' "$work/sent.trace")" \
    "$status" "$(seconds "$t0" "$t1")"
}
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

start_serve "$(launcher_config 1 1)" "/release/$version/android/big.bundle=cut:$cut"
fresh "$fast/data"
status=0
"$tavelo" launch --config "$(launcher_config 1)" --data-dir "$fast/data" --package-dir "$work/package" \
  --assets-dir "$work/assets" --yes --exit-after-handoff >"$work/launch.log" 2>&1 || status=$?
[ "$status" -eq 3 ] || { echo "the cut-off launch ended with $status, not 3:" >&2; cat "$work/launch.log" >&2; exit 1; }
kept="$(stat -c %s "$fast/data/Bundles/big.bundle.download" 2>/dev/null || echo 0)"
stop_serve

read -r again status t_again <<<"$(measured_launch "$fast/data")"
[ "$status" -eq 0 ] || { echo "the resuming launch ended with $status:" >&2; cat "$work/launch.log" >&2; exit 1; }
cmp -s "$fast/data/Bundles/big.bundle" "$release/big.bundle" || { echo "the bundle differs" >&2; exit 1; }
rm -rf "$fast/data"
fresh "$fast/whole"
read -r whole status t_whole <<<"$(measured_launch "$fast/whole")"
[ "$status" -eq 0 ] || { echo "the launch from an empty folder ended with $status" >&2; exit 1; }

echo "1 GiB bundle cut off at 90% ($(mib "$kept") MiB kept), next launch: the server sent" \
  "$(mib "$again") MiB, $(awk -v a="$again" -v s="$size" 'BEGIN { printf "%.1f", 100 * a / s }')% of the bundle" \
  "(target <= 15%), in ${t_again} s; from an empty folder it sent $(mib "$whole") MiB in ${t_whole} s," \
  "ratio $(ratio "$again" "$whole")"
