#!/usr/bin/env bash
# Times hiromoji-cli side by side with cat, GNU strings -a, the reference
# scanner and each kernel on 256 MiB inputs, interleaved in an order drawn at
# random in each round, medians of several rounds, all writing to files, and
# gives each as a ratio to cat; then each kernel in memory as a ratio to
# memcpy (scan-bench), the window's run, -e all against the default scan, and
# peak memory for 1 MiB against 5 GiB.
#   bench/compare.sh [ROUNDS]   (HIROMOJI_BENCH_DIR: where inputs live)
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

# The kernels this processor runs, fastest-first order aside: as scan-bench lists them.
kernels=()
if [ -x "$bin/scan-bench" ]; then
  mapfile -t kernels < <("$bin/scan-bench" --benchmark_list_tests | awk -F/ '$1 == "Scan" && $2 != "reference" {print $2}' | awk '!seen[$0]++')
fi

# seconds of one run, with the command's own stdout going to a file. The
# text that the run before wrote is flushed first (not timed): else each run
# is held back by the writeback of the one before it, which favours a command
# that follows a slow one (cat after the reference scanner, say).
timed() {
  local start end
  sync
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# The arguments in an order drawn at random: each round runs its commands so,
# for a fixed order favours some (a command after a slow one, say).
shuffled() { printf '%s\n' "$@" | shuf; }
# Processor time in seconds, as the kernel counts it for all processors: the
# busy time, and the time that a virtual machine's host took for others.
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '/^cpu / {printf "%.1f %.1f\n", ($2 + $3 + $4) / hz, $9 / hz}' /proc/stat; }
read -r busy0 stolen0 < <(cpu_seconds)
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n1; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

columns=(cli cat strings ref "${kernels[@]}")
seconds="" ratios=""
for profile in exe random sjis system; do
  in=$dir/$profile.bin
  declare -A t=() m=()
  for _ in $(seq "$rounds"); do
    for k in $(shuffled "${columns[@]}"); do
      case $k in
        cli) t[$k]+="$(timed "$bin/hiromoji-cli" -q "$in" -o "$dir/out.cli") " ;;
        ref) t[$k]+="$(timed "$bin/hiromoji-cli" -q --kernel=reference "$in" -o "$dir/out.ref") " ;;
        cat) t[$k]+="$(timed sh -c 'cat "$1" > "$2"' - "$in" "$dir/out.cat") " ;;
        strings) t[$k]+="$(timed sh -c 'strings -a "$1" > "$2"' - "$in" "$dir/out.strings") " ;;
        *) t[$k]+="$(timed "$bin/hiromoji-cli" -q --kernel="$k" "$in" -o "$dir/out.$k") " ;;
      esac
    done
  done
  for k in "${kernels[@]}" cli; do
    cmp -s "$dir/out.$k" "$dir/out.ref" || { echo "compare: $profile: $k differs from the reference" >&2; exit 1; }
  done
  for k in "${columns[@]}"; do m[$k]=$(tr ' ' '\n' <<<"${t[$k]}" | grep . | median); done
  peak=$(peak_kb "$bin/hiromoji-cli" -q "$in" -o "$dir/out.cli")
  seconds+=$(printf '%-8s' "$profile"; for k in "${columns[@]}"; do printf ' %9s' "${m[$k]}"; done; printf ' %9s' "$peak")$'\n'
  ratios+=$(printf '%-8s' "$profile"; for k in "${columns[@]}"; do [ "$k" = cat ] || printf ' %9s' "$(ratio "${m[$k]}" "${m[cat]}")"; done)$'\n'
  unset t m
done
echo "seconds, file to file (medians of $rounds interleaved rounds)"
printf '%-8s' input; printf ' %9s' "${columns[@]}" 'peak KB'; echo
printf '%s' "$seconds"
echo
echo "time as a ratio to cat"
printf '%-8s' input; for k in "${columns[@]}"; do [ "$k" = cat ] || printf ' %9s' "$k"; done; echo
printf '%s' "$ratios"

if [ -x "$bin/scan-bench" ]; then
  echo
  echo "in memory, GB/s and the ratio to memcpy of the same buffers (medians of 3)"
  "$bin/scan-bench" --benchmark_filter='^(Scan|Copy)/' --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /_median"$/ {gsub(/"|_median/, "", $1); split($1, n, "/"); rate[n[2] "/" n[3]] = $6 / 1e9;
               if (n[1] == "Scan" && !(n[2] in seen)) { seen[n[2]] = 1; order[++rows] = n[2] }}
             END {split("exe random sjis", p, " "); printf "%-10s", "kernel"; for (i = 1; i <= 3; i++) printf " %16s", p[i]; print "";
                  printf "%-10s", "memcpy"; for (i = 1; i <= 3; i++) printf " %16.2f", rate["memcpy/" p[i]]; print "";
                  for (r = 1; r <= rows; r++) { k = order[r]; printf "%-10s", k;
                    for (i = 1; i <= 3; i++) printf " %9.2f %5.3fx", rate[k "/" p[i]], rate[k "/" p[i]] / rate["memcpy/" p[i]]; print "" }}'
