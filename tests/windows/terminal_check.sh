#!/usr/bin/env bash
# Runs the Windows program under Wine inside a real terminal (tmux), where it writes in
# screen mode, and checks what the screen shows, what it does to the console's input mode,
# and what Ctrl+C part-way leaves. Usage: terminal_check.sh PROGRAM.exe CONSOLE_MODE.exe
# (both from one build); WINE names the command that runs them (default: the project's
# tests/windows/wine64.sh; for the 32-bit program, the absolute path of wine32.sh beside it).
# tmux runs on a server of this check's own (its own socket, no configuration read), which
# ends with it: the user's server and sessions are never met.
set -euo pipefail
shopt -s inherit_errexit # a tmux that fails inside $(...) ends the check too
program=$(realpath "$1")
console_mode=$(realpath "$2")
wine=${WINE:-$(dirname "$(realpath "$0")")/wine64.sh}
# Beside the program: inside the project, which the 32-bit Wine's root also sees.
work=$(mktemp -d -p "$(dirname "$program")" terminal-check.XXXXXX)
socket=mod190fix-terminal-$$-${work##*.}
session=check
trap 'tmux -L "$socket" kill-server 2>/dev/null
  rm -rf "$work" "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket"' EXIT
failures=0

# tmux on this check's server. A tmux that fails is no fault of the program: the check
# stops with what tmux said instead of reading an empty screen a hundred times.
term() {
  local said
  if ! said=$(tmux -L "$socket" -f /dev/null "$@" 2>&1); then
    echo "terminal_check.sh: tmux $1 failed, so nothing was checked further: $said" >&2
    exit 2
  fi
  [[ -z $said ]] || printf '%s\n' "$said"
}

# A session that lives as long as the check keeps the server up: a server whose last session
# ended exits, and a client that reached it as it did printed "server exited unexpectedly".
term new-session -d -s keep "sleep 100000"

# Starts COMMAND in a new terminal of $1 columns and $2 rows, the last one ended first.
new_terminal() {
  local columns=$1 rows=$2
  shift 2
  tmux -L "$socket" kill-session -t "$session" 2>/dev/null || true
  term new-session -d -s "$session" -x "$columns" -y "$rows" "$*"
}

# Waits until the screen shows a line that matches $1, reading it at most $2 times $3
# seconds apart; leaves the last screen read in $screen.
wait_for() {
  local pattern=$1 tries=$2 pause=$3
  for _ in $(seq "$tries"); do
    screen=$(term capture-pane -p -t "$session")
    grep -q -- "$pattern" <<<"$screen" && return 0
    sleep "$pause"
  done
}

# Runs `wine COMMAND...` in folder $1 on a terminal of $2 columns and $3 rows, after $4
# lines of earlier output, and prints the screen once it has ended.
screen_after() {
  local folder=$1 columns=$2 rows=$3 earlier=$4
  shift 4
  new_terminal "$columns" "$rows" \
    "cd '$folder' && seq $earlier; WINEDEBUG=-all $wine $*; echo EXIT=\$?; sleep 60"
  wait_for '^EXIT=' 100 0.2
  printf '%s\n' "$screen"
}

screen_after_run() { screen_after "$@" "'$program'"; }

# Checks that the lines $2... follow one another on the screen $1.
expect_rows() {
  local screen=$1 name=$2
  shift 2
  local wanted
  wanted=$(printf '%s\n' "$@")
  if grep -qxF -- "$1" <<<"$screen" &&
    [[ $(grep -A$(($# - 1)) -xF -- "$1" <<<"$screen" | head -n $#) == "$wanted" ]]; then
    echo "ok: $name"
  else
    echo "FAILED: $name; the screen shows:"
    sed 's/^/  | /' <<<"$screen"
    failures=$((failures + 1))
  fi
}

mkdir "$work/run" "$work/missing"
printf 'a 00 b\r\n' >"$work/run/Mod190.txt"

screen=$(screen_after_run "$work/run" 80 12 0)
expect_rows "$screen" "messages on consecutive rows" "Archivo cargado" "Proceso finalizado" "EXIT=0"

screen=$(screen_after_run "$work/missing" 80 12 0)
expect_rows "$screen" "open failure on one row" "ERROR: opening file Mod190.txt" "EXIT=255"

screen=$(screen_after_run "$work/run" 12 8 0)
expect_rows "$screen" "rows wrap at the buffer's width" "Archivo carg" "ado" "Proceso fina" "lizado" "EXIT=0"

screen=$(screen_after_run "$work/run" 40 6 20)
expect_rows "$screen" "a full screen scrolls" "20" "Archivo cargado" "Proceso finalizado" "EXIT=0"

# The console's input mode gains processed input (Ctrl+C) at the program's first message.
windows_path() { WINEDEBUG=-all $wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }
printf '@"%s" clear\r\n@"%s"\r\n@"%s"\r\n' "$(windows_path "$console_mode")" \
  "$(windows_path "$program")" "$(windows_path "$console_mode")" >"$work/run/mode.bat"
screen=$(screen_after "$work/run" 80 12 0 cmd /c mode.bat)
expect_rows "$screen" "processed input turned on" "processed input off" "Archivo cargado" \
  "Proceso finalizado" "processed input on"

if [[ $(cat "$work/run/Mod190_ok.txt") != $'a 000b\r' ]]; then
  echo "FAILED: Mod190_ok.txt"
  failures=$((failures + 1))
fi

# Ctrl+C part-way through a long input (2 GiB of 1 MiB lines, a sparse file) ends the run
# with -1, removes the temporary file and leaves the earlier output as it was.
mkdir "$work/interrupt"
python3 -c '
import os, sys
f = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT, 0o644)
for line in range(1, 2049): os.pwrite(f, b"\n", (line << 20) - 1)
' "$work/interrupt/Mod190.txt"
printf 'last year\r\n' >"$work/interrupt/Mod190_ok.txt"
new_terminal 80 12 "cd '$work/interrupt' && WINEDEBUG=-all $wine '$program'; echo EXIT=\$?; sleep 60"
wait_for '^Archivo cargado' 100 0.1
term send-keys -t "$session" C-c
wait_for 'EXIT=' 100 0.1
expect_rows "$screen" "Ctrl+C ends the run" "Archivo cargado" "^CEXIT=255"
left=$(cd "$work/interrupt" && echo *)
if [[ $left != "Mod190.txt Mod190_ok.txt" || $(cat "$work/interrupt/Mod190_ok.txt") != $'last year\r' ]]; then
  echo "FAILED: Ctrl+C left: $left"
  failures=$((failures + 1))
else
  echo "ok: Ctrl+C leaves the earlier output as it was"
fi
exit $((failures > 0))
