#!/usr/bin/env bash
# Builds the filter's evaluation set and prints its figures: recall per
# encoding in random bytes and in machine code, junk per MiB of pure noise,
# with the filter and without it.   bench/eval.sh [eval-set options]
# (HIROMOJI_EVAL_DIR: where the set lives; HIROMOJI_EVAL_CLI: measure that
# hiromoji-cli's -e all --format=json instead of the in-process pipeline)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/bin
dir=${HIROMOJI_EVAL_DIR:-/tmp/hiromoji-eval}
mkdir -p "$dir"
[ -x "$bin/eval-set" ] || { echo "eval: build first (./check)" >&2; exit 1; }

# Machine code with no strings in it: the .text sections of the system's
# executables, in name order, until there are 32 MiB.
code=$dir/code.text
if [ ! -s "$code" ]; then
  : > "$code.part"
  for f in /usr/bin/*; do
    [ "$(stat -c %s "$code.part")" -ge $((32 << 20)) ] && break
    head -c 4 "$f" 2>/dev/null | grep -q 'ELF' || continue
    objcopy -O binary --only-section=.text "$f" "$dir/one.text" 2>/dev/null || continue
    cat "$dir/one.text" >> "$code.part"
  done
  rm -f "$dir/one.text"
  mv "$code.part" "$code"
fi

cli=()
[ -n "${HIROMOJI_EVAL_CLI:-}" ] && cli=(--cli "$HIROMOJI_EVAL_CLI")
exec "$bin/eval-set" --code "$code" --out "$dir" "${cli[@]}" "$@"
