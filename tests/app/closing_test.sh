#!/usr/bin/env bash
# Closing the main window ends the program at every moment of every workflow:
# while the scanners are searched for, while the scanner's dialog is up, while
# a page is read, and while a dialog that follows the scan waits. The real
# program runs on its own Xvfb server under a window manager, which closes the
# window as its title bar's button does; the process must be gone within two
# seconds, or, under a modal dialog that refuses the close, its window must
# stay in sight.
#   closing_test.sh PAGORA_PROGRAM
set -uo pipefail
pagora=$1
for p in Xvfb openbox wmctrl xdotool; do
  command -v "$p" >/dev/null || { echo "SKIP: needs $p"; exit 0; }
done
work=$(mktemp -d)
cleanup() {
  [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Each case gets a display and a window manager of its own, so that nothing
# one case leaves in the server (a grab, a focus) decides the next.
start_display() {
  rm -f "$work/display"
  Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$work/display" 2>/dev/null &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$work/display")"
  openbox >/dev/null 2>&1 &
  wm_pid=$!
  # The manager answers wmctrl before it has taken over the screen: wait for
  # it to name itself, then give it a moment to set up.
  for _ in $(seq 100); do wmctrl -m 2>/dev/null | grep -qi openbox && break; sleep 0.05; done
  sleep 0.3
}
stop_display() {
  kill "$wm_pid" "$server_pid" 2>/dev/null
  wait "$wm_pid" "$server_pid" 2>/dev/null
  wm_pid="" server_pid=""
}

# The windows are found by their English titles.
export LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset PAGORA_SCAN_AUTO PAGORA_SYSTEM_DIR

# The first visible window whose name matches $1, waiting up to $2 seconds.
find_window() {
  local tries=$(( ${2:-10} * 20 + 1 ))
  for _ in $(seq "$tries"); do
    local w
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.05
  done
  return 1
}

# Milliseconds until the process ends, up to 2 s (more where a sanitizer
# checks the whole heap at the exit); nothing when it did not.
limit_ms=${CLOSING_LIMIT_MS:-2000}
wait_end() {
  for i in $(seq 0 $(( limit_ms / 20 ))); do
    kill -0 "$pid" 2>/dev/null || { echo $(( i * 20 )); return 0; }
    sleep 0.02
  done
  return 1
}

# The scanner memory a person would have: none (so the scanners are searched
# for), or the test scanner at a resolution.
remember() {
  rm -rf "$XDG_CONFIG_HOME/pagora"
  [ "$1" = none ] && return
  mkdir -p "$XDG_CONFIG_HOME/pagora"
  printf '{"default": {"vendor": "Noname", "model": "frontend-tester"}, "devices": {"Noname/frontend-tester": {"mode": "Color", "paper": "A4", "resolution": "%s"}}}' \
    "$1" >"$XDG_CONFIG_HOME/pagora/scanner.json"
}

press_scan() {
  local dialog
  dialog=$(find_window '^Test scanner' 10) || return 1
  # Scan is the dialog's default button.
  for _ in 1 2 3 4 5; do
    xdotool windowactivate --sync "$dialog" 2>/dev/null && break
    sleep 0.2
  done
  xdotool key --window "$dialog" Return
}

passed=0 failed=0
fail() { echo "FAIL: $case: $*"; failed=$((failed + 1)); }

# workflow button (client x, y), moment
cases=(
  "select 390 124 next-dialog"
  "vorschau 389 194 searching" "vorschau 389 194 dialog-up" "vorschau 389 194 reading"
  "drucke 489 125 searching"   "drucke 489 125 dialog-up"   "drucke 489 125 reading"
  "Scan_clip 593 123 dialog-up" "Scan_clip 593 123 reading"
  "scantofile 492 194 searching" "scantofile 492 194 reading" "scantofile 492 194 next-dialog"
)
for case in "${cases[@]}"; do
  read -r name x y moment <<<"$case"
  case $moment in
    searching) remember none ;;
    reading) remember 1200 ;;   # 400 MB, read for over a second
    *) remember 25 ;;
  esac
  start_display
  "$pagora" >/dev/null 2>&1 &
  pid=$!
  window=$(find_window '^Pagora 1\.2' 15) || { fail "the main window did not show"; kill -9 "$pid"; continue; }
  sleep 0.3
  xdotool mousemove --window "$window" "$x" "$y" click 1
  case $moment in
    searching) sleep 0.15 ;;
    dialog-up) find_window '^Test scanner' 10 >/dev/null || fail "the scanner's dialog did not show" ;;
    reading) press_scan || fail "the scanner's dialog did not show"; sleep 0.3 ;;
    next-dialog)
      if [ "$name" = scantofile ]; then
        press_scan || fail "the scanner's dialog did not show"
        dialog=$(find_window '^Save As' 10)
      else
        dialog=$(find_window '^Select Source' 10)
      fi
      if [ -z "$dialog" ]; then
        fail "the dialog after the scan did not show"
      else
        # A modal dialog may hold its window, as on every desktop: the close
        # is refused and the window stays in sight. Or the program ends.
        wmctrl -i -c "$window"
        if ! wait_end >/dev/null; then
          [ "$(find_window '^Pagora 1\.2' 0)" = "$window" ] || fail "the main window went out of sight, the program still running"
          xdotool windowactivate --sync "$dialog" key --window "$dialog" Escape 2>/dev/null
          sleep 0.3
        fi
      fi
      ;;
  esac
  if kill -0 "$pid" 2>/dev/null; then
    wmctrl -i -c "$window"
    if took=$(wait_end); then
      echo "ok: $case: ended ${took} ms after the close"
      passed=$((passed + 1))
    else
      fail "still running $(( limit_ms / 1000 )) s after its window was closed"
      kill -9 "$pid"
    fi
  else
    echo "ok: $case: ended"
    passed=$((passed + 1))
  fi
  wait "$pid" 2>/dev/null
  pid=""
  stop_display
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
