#!/usr/bin/env bash
# Drives the real program under Xvfb with synthetic keys, as a person would.
#   smoke: start, wait for the window, Esc, exit status 0.
#   run:   start with an input, type the output name, Enter, dismiss the
#          completion message, compare with hiromoji-cli, Esc, exit status 0.
set -euo pipefail
mode=$1 hiromoji=$2 cli=$3
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
export XDG_RUNTIME_DIR="$work"

# Waits until exactly N visible windows named Hiromoji exist; prints the newest.
wait_windows() {
  local want=$1 ids
  for _ in $(seq 100); do
    ids=$(xdotool search --onlyvisible --name '^Hiromoji$' 2>/dev/null || true)
    if [ "$(printf '%s\n' "$ids" | grep -c .)" -eq "$want" ]; then
      printf '%s\n' "$ids" | tail -n1
      return 0
    fi
    sleep 0.1
  done
  fail "expected $want window(s) named Hiromoji, have: $ids"
}

printf 'MZ\x90\x00\x03\x00\x00\x00hello\x00\x82\xa0\x82\xa2\x00\x00tail\x82' > "$work/in.bin"
"$hiromoji" "$work/in.bin" &
app=$!
pids+=($app)
main=$(wait_windows 1)
xdotool windowfocus --sync "$main"
for _ in $(seq 50); do [ "$(xdotool getwindowfocus 2>/dev/null)" = "$main" ] && break; sleep 0.1; done
sleep 0.3

if [ "$mode" = run ]; then
  xdotool key Tab Tab
  xdotool type --delay 5 "$work/out.txt"
  xdotool key Return
  box=$(wait_windows 2)
  [ "$box" != "$main" ] || fail "no completion message"
  xdotool windowfocus --sync "$box"
  xdotool key Return
  wait_windows 1 >/dev/null
  "$cli" "$work/in.bin" -o "$work/expected.txt"
  cmp "$work/out.txt" "$work/expected.txt" || fail "the window's output differs from hiromoji-cli's"
  xdotool windowfocus --sync "$main"
fi

# Esc on the idle window closes it; pressed again only if a loaded machine
# delivered the first before the window had the keyboard.
for attempt in 1 2 3; do
  xdotool windowfocus --sync "$main" 2>/dev/null || true
  xdotool key Escape
  for _ in $(seq 30); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null || break
  echo "Esc attempt $attempt: still running; focus on $(xdotool getwindowfocus 2>&1), window $main" >&2
done
kill -0 "$app" 2>/dev/null && fail "Esc did not close the program"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
echo "window $mode: ok"
