#!/usr/bin/env bash
# The whole update over a link shaped like a phone's: 50 ms round trip and 20 Mbit/s each way,
# made of two vde switches joined by a wirefilter (-d 25 -b 2500000), each switch with a tap
# interface in a network namespace of this script's own (the launcher in one, `tavelo serve` in
# the other, 10.77.0.1 and 10.77.0.2). The data folder holds release 1.14.223 (ten bundles of
# 8 MiB and the game logic); the server offers 1.14.224, in which all ten changed by 2 % in
# scattered edits. Timed: `tavelo launch --yes --exit-after-handoff` from start to end, with the
# release's patches and with the same release built --no-deltas, alternating, median of RUNS
# (default 3). Target: at most 0.2 times the update without patches.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVELO_BUILD_DIR:-$here/../build/default}"
tavelo="$build/tavelo"
[ -x "$tavelo" ] || { echo "no $tavelo: run ./dev build first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "the shaped link needs root (network namespaces, tap)" >&2; exit 1; }
runs="${RUNS:-3}"
source "$here/lib/packages.sh"
need_packages vde-switch vde-wirefilter iproute2 iputils-ping curl

work="$(mktemp -d "${TMPDIR:-/tmp}/tavelo-bench.XXXXXX")"
source "$here/lib/launcher.sh"
client=tvbench-phone-$$
server=tvbench-cdn-$$
cleanup() {
  for pidfile in "$work"/*.pid; do
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  ip netns del "$client" 2>/dev/null || true
  ip netns del "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The link.
ip netns add "$client"
ip netns add "$server"
ip netns exec "$client" vde_switch -s "$work/sw-phone" -t tvtap0 -d -p "$work/sw-phone.pid"
ip netns exec "$server" vde_switch -s "$work/sw-cdn" -t tvtap1 -d -p "$work/sw-cdn.pid"
wirefilter -v "$work/sw-phone:$work/sw-cdn" -d 25 -b 2500000 --daemon --pidfile "$work/wirefilter.pid"
ip netns exec "$client" sh -c 'ip link set lo up && ip addr add 10.77.0.1/24 dev tvtap0 && ip link set tvtap0 up'
ip netns exec "$server" sh -c 'ip link set lo up && ip addr add 10.77.0.2/24 dev tvtap1 && ip link set tvtap1 up'
for _ in $(seq 50); do
  ip netns exec "$client" ping -c 1 -W 1 10.77.0.2 >/dev/null 2>&1 && break
  sleep 0.1
done
rtt=$(ip netns exec "$client" ping -c 3 -q 10.77.0.2 | awk -F/ '/rtt/ { print $5 }')

# The releases: 1.14.223, then 1.14.224 with and without patches, in two content roots.
mkdir -p "$work/src223" "$work/src224" "$work/package" "$work/assets"
for i in $(seq 0 9); do
  python3 "$here/lib/patch_corpus.py" "$work/src223/b$i.bundle" "$work/src224/b$i.bundle" 8 incompressible 2 "$i"
done
printf 'QX = {Launch = {Start = function() tavelo.log("bench") end}}\n' >"$work/src223/hybridscripts.bundle"
cp "$work/src223/hybridscripts.bundle" "$work/src224/"
config="$(launcher_config 8 8080 10.77.0.2)"
for root in patched whole; do
  "$tavelo" content build "$work/src223" --out "$work/$root" --version 1.14.223 --config "$config" >/dev/null
done
"$tavelo" content build "$work/src224" --out "$work/patched" --version 1.14.224 --config "$config" >/dev/null
"$tavelo" content build "$work/src224" --out "$work/whole" --version 1.14.224 --no-deltas --config "$config" >/dev/null
patch_bytes=$(awk -F: 'NR > 1 { s += $4 } END { print s }' "$work/patched/release/1.14.224/android/patches.index")
whole_bytes=$(du -cb "$work/src224"/b*.bundle | awk 'END { print $1 }')

serve() {  # serve ROOT: tavelo serve on 10.77.0.2:8080 in the server's namespace
  ip netns exec "$server" "$tavelo" serve --root "$1" --config "$config" --host 10.77.0.2 --port 8080 \
    >"$work/serve.out" 2>"$work/serve.log" &
  echo $! >"$work/serve.pid"
  for _ in $(seq 100); do
    ip netns exec "$client" curl -s -o /dev/null "http://10.77.0.2:8080/release/1.14.224/android/assetinfo.bundle" -H 'Host: update.bench.test' && return 0
    sleep 0.1
  done
  echo "tavelo serve did not start:" >&2
  cat "$work/serve.log" >&2
  exit 1
}
unserve() { kill "$(cat "$work/serve.pid")"; wait "$(cat "$work/serve.pid")" 2>/dev/null || true; rm -f "$work/serve.pid"; }

# The installed release 1.14.223, made once by a launch and copied before every run.
printf '{"major": 1, "minor": "1.14.223"}\n' >"$work/patched/version.json.223"
mv "$work/patched/version.json" "$work/patched/version.json.224"
mv "$work/patched/version.json.223" "$work/patched/version.json"
serve "$work/patched"
ip netns exec "$client" "$tavelo" launch --config "$config" --data-dir "$work/installed" \
  --package-dir "$work/package" --assets-dir "$work/assets" --yes --exit-after-handoff >"$work/first.log" 2>&1 \
  || { echo "the first launch failed:" >&2; cat "$work/first.log" >&2; exit 1; }
unserve
mv "$work/patched/version.json.224" "$work/patched/version.json"

# update ROOT: one launch from the installed 1.14.223 to 1.14.224 served from ROOT; prints its
# seconds and the bytes that its trace says the download phase received.
update() {
  rm -rf "$work/data" && cp -a "$work/installed" "$work/data"
  serve "$1"
  local start end
  start=$(now)
  ip netns exec "$client" "$tavelo" launch --config "$config" --data-dir "$work/data" \
    --package-dir "$work/package" --assets-dir "$work/assets" --yes --exit-after-handoff \
    --trace "$work/trace.json" >"$work/launch.log" 2>&1 \
    || { echo "tavelo launch failed:" >&2; cat "$work/launch.log" >&2; exit 1; }
  end=$(now)
  unserve
  cmp -s "$work/data/Bundles/b0.bundle" "$work/src224/b0.bundle" || { echo "the update installed other bytes" >&2; exit 1; }
  echo "$(seconds "$start" "$end") $(grep -o '"received": *[0-9]*' "$work/trace.json" | grep -o '[0-9]*$')"
}

pairs=()
patched=() whole=()
for _ in $(seq "$runs"); do
  read -r p received_p < <(update "$work/patched")
  read -r w received_w < <(update "$work/whole")
  patched+=("$p") whole+=("$w") pairs+=("$p" "$w")
done
echo "machine: $(nproc) cores, $(uname -m), $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo); link: ping rtt $rtt ms, wirefilter -d 25 -b 2500000 (20 Mbit/s)"
echo "update of 10 x 8 MiB changed by 2 % (median of $runs): with patches $(median "${patched[@]}") s ($received_p bytes received, patches $patch_bytes), without $(median "${whole[@]}") s ($received_w bytes received, bundles $whole_bytes), ratio $(paired_ratio "${pairs[@]}") (target <= 0.20)"
