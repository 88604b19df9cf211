#!/usr/bin/env bash
# Times hiromoji-cli -r over a tree of many small files with -j 1, 2 and 4
# (and one for each processor, when there are more),
# interleaved, medians of several rounds, the text written to a file; checks
# that every -j gives the same bytes.
# Two -j 1 runs side by side show how much of a second processor the machine
# has free: with both free they take as long as one run alone.
#   bench/folders.sh [TREE] [ROUNDS] [OPTION]...   (default /usr/share, 5; OPTIONs go to every run;
#   HIROMOJI_BENCH_DIR: where the outputs go)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/bin/hiromoji-cli
tree=${1:-/usr/share}
rounds=${2:-5}
shift $(( $# < 2 ? $# : 2 ))
extra=("$@")
dir=${HIROMOJI_BENCH_DIR:-/tmp/hiromoji-bench}
jobs=(1 2 4)
[ "$(nproc)" -gt 4 ] && jobs+=("$(nproc)")
mkdir -p "$dir"
[ -x "$bin" ] || { echo "folders: build first (./check)" >&2; exit 1; }

files=$(find "$tree" -type f 2>/dev/null | wc -l)
mib=$(( $(du -sb "$tree" 2>/dev/null | cut -f1) >> 20 ))
echo "tree $tree: $files files, $mib MiB; $(nproc) processors"
"$bin" -q -r -j 2 "${extra[@]}" "$tree" -o "$dir/warm.txt" || true # fills the page cache
rm -f "$dir/warm.txt"

# wall and CPU seconds of one run, as "wall cpu"
timed() {
  local t
  t=$( { /usr/bin/time -f '%e %U %S' "$@" 2>&1 >/dev/null || true; } | tail -n1)
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$t"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -A wall=() cpu=()
pair=""
for _ in $(seq "$rounds"); do
  for j in "${jobs[@]}"; do
    read -r w c < <(timed "$bin" -q -r -j "$j" "${extra[@]}" "$tree" -o "$dir/j$j.txt")
    wall[$j]+="$w " cpu[$j]+="$c "
  done
  read -r w _ < <(timed sh -c 'b=$1 t=$2 d=$3; shift 3
    "$b" -q -r -j 1 "$@" "$t" -o "$d/a.txt" & "$b" -q -r -j 1 "$@" "$t" -o "$d/b.txt"; wait' - "$bin" "$tree" "$dir" "${extra[@]}")
  pair+="$w "
done
rm -f "$dir/a.txt" "$dir/b.txt"
for j in "${jobs[@]}"; do
  cmp -s "$dir/j1.txt" "$dir/j$j.txt" || { echo "folders: -j $j gives other bytes than -j 1" >&2; exit 1; }
done

printf '%-6s %10s %10s %12s\n' jobs 'wall s' 'cpu s' 'wall/-j 1'
base=$(tr ' ' '\n' <<<"${wall[1]}" | grep . | median)
for j in "${jobs[@]}"; do
  w=$(tr ' ' '\n' <<<"${wall[$j]}" | grep . | median)
  c=$(tr ' ' '\n' <<<"${cpu[$j]}" | grep . | median)
  printf '%-6s %10s %10s %12.2f\n' "-j $j" "$w" "$c" "$(echo "$w / $base" | bc -l)"
done
echo "two -j 1 runs side by side: $(tr ' ' '\n' <<<"$pair" | grep . | median) s (one alone: $base s)"
echo "output $(( $(stat -c %s "$dir/j1.txt") >> 20 )) MiB, the same for every -j"
# Other work on the machine shows here: near 0 when the figures can be trusted.
[ -r /proc/pressure/cpu ] && echo "cpu pressure: $(head -n1 /proc/pressure/cpu)"
rm -f "$dir"/j*.txt