fi

# The window's run and the -e all runs are short beside the rest and vary
# from minute to minute: four times the rounds.
short=$((4 * rounds))

if [ -x "$bin/window-run" ]; then
  in=$dir/system.bin
  w=() c=()
  for _ in $(seq "$short"); do
    for k in $(shuffled window cli); do
      if [ "$k" = window ]; then
        sync
        w+=("$("$bin/window-run" "$in" "$dir/out.window" 2>/dev/null)")
      else
        c+=("$(timed "$bin/hiromoji-cli" -q "$in" -o "$dir/out.cli")")
      fi
    done
  done
  cmp -s "$dir/out.window" "$dir/out.cli" || { echo "compare: the window's output differs" >&2; exit 1; }
  wm=$(printf '%s\n' "${w[@]}" | median) cm=$(printf '%s\n' "${c[@]}" | median)
  printf '\nwindow run %ss, hiromoji-cli %ss: %.2fx (medians of %s)\n' "$wm" "$cm" "$(echo "$wm / $cm" | bc -l)" "$short"
fi

# -e all against the default scan of the same 64 MiB, both file to file.
echo
echo "-e all, 64 MiB, file to file: seconds and the ratio to the default scan (medians of $short; -j 2 and -j 1 of $rounds), peak memory"
printf '%-8s %9s %9s %9s %9s %9s %9s\n' input default 'e all' 'e all -j2' 'e all -j1' ratio 'peak KB'
for profile in exe random sjis system; do
  part=$dir/$profile.64.bin
  [ -s "$part" ] || head -c $((64 << 20)) "$dir/$profile.bin" > "$part"
  d=() e=() e2=() e1=()
  for r in $(seq "$short"); do
    kinds=(d e)
    [ "$r" -le "$rounds" ] && kinds+=(e2 e1)
    for k in $(shuffled "${kinds[@]}"); do
      case $k in
        d) d+=("$(timed "$bin/hiromoji-cli" -q "$part" -o "$dir/out.d")") ;;
        e) e+=("$(timed "$bin/hiromoji-cli" -q -e all "$part" -o "$dir/out.e")") ;;
        e2) e2+=("$(timed "$bin/hiromoji-cli" -q -j 2 -e all "$part" -o "$dir/out.e2")") ;;
        e1) e1+=("$(timed "$bin/hiromoji-cli" -q -j 1 -e all "$part" -o "$dir/out.e1")") ;;
      esac
    done
  done
  for j in 1 2; do
    cmp -s "$dir/out.e" "$dir/out.e$j" || { echo "compare: $profile: -e all differs with -j $j" >&2; exit 1; }
  done
  dm=$(printf '%s\n' "${d[@]}" | median) em=$(printf '%s\n' "${e[@]}" | median)
  e2m=$(printf '%s\n' "${e2[@]}" | median) e1m=$(printf '%s\n' "${e1[@]}" | median)
  printf '%-8s %9s %9s %9s %9s %9s %9s\n' "$profile" "$dm" "$em" "$e2m" "$e1m" "$(ratio "$em" "$dm")" \
    "$(peak_kb "$bin/hiromoji-cli" -q -e all "$part" -o "$dir/out.e")"
done

head -c $((1 << 20)) "$dir/system.bin" > "$dir/small.bin"
truncate -s 5G "$dir/huge.bin"
small=$(peak_kb "$bin/hiromoji-cli" -q "$dir/small.bin" -o "$dir/out.small")
huge=$(peak_kb "$bin/hiromoji-cli" -q "$dir/huge.bin" -o "$dir/out.huge")
rm -f "$dir/huge.bin"
printf '\npeak memory: 1 MiB input %s KB, 5 GiB input %s KB\n' "$small" "$huge"

# On a virtual machine whose host is busy, threads wait for processors they
# were promised: figures with much time stolen are not to be compared.
read -r busy1 stolen1 < <(cpu_seconds)
printf 'processors: %s; busy %.1f s, stolen by the host %.1f s\n' "$(nproc)" \
  "$(echo "$busy1 - $busy0" | bc)" "$(echo "$stolen1 - $stolen0" | bc)"
