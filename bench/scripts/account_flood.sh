#!/usr/bin/env bash
# `tavelo serve` under hostile clients: 100 of each kind (code requests, wrong codes, wrong
# passwords, security questions, new visitors, push saves, lengths that are not digits, slow
# heads), each from a loopback address of its own, while a player from 127.0.0.1 times a
# content GET four times a second and a login every 4 seconds (bench/account_flood_bench).
# Targets: every content GET within 0.1 s and every login within 1 s.
set -euo pipefail

build="${TAVELO_BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build/default}"
tavelo="$build/tavelo"
driver="$build/bench/account_flood_bench"
[ -x "$tavelo" ] && [ -x "$driver" ] || { echo "no $tavelo or $driver: run ./dev build first" >&2; exit 1; }
seconds="${SECONDS_MEASURED:-20}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tavelo-bench.XXXXXX")"
serve_pid=""
cleanup() {
  if [ -n "$serve_pid" ]; then
    kill "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
  fi
  cp "$work/serve.log" "${TMPDIR:-/tmp}/account_flood_serve.log" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www/release/1/android"
head -c 16384 /dev/urandom >"$work/www/release/1/android/a.bundle"
echo '{"major": 1, "minor": "1"}' >"$work/www/version.json"
"$tavelo" serve --root "$work/www" --fixed-code 246810 >"$work/serve.out" 2>"$work/serve.log" &
serve_pid=$!
port=""
for _ in $(seq 100); do
  port="$(head -n 1 "$work/serve.out" 2>/dev/null || true)"
  [ -z "$port" ] || break
  sleep 0.05
done
[ -n "$port" ] || { echo "tavelo serve did not start:" >&2; cat "$work/serve.log" >&2; exit 1; }

echo "machine: $(nproc) cores, $(uname -m), $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
"$driver" "$port" register
# The hostile clients run at a lower priority, as if on machines of their own: the figures are
# the server's, not the share of this machine that the 800 clients would take from it.
nice -n 10 "$driver" "$port" flood $((seconds + 6)) ${KINDS:-} >"$work/flood.out" &
flood_pid=$!
sleep 3
"$driver" "$port" play "$seconds"
wait "$flood_pid"
cat "$work/flood.out"
echo "  peak resident memory of tavelo serve: $(awk '/VmHWM/ { printf "%.1f MiB", $2 / 1024 }' "/proc/$serve_pid/status")"
