#!/usr/bin/env bash
# Patches against the zstd command on the same pairs, on a corpus made here: bundles of 1, 8 and
# 50 MiB, compressible and incompressible, each changed by 1 % and 5 % in scattered edits,
# insertions and deletions (bench/lib/patch_corpus.py). Per pair:
#   - patch bytes: BundlePatch::Make against `zstd --patch-from=OLD --long` (targets: at most
#     1.1 times zstd's, and at most 10 % of the new bundle for the 1 % changes);
#   - apply time: BundlePatch::Apply against `zstd -d --patch-from=OLD --long=31`, both as whole
#     processes, median of RUNS (default 5) (target: at most 1.2 times zstd's), with the peak
#     memory of each;
#   - bsdiff and bspatch on the same pair, for the record (BSDIFF=0 leaves them out).
# Then one apply to a bundle of 256 MiB, whose peak anonymous memory must stay under 64 MiB.
# Everything runs on tmpfs when it has room, so the figures compare the codecs, not the disk.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVELO_BUILD_DIR:-$here/../build/default}"
bench="$build/bench/patch_bench"
[ -x "$bench" ] || { echo "no $bench: run ./dev build first" >&2; exit 1; }
runs="${RUNS:-5}"
source "$here/lib/packages.sh"
need_packages zstd bsdiff time

work="$(mktemp -d "${TMPDIR:-/tmp}/tavelo-bench.XXXXXX")"
source "$here/lib/launcher.sh"
fast="$(fast_folder 1400)"
trap 'rm -rf "$work" "$fast"' EXIT
cd "$fast"

# timed CMD...: runs CMD, prints "SECONDS PEAK_KIB" (wall time, peak resident memory).
timed() {
  local start end
  start=$(now)
  /usr/bin/time -o mem -f %M "$@" >/dev/null
  end=$(now)
  echo "$(seconds "$start" "$end") $(cat mem)"
}
# median_timed CMD...: the median seconds of RUNS runs and the peak memory of the last.
median_timed() {
  local times=() line
  for _ in $(seq "$runs"); do
    line=$(timed "$@")
    times+=("${line% *}")
  done
  echo "$(median "${times[@]}") ${line#* }"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "machine: $(nproc) cores, $(uname -m), $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), zstd $(zstd --version | grep -o 'v[0-9.]*'), bsdiff $(dpkg-query -W -f='${Version}' bsdiff)"
printf '| pair | new bytes | patch bytes | zstd bytes | ratio (<= 1.10) | of new | apply s | zstd -d s | ratio (<= 1.20) | apply peak MiB (anon) | zstd -d peak MiB | bsdiff bytes | bsdiff s | bsdiff MiB | bspatch s | bspatch MiB |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
seed=1
for size in 1 8 50; do
  for kind in compressible incompressible; do
    for percent in 1 5; do
      python3 "$here/lib/patch_corpus.py" old new "$size" "$kind" "$percent" "$seed"
      seed=$((seed + 1))
      bytes=$(stat -c %s new)
      "$bench" make old new ours.patch >/dev/null
      zstd -q -f --patch-from=old --long new -o zstd.patch
      ours=$(stat -c %s ours.patch)
      theirs=$(stat -c %s zstd.patch)
      read -r apply_s apply_kib < <(median_timed "$bench" apply old ours.patch out "$bytes")
      anon=$("$bench" apply old ours.patch out "$bytes" | awk '{ print $6 }')
      cmp -s out new || { echo "patch of $size MiB $kind $percent % gave other bytes" >&2; exit 1; }
      read -r zstd_s zstd_kib < <(median_timed zstd -q -d -f --patch-from=old --long=31 zstd.patch -o out)
      bsd="| - | - | - | - | - |"
      if [ "${BSDIFF:-1}" = 1 ]; then
        read -r bsdiff_s bsdiff_kib < <(timed bsdiff old new bsdiff.patch)
        read -r bspatch_s bspatch_kib < <(timed bspatch old out bsdiff.patch)
        bsd="| $(stat -c %s bsdiff.patch) | $bsdiff_s | $(mib "$bsdiff_kib") | $bspatch_s | $(mib "$bspatch_kib") |"
      fi
      printf '| %s MiB %s, %s %% | %s | %s | %s | %s | %s %% | %s | %s | %s | %s (%s) | %s %s\n' \
        "$size" "$kind" "$percent" "$bytes" "$ours" "$theirs" "$(ratio "$ours" "$theirs")" \
        "$(awk -v a="$ours" -v b="$bytes" 'BEGIN { printf "%.2f", 100 * a / b }')" \
        "$apply_s" "$zstd_s" "$(ratio "$apply_s" "$zstd_s")" "$(mib "$apply_kib")" "$(mib "$anon")" \
        "$(mib "$zstd_kib")" "$bsd"
    done
  done
done

# The memory bound: a bundle of 256 MiB with 1 % changed, applied once.
python3 "$here/lib/patch_corpus.py" old new 256 incompressible 1 99
"$bench" make old new ours.patch >/dev/null
line=$("$bench" apply old ours.patch out "$(stat -c %s new)")
cmp -s out new || { echo "the 256 MiB patch gave other bytes" >&2; exit 1; }
zstd -q -f --patch-from=old --long new -o zstd.patch
read -r zstd_s zstd_kib < <(timed zstd -q -d -f --patch-from=old --long=31 --memory=2048MB zstd.patch -o out)
echo "apply to a 256 MiB bundle: $(echo "$line" | awk '{ printf "%.3f s, peak anonymous memory %.1f MiB (target < 64), peak resident %.1f MiB (the mapped bundle files included)", $2, $6 / 1024, $4 / 1024 }'); zstd -d --patch-from $zstd_s s, peak resident $(mib "$zstd_kib") MiB"
