#!/usr/bin/env bash
# Times hiromoji-cli side by side with the straightforward scanner, cat and
# GNU strings -a on 256 MiB inputs, interleaved, medians of several rounds,
# all writing to files; then the window's run, and peak memory for 1 MiB
# against 5 GiB.   bench/compare.sh [ROUNDS]   (HIROMOJI_BENCH_DIR: where inputs live)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/bin
rounds=${1:-5}
dir=${HIROMOJI_BENCH_DIR:-/tmp/hiromoji-bench}
size=$((256 << 20))
mkdir -p "$dir"
[ -x "$bin/hiromoji-cli" ] && [ -x "$bin/make-input" ] || { echo "compare: build first (./check)" >&2; exit 1; }

for profile in exe random sjis; do
  [ -s "$dir/$profile.bin" ] || "$bin/make-input" "$profile" "$size" "$dir/$profile.bin"
done
if [ ! -s "$dir/system.bin" ]; then
  find /usr/bin /usr/lib -type f -size +100k -print0 2>/dev/null | sort -z | xargs -0 cat 2>/dev/null |
    head -c "$size" > "$dir/system.bin" || true
fi

# seconds of one run, with the command's own stdout going to a file
timed() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n1; }

declare -A m=()
printf '%-8s %8s %8s %8s %8s %8s %10s %10s %8s\n' input cli ref cat strings cli/cat strings/cli ref/cli 'peak KB'
for profile in exe random sjis system; do
  in=$dir/$profile.bin
  declare -A t=()
  for _ in $(seq "$rounds"); do
    t[cli]+="$(timed "$bin/hiromoji-cli" -q "$in" -o "$dir/out.cli") "
    t[ref]+="$(timed "$bin/hiromoji-cli" -q --kernel=reference "$in" -o "$dir/out.ref") "
    t[cat]+="$(timed sh -c 'cat "$1" > "$2"' - "$in" "$dir/out.cat") "
    t[strings]+="$(timed sh -c 'strings -a "$1" > "$2"' - "$in" "$dir/out.strings") "
  done
  cmp -s "$dir/out.cli" "$dir/out.ref" || { echo "compare: $profile: the fast output differs from the reference" >&2; exit 1; }
  for k in cli ref cat strings; do m[$k]=$(tr ' ' '\n' <<<"${t[$k]}" | grep . | median); done
  peak=$(peak_kb "$bin/hiromoji-cli" -q "$in" -o "$dir/out.cli")
  printf '%-8s %8s %8s %8s %8s %8.2f %10.2f %10.2f %8s\n' "$profile" "${m[cli]}" "${m[ref]}" "${m[cat]}" "${m[strings]}" \
    "$(echo "${m[cli]} / ${m[cat]}" | bc -l)" "$(echo "${m[strings]} / ${m[cli]}" | bc -l)" \
    "$(echo "${m[ref]} / ${m[cli]}" | bc -l)" "$peak"
  unset t
done

if [ -x "$bin/window-run" ]; then
  in=$dir/system.bin
  w=() c=()
  for _ in $(seq "$rounds"); do
    w+=("$("$bin/window-run" "$in" "$dir/out.window")")
    c+=("$(timed "$bin/hiromoji-cli" -q "$in" -o "$dir/out.cli")")
  done
  cmp -s "$dir/out.window" "$dir/out.cli" || { echo "compare: the window's output differs" >&2; exit 1; }
  wm=$(printf '%s\n' "${w[@]}" | median) cm=$(printf '%s\n' "${c[@]}" | median)
  printf '\nwindow run %ss, hiromoji-cli %ss: %.2fx\n' "$wm" "$cm" "$(echo "$wm / $cm" | bc -l)"
fi

head -c $((1 << 20)) "$dir/system.bin" > "$dir/small.bin"
truncate -s 5G "$dir/huge.bin"
small=$(peak_kb "$bin/hiromoji-cli" -q "$dir/small.bin" -o "$dir/out.small")
huge=$(peak_kb "$bin/hiromoji-cli" -q "$dir/huge.bin" -o "$dir/out.huge")
rm -f "$dir/huge.bin"
printf 'peak memory: 1 MiB input %s KB, 5 GiB input %s KB\n' "$small" "$huge"
