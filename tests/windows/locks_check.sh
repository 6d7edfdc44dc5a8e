#!/usr/bin/env bash
# Checks that the Wine scripts hand their locks to no server they start: setup-wine32.sh and
# wine64.sh, each copied into a scratch project, run with stand-ins for Wine whose servers
# outlive the script as Wine's do (and for the i386 root's chroot, mounts and arch-test, so
# that it runs on any machine, as any user). After a script has started its servers, nobody
# may hold its lock, and --stop must end them and return within a bound. A server that
# inherited the lock's descriptor would keep it for as long as it lived, and --stop, which
# takes the lock, would wait forever.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
stands_in=$work/bin
servers=$work/servers # one line per stand-in server started: its pid
failed=0

finish() {
  while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$servers" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

mkdir -p "$stands_in" "$work/project/tests/windows"
cp "$here/setup-wine32.sh" "$here/wine64.sh" "$work/project/tests/windows/"
touch "$servers"

# A server that outlives whoever started it, with whatever descriptors it was given.
cat >"$stands_in/server" <<EOF
#!/usr/bin/env bash
sleep 600 &
echo \$! >>"$servers"
EOF
cat >"$stands_in/wineserver" <<EOF
#!/usr/bin/env bash
case \${1:-} in
  -p) exec "$stands_in/server" ;;
  -k) while read -r pid; do kill "\$pid" 2>/dev/null || true; done <"$servers" ;;
esac
exit 0
EOF
cat >"$stands_in/wineboot" <<EOF
#!/usr/bin/env bash
mkdir -p "\$WINEPREFIX"
exec "$stands_in/server"
EOF
printf '#!/bin/sh\necho "a program under Wine"\n' >"$stands_in/wine"
printf '#!/bin/sh\nshift\nexec "$@"\n' >"$stands_in/chroot"
printf '#!/bin/sh\nexit 0\n' >"$stands_in/arch-test"
for tool in mountpoint mount umount; do printf '#!/bin/sh\nexit 0\n' >"$stands_in/$tool"; done
chmod +x "$stands_in"/*
export PATH=$stands_in:$PATH

# Fails when a process has the file $2 open, $1 naming the script.
nobody_holds() {
  local holders
  if holders=$("$here/holders.sh" "$2"); then
    echo "ok: $1 left its lock to nobody"
  else
    echo "FAILED: $1 left its lock $2 to servers that outlive it:"
    sed 's/^/  /' <<<"$holders"
    failed=1
  fi
}

# Whether process $1 still runs (a zombie that nobody has reaped yet has ended).
runs() { [[ -e /proc/$1 && $(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) != Z ]]; }

# Fails unless "$@" ends within the bound and every stand-in server has ended.
stops() {
  if ! timeout 30 "$@" >/dev/null 2>&1; then
    echo "FAILED: $* did not end within 30 s"
    failed=1
    return
  fi
  local pid tries
  while read -r pid; do
    for ((tries = 0; tries < 50; tries++)); do
      runs "$pid" || break
      sleep 0.1
    done
    if runs "$pid"; then
      echo "FAILED: $* left server $pid running"
      failed=1
      return
    fi
  done <"$servers"
  echo "ok: $* ended its servers and returned"
}

root=$work/root
mkdir -p "$root" "$work/project/build/wine-x86"
touch "$root/.mod190fix-ready" "$work/project/build/wine-x86/.mod190fix-ready"
MOD190FIX_WINE32_ROOT=$root "$work/project/tests/windows/setup-wine32.sh" >/dev/null
nobody_holds setup-wine32.sh "$root.lock"
stops env MOD190FIX_WINE32_ROOT="$root" "$work/project/tests/windows/setup-wine32.sh" --stop

"$work/project/tests/windows/wine64.sh" program.exe >/dev/null
nobody_holds wine64.sh "$work/project/build/wine-x64.lock"
stops "$work/project/tests/windows/wine64.sh" --stop

exit "$failed"
