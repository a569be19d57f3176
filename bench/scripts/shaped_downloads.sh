#!/usr/bin/env bash
# Downloads over a link shaped like a phone's (bench/scripts/shaped_link.py: one rate each way,
# shared by every connection, and a one-way delay), between `tavelo launch` and `tavelo serve`
# on loopback. Two figures, each the median of RUNS (default 3) launches, timed by the trace's
# `downloads` span and set against the link's limit, the bytes received at the rate plus two
# round trips (a connection's handshake and its first request):
#   - cold: COUNT (default 40) bundles of 5 MiB into an empty folder at COLD_MBIT (default 200)
#     Mbit/s, and `curl --parallel --parallel-max 8` fetching the same files over the same link;
#   - patch update: ten bundles of 8 MiB, each changed by 2 % in scattered edits, from the
#     installed release to the next one with its patches, at PATCH_MBIT (default 20) Mbit/s.
# Both at DELAY_MS (default 25) each way, a 50 ms round trip. Target: at most 1.02 times the limit.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVELO_BUILD_DIR:-$here/../build/default}"
tavelo="$build/tavelo"
[ -x "$tavelo" ] || { echo "no $tavelo: run ./dev build first" >&2; exit 1; }
runs="${RUNS:-3}"
count="${COUNT:-40}"
cold_mbit="${COLD_MBIT:-200}"
patch_mbit="${PATCH_MBIT:-20}"
delay_ms="${DELAY_MS:-25}"
source "$here/lib/packages.sh"
need_packages curl python3

work="$(mktemp -d "${TMPDIR:-/tmp}/tavelo-bench.XXXXXX")"
source "$here/lib/launcher.sh"
fast="$(fast_folder $((count * 5 * 3 + 400)))"
link_pid=""
stop_link() {
  if [ -n "$link_pid" ]; then
    kill "$link_pid" 2>/dev/null || true
    wait "$link_pid" 2>/dev/null || true
    link_pid=""
  fi
}
trap 'stop_link; stop_serve; rm -rf "$work" "$fast"' EXIT

# start_link MBIT: the shaped link from a free port to the server's `port`, which it then
# replaces by its own, so that every configuration made after it goes through the link.
start_link() {
  python3 "$here/scripts/shaped_link.py" --rate-mbit "$1" --delay-ms "$delay_ms" \
    --forward "0:$port" >"$work/link.out" 2>"$work/link.log" &
  link_pid=$!
  for _ in $(seq 100); do
    local p
    p="$(sed -n 's/^forward 127.0.0.1:\([0-9]*\) .*/\1/p' "$work/link.out")"
    if [ -n "$p" ]; then
      port="$p"
      return 0
    fi
    sleep 0.05
  done
  echo "the shaped link did not start:" >&2
  cat "$work/link.log" >&2
  exit 1
}
received() { grep -o '"received": *[0-9]*' "$1" | grep -o '[0-9]*$'; }
# limit BYTES MBIT: the seconds BYTES take at MBIT, plus two round trips.
limit() { awk -v b="$1" -v m="$2" -v d="$delay_ms" 'BEGIN { printf "%.3f", b * 8 / (m * 1e6) + 4 * d / 1000 }'; }

echo "$(machine_line); link: shaped_link.py, $delay_ms ms each way"

# Cold: the release of make_release, from an empty folder.
port=0
mkdir -p "$fast/www" && ln -s "$fast/www" "$work/www"
make_release "$count" $((5 * 1024 * 1024))
start_serve "$(launcher_config 8 1)"
start_link "$cold_mbit"
make_release_urls() {  # curl's list again, through the link's port
  : >"$work/curl.list"
  for f in "$release"/b*.bundle; do
    printf 'url = "http://127.0.0.1:%s/release/%s/android/%s"\noutput = "%s"\n' \
      "$port" "$version" "$(basename "$f")" "OUT/$(basename "$f")" >>"$work/curl.list"
  done
}
make_release_urls
config="$(launcher_config 8)"
ours=() theirs=() pairs=()
for _ in $(seq "$runs"); do
  fresh "$fast/data"
  trace="$(launch "$config" "$fast/data")"
  o="$(span "$trace" downloads)"
  bytes="$(received "$trace")"
  t="$(time_curl "$fast/curl" --parallel --parallel-max 8)"
  ours+=("$o") theirs+=("$t") pairs+=("$o" "$t")
done
o="$(median "${ours[@]}")"
best="$(limit "$bytes" "$cold_mbit")"
echo "cold download of $count x 5 MiB at $cold_mbit Mbit/s (median of $runs): tavelo $o s ($bytes bytes received), curl --parallel-max 8 $(median "${theirs[@]}") s, ratio $(paired_ratio "${pairs[@]}"); the link's limit $best s, ratio $(ratio "$o" "$best") (target <= 1.02)"
stop_link
stop_serve
rm -rf "$fast/data" "$fast/curl" "$fast/www" "$work/www"

# Patch update: 1.14.223 installed, 1.14.224 offered with the patches that content build made.
mkdir -p "$work/src223" "$work/src224"
for i in $(seq 0 9); do
  python3 "$here/lib/patch_corpus.py" "$work/src223/b$i.bundle" "$work/src224/b$i.bundle" 8 incompressible 2 "$i"
done
printf 'QX = {Launch = {Start = function() tavelo.log("bench") end}}\n' >"$work/src223/hybridscripts.bundle"
cp "$work/src223/hybridscripts.bundle" "$work/src224/"
config="$(launcher_config 8 1)"
"$tavelo" content build "$work/src223" --out "$work/www" --version 1.14.223 --config "$config" >/dev/null
"$tavelo" content build "$work/src224" --out "$work/www" --version 1.14.224 --config "$config" >/dev/null
# start_serve writes the record it is told; the launch installs 1.14.223 once, on loopback.
version=1.14.223
start_serve "$config"
launch "$(launcher_config 8)" "$work/installed" >/dev/null
stop_serve
version=1.14.224
start_serve "$config"
start_link "$patch_mbit"
config="$(launcher_config 8)"
ours=()
for _ in $(seq "$runs"); do
  rm -rf "$fast/data" && cp -a "$work/installed" "$fast/data"
  trace="$(launch "$config" "$fast/data")"
  cmp -s "$fast/data/Bundles/b0.bundle" "$work/src224/b0.bundle" || { echo "the update installed other bytes" >&2; exit 1; }
  ours+=("$(span "$trace" downloads)")
  bytes="$(received "$trace")"
done
o="$(median "${ours[@]}")"
best="$(limit "$bytes" "$patch_mbit")"
whole=$(du -cb "$work/src224"/b*.bundle | awk 'END { print $1 }')
echo "patch update of 10 x 8 MiB changed by 2 % at $patch_mbit Mbit/s (median of $runs): tavelo $o s ($bytes bytes received, of $whole in the bundles); the link's limit $best s, ratio $(ratio "$o" "$best") (target <= 1.02); the whole bundles would take $(limit "$whole" "$patch_mbit") s at the limit"
