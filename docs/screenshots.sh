#!/usr/bin/env bash
# Takes the screenshots in docs/ from the real program under Xvfb, with
# Openbox drawing the frames and a Japanese locale: the window, the open
# dialog, the plain message box and the confirmation box.
#   docs/screenshots.sh build/bin/hiromoji
# Needs xvfb, openbox, xdotool and imagemagick.
set -euo pipefail
hiromoji=$(realpath "$1")
docs=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")" XDG_RUNTIME_DIR="$work"
export LANG=ja_JP.UTF-8 LC_ALL= LANGUAGE=
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

# The program's newest visible window other than the main one, once it is up.
window() {
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | grep -vx "${main:-none}" | tail -n1 || true)
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  echo "no $1 came up" >&2
  exit 1
}

# The window with its frame, in few colours: the buttons and texts are what count.
shoot() {
  sleep 0.5
  import -window "$1" -frame -colors 64 "PNG8:$docs/$2"
}

mkdir "$work/files"
cd "$work/files"
printf 'hello\0' > in.bin
printf 'old' > out.txt
"$hiromoji" in.bin &
app=$!
pids+=($app)
main=$(window "main window")
xdotool windowactivate --sync "$main"
xdotool key Tab Tab
xdotool type --delay 5 out.txt

xdotool key shift+Tab shift+Tab Tab space
dialog=$(window "open dialog")
shoot "$dialog" open-dialog.png
xdotool key Escape
sleep 0.5

xdotool windowactivate --sync "$main"
xdotool mousemove --window "$main" 168 164 click 1
box=$(window "confirmation box")
shoot "$box" confirm-box.png
xdotool key Return
sleep 0.5
box=$(window "message box")
shoot "$box" message-box.png
xdotool key Return
