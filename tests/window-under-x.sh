#!/usr/bin/env bash
# Drives the real program under Xvfb with synthetic keys and clicks, as a
# person would. Every mode but smoke compares the output with hiromoji-cli's.
#   smoke:       start, wait for the window, Esc, exit status 0.
#   kernel:      HIROMOJI_KERNEL names no kernel: a box, then exit status 2.
#   run:         start with an input, type the output name, Enter, dismiss
#                the completion message, Esc, exit status 0.
#   enter-again: as run, but click 抽出実行; after the message, Enter runs
#                again: the confirmation, then the completion message.
#   keys-during-run: click 抽出実行 on an input that arrives through a FIFO,
#                press Enter and Space while it is held back; the run ends
#                whole, not aborted.
#   sjis-name:   as run, with an input whose name is Shift-JIS, 0x83 0x5C
#                first, given as the argument.
set -euo pipefail
mode=$1 hiromoji=$2 cli=$3
work=$(mktemp -d)
pids=()
# Waits for each process to end: a dying Xvfb still removes its socket, which
# must not happen after the next test's server has taken the same display.
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
# The server has named its display; on a loaded machine a client may still
# find no socket for a moment (seen once: the window could not connect).
for _ in $(seq 300); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
xdotool getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb on $DISPLAY takes no connection"
export XDG_RUNTIME_DIR="$work"

# Waits until exactly N visible windows have the title T; prints the newest.
wait_windows() {
  local want=$1 title=${2:-Hiromoji} ids
  for _ in $(seq 300); do
    ids=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null || true)
    if [ "$(printf '%s\n' "$ids" | grep -c .)" -eq "$want" ]; then
      printf '%s\n' "$ids" | tail -n1
      return 0
    fi
    sleep 0.1
  done
  fail "expected $want window(s) named $title, have: $ids"
}

# Waits for a box over the main window (the completion message by default,
# or the title given), dismisses it with Enter, and waits until it is gone.
answer_box() {
  local what=$1 title=${2:-Hiromoji} have=1 box
  [ "$title" = Hiromoji ] || have=0
  box=$(wait_windows $((have + 1)) "$title")
  [ "$box" != "$main" ] || fail "no box over the window: $what"
  xdotool windowfocus --sync "$box"
  xdotool key Return
  wait_windows "$have" "$title" >/dev/null
  xdotool windowfocus --sync "$main"
}

type_output() {
  xdotool key Tab Tab
  xdotool type --delay 5 "$work/out.txt"
}

click_run() { xdotool mousemove --window "$main" 168 164 click 1; }

expect_cli_output() {
  "$cli" "$1" -o "$work/expected.txt"
  cmp "$work/out.txt" "$work/expected.txt" || fail "the window's output differs from hiromoji-cli's"
}

input="$work/in.bin"
printf 'MZ\x90\x00\x03\x00\x00\x00hello\x00\x82\xa0\x82\xa2\x00\x00tail\x82' > "$input"
case "$mode" in
  sjis-name)
    input="$work/"$'\x83\x5c'"file.bin"
    printf 'sj\0' > "$input"
    ;;
  keys-during-run)
    # The run reads the first part, then waits on the FIFO until "go".
    head -c 3000000 /dev/urandom > "$work/whole.bin"
    input="$work/in.fifo"
    mkfifo "$input"
    { head -c 1000000 "$work/whole.bin"
      for _ in $(seq 200); do [ -e "$work/go" ] && break; sleep 0.05; done
      tail -c +1000001 "$work/whole.bin"; } > "$input" &
    pids+=($!)
    ;;
esac

# A forced kernel that this processor lacks: a box says so, and the program
# ends with status 2 without opening the window.
if [ "$mode" = kernel ]; then
  HIROMOJI_KERNEL=no-such-kernel "$hiromoji" "$input" &
  app=$!
  pids+=($app)
  box=$(wait_windows 1)
  xdotool windowfocus --sync "$box"
  xdotool key Return
  status=0
  wait "$app" || status=$?
  [ "$status" -eq 2 ] || fail "exit status $status after the kernel box"
  exit 0
fi

"$hiromoji" "$input" &
app=$!
pids+=($app)
main=$(wait_windows 1)
xdotool windowfocus --sync "$main"
for _ in $(seq 50); do [ "$(xdotool getwindowfocus 2>/dev/null)" = "$main" ] && break; sleep 0.1; done
sleep 0.3

case "$mode" in
  run | sjis-name)
    type_output
    xdotool key Return
    answer_box "completion"
    expect_cli_output "$input"
    ;;
  enter-again)
    type_output
    click_run
    answer_box "completion"
    xdotool key Return
    answer_box "confirmation" "確認"
    answer_box "completion of the second run"
    expect_cli_output "$input"
    ;;
  keys-during-run)
    type_output
    click_run
    sleep 0.3
    xdotool key Return space
    sleep 0.3
    touch "$work/go"
    answer_box "completion"
    expect_cli_output "$work/whole.bin"
    ;;
esac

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
