#!/usr/bin/env bash
# Runs a 64-bit Windows program under this machine's Wine in the project's own prefix,
# build/wine-x64, with a home folder of its own: the user's ~/.wine, home and running Wine
# programs are never read, made or ended. The x64 preset's emulator.
#   wine64.sh PROGRAM.exe [ARGUMENT...]  standard streams and exit status passed through
#   wine64.sh --restart                  ends the prefix's server and starts it anew
#   wine64.sh --stop                     ends the prefix's server and every program in it
# The first call makes the prefix (no .NET or browser engine; tests start in parallel and
# one of them makes it) and starts its server persistent, so that tests starting and ending
# in parallel always meet one running server: one that met a server on its way out lost its
# connection ("recvmsg: Connection reset by peer"). --stop ends it.
#
# A test program always prints something, if only the names of its tests: one that fails
# having printed nothing on a redirected standard output was not started by Wine. Its
# command line goes into build/wine-x64.failed, which tells .ci/run that a failed step was
# Wine's and not the code's. With MOD190FIX_WINE_DIAGNOSE set (the step's one retry), such
# a program is run once more with Wine's messages on, and they are printed.
set -uo pipefail
project=$(cd "$(dirname "$0")/../.." && pwd)
export WINEPREFIX=$project/build/wine-x64 WINEDEBUG=-all HOME=$project/build/wine-x64-home
failed=$WINEPREFIX.failed
# Servers outlive this script: their standard streams go nowhere, so that none keeps a pipe
# of CTest's or of a CI log open, and the prefix's lock is not handed to them, so that none
# keeps the next call waiting for it.
quietly() { "$@" </dev/null >/dev/null 2>&1 9>&-; }

start_server() {
  quietly wineserver -p
  # Wine's own services (services.exe, winedevice.exe, plugplay.exe, rpcss.exe) start now,
  # not inside the first test program, whose streams they would keep.
  quietly wineboot
}

case ${1:-} in
  --stop)
    [[ -d $WINEPREFIX ]] && quietly wineserver -k
    exit 0
    ;;
  --restart)
    quietly wineserver -k
    quietly wineserver -w
    start_server
    exit 0
    ;;
esac

if [[ ! -e $WINEPREFIX/.mod190fix-ready ]]; then
  mkdir -p "$project/build" "$HOME"
  (
    flock 9
    if [[ ! -e $WINEPREFIX/.mod190fix-ready ]]; then
      mkdir -p "$WINEPREFIX"
      quietly wineserver -p
      WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" quietly wineboot --init
      touch "$WINEPREFIX/.mod190fix-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# A server that is not running (the first call of a run, or one ended by --stop) is started
# persistent; -p on a running one only says so.
quietly wineserver -p

if [[ -t 1 ]]; then exec wine "$@"; fi
output=$(mktemp)
trap 'rm -f "$output"' EXIT
wine "$@" | tee "$output"
status=${PIPESTATUS[0]}
if ((status != 0)) && [[ ! -s $output ]]; then
  printf '%s (in %s): status %d, nothing printed\n' "$*" "$PWD" "$status" >>"$failed"
  if [[ -n ${MOD190FIX_WINE_DIAGNOSE:-} ]]; then
    echo "wine64.sh: Wine did not start $1 again; its messages from one more run:" >&2
    WINEDEBUG=err+all,warn+all,+loaddll,+process wine "$@" 2>&1 >/dev/null | tail -n 300 >&2
  fi
fi
exit "$status"
