#!/usr/bin/env bash
# The patch level's table: patch bytes against the time to make them, at each level of LEVELS
# (default "3 9 15 16 17 18 19"), on mixed bundles (text, random bytes and integer tables) of
# SIZES MiB (default "8 64 256") changed by 1 % in scattered edits (bench/lib/patch_corpus.py).
# Each make is one run of bench/patch_bench, which prints its seconds and the process's peak
# memory: resident in all (the two mapped bundle files included) and anonymous (what the
# making holds beside them: zstd's tables and the patch). The ratio is to the bytes of level 3, zstd's default, in the same run.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVELO_BUILD_DIR:-$here/../build/default}"
bench="$build/bench/patch_bench"
[ -x "$bench" ] || { echo "no $bench: run ./dev build first" >&2; exit 1; }
levels="${LEVELS:-3 9 15 16 17 18 19}"
sizes="${SIZES:-8 64 256}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tavelo-bench.XXXXXX")"
source "$here/lib/launcher.sh"
fast="$(fast_folder 1200)"
trap 'rm -rf "$work" "$fast"' EXIT
cd "$fast"

echo "machine: $(nproc) cores, $(uname -m), $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| bundle | level | patch bytes | of level 3 | make s | s per 64 MiB | peak resident MiB | of it anonymous MiB |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for size in $sizes; do
  python3 "$here/lib/patch_corpus.py" old new "$size" mixed 1 7 scattered
  base=""
  for level in $levels; do
    read -r _ seconds _ rss_kib _ anon_kib < <("$bench" make old new patch "$level")
    bytes=$(stat -c %s patch)
    base="${base:-$bytes}"
    printf '| %s MiB mixed, 1 %% scattered | %s | %s | %s | %.2f | %.2f | %.1f | %.1f |\n' \
      "$size" "$level" "$bytes" "$(ratio "$bytes" "$base")" "$seconds" \
      "$(awk -v s="$seconds" -v m="$size" 'BEGIN { print s * 64 / m }')" \
      "$(awk -v k="$rss_kib" 'BEGIN { print k / 1024 }')" \
      "$(awk -v k="$anon_kib" 'BEGIN { print k / 1024 }')"
  done
done
