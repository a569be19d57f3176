#!/usr/bin/env bash
# What loading its shared libraries costs the command: `tavelo --version`, which loads every
# library and does next to nothing else, against a C++ program that prints one line (linked
# to the C++ runtime only) and against one that prints the same line and is linked to the same
# shared libraries as the command. Each figure is the median of ROUNDS (default 5) rounds of
# EXECS (default 300) runs one after another, the three alternating; the CPU time is the
# processes' user and system time (`times`), steadier than the wall on a shared machine.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVELO_BUILD_DIR:-$here/../build/default}"
tavelo="${TAVELO:-$build/tavelo}"  # TAVELO=FILE times another build of the command
[ -x "$tavelo" ] || { echo "no $tavelo: run ./dev build first" >&2; exit 1; }
rounds="${ROUNDS:-5}"
execs="${EXECS:-300}"
work="$(mktemp -d "${TMPDIR:-/tmp}/tavelo-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
source "$here/lib/launcher.sh"

printf '#include <cstdio>\nint main() { std::puts("tavelo"); }\n' >"$work/line.cpp"
c++ -O2 "$work/line.cpp" -o "$work/line"
# The libraries the command names, less the C library and the loader, which every program has.
needed=$(readelf -d "$tavelo" | sed -n 's/.*(NEEDED).*\[lib\(.*\)\.so.*\]/-l:lib\1.so/p' | grep -v -e '^-l:libc\.so' -e ld-linux)
# shellcheck disable=SC2086
c++ -O2 "$work/line.cpp" -o "$work/same-libraries" -Wl,--no-as-needed $needed
objects() { ldd "$1" | wc -l; }

# per_run CMD...: "WALL_MS CPU_MS" of one run of CMD, from EXECS runs.
per_run() {
  local start end cpu
  start=$(now)
  cpu=$( (for _ in $(seq "$execs"); do "$@" >/dev/null; done; times) | awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } print s }')
  end=$(now)
  awk -v a="$start" -v b="$end" -v c="$cpu" -v n="$execs" 'BEGIN { printf "%.3f %.3f\n", (b - a) * 1000 / n, c * 1000 / n }'
}
declare -A wall cpu
for _ in $(seq "$rounds"); do
  for who in line same-libraries tavelo; do
    if [ "$who" = tavelo ]; then set -- "$tavelo" --version; else set -- "$work/$who"; fi
    read -r w c < <(per_run "$@")
    wall[$who]+="$w " cpu[$who]+="$c "
  done
done
# shellcheck disable=SC2086
for who in line same-libraries tavelo; do
  w=$(median ${wall[$who]}) c=$(median ${cpu[$who]})
  case $who in
    line) base_w=$w base_c=$c; what="a C++ program printing a line ($(objects "$work/line") objects loaded)" ;;
    same-libraries) what="the same linked to the command's $(echo "$needed" | wc -w) libraries ($(objects "$work/same-libraries") objects)" ;;
    tavelo) what="tavelo --version ($(objects "$tavelo") objects)" ;;
  esac
  echo "$what: $w ms wall, $c ms CPU per run, $(ratio "$w" "$base_w") and $(ratio "$c" "$base_c") times the plain program"
done
echo "  relocations at start-up: $(LD_DEBUG=statistics "$tavelo" --version 2>&1 >/dev/null | awk '/number of relocations:/ { r = $NF } /relative relocations:/ { rr = $NF } END { print r " by symbol, " (rr == "" ? 0 : rr) " relative" }')"
