#!/usr/bin/env bash
# Patch bytes at the default level against the smallest of three standard tools on the same
# pairs: `zstd -19 --long --patch-from`, `xdelta3 -9` and `bsdiff`. The pairs are mixed bundles
# (text, random bytes and integer tables) of SIZES MiB (default "8 64"), each changed in one of
# five ways (bench/lib/patch_corpus.py): 1 % in scattered edits, an inserted block of 1 %, a
# 1-byte shift, 10 % rewritten in blocks of 64 KiB, 5 % appended. Target: at most 1.05 times
# the smallest of the three, plus 100 bytes per MiB of bundle (a frame format's cost per
# block). Every make is timed as a whole process, once; the build time is also given per 64 MiB.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVELO_BUILD_DIR:-$here/../build/default}"
bench="$build/bench/patch_bench"
[ -x "$bench" ] || { echo "no $bench: run ./dev build first" >&2; exit 1; }
sizes="${SIZES:-8 64}"
source "$here/lib/packages.sh"
need_packages zstd xdelta3 bsdiff

work="$(mktemp -d "${TMPDIR:-/tmp}/tavelo-bench.XXXXXX")"
source "$here/lib/launcher.sh"
fast="$(fast_folder 800)"
trap 'rm -rf "$work" "$fast"' EXIT
cd "$fast"

# timed CMD...: runs CMD with its output thrown away, prints its wall seconds.
timed() {
  local start
  start=$(now)
  "$@" >/dev/null 2>&1
  seconds "$start" "$(now)"
}

echo "machine: $(nproc) cores, $(uname -m), $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), load $(cut -d' ' -f1-3 /proc/loadavg); zstd $(zstd --version | grep -o 'v[0-9.]*'), xdelta3 $(dpkg-query -W -f='${Version}' xdelta3), bsdiff $(dpkg-query -W -f='${Version}' bsdiff)"
printf '| pair | ours bytes | zstd -19 bytes | xdelta3 -9 bytes | bsdiff bytes | ours / smallest | target bytes | met | ours s (per 64 MiB) | zstd -19 s | xdelta3 s | bsdiff s |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|\n'
misses=0
for size in $sizes; do
  for change in scattered:1 inserted:1 shift:0 rewritten:10 appended:5; do
    kind=${change%:*} percent=${change#*:}
    python3 "$here/lib/patch_corpus.py" old new "$size" mixed "$percent" 7 "$kind"
    ours_s=$(timed "$bench" make old new ours.patch)
    "$bench" apply old ours.patch out "$(stat -c %s new)" >/dev/null
    cmp -s out new || { echo "our patch of $size MiB $kind gave other bytes" >&2; exit 1; }
    zstd_s=$(timed zstd -q -f -19 --long --patch-from=old new -o zstd.patch)
    # A source window that holds the whole old bundle, as the other two have.
    window=$(( $(stat -c %s old) > 67108864 ? $(stat -c %s old) : 67108864 ))
    xdelta_s=$(timed xdelta3 -9 -f -e -B "$window" -s old new xdelta.patch)
    bsdiff_s=$(timed bsdiff old new bsdiff.patch)
    ours=$(stat -c %s ours.patch) zstd=$(stat -c %s zstd.patch)
    xdelta=$(stat -c %s xdelta.patch) bsd=$(stat -c %s bsdiff.patch)
    smallest=$(printf '%s\n' "$zstd" "$xdelta" "$bsd" | sort -n | head -1)
    target=$(awk -v s="$smallest" -v m="$size" 'BEGIN { printf "%d", 1.05 * s + 100 * m }')
    met=yes
    [ "$ours" -le "$target" ] || { met=no; misses=$((misses + 1)); }
    printf '| %s MiB, %s | %s | %s | %s | %s | %s | %s | %s | %s (%.1f) | %s | %s | %s |\n' \
      "$size" "$kind" "$ours" "$zstd" "$xdelta" "$bsd" "$(ratio "$ours" "$smallest")" \
      "$target" "$met" "$ours_s" "$(awk -v s="$ours_s" -v m="$size" 'BEGIN { print s * 64 / m }')" \
      "$zstd_s" "$xdelta_s" "$bsdiff_s"
  done
done
echo "pairs over the target: $misses"
