#!/usr/bin/env bash
# Lists the processes that have FILE open, one "pid: command line" a line, from /proc (so that
# processes this user may not inspect are passed over in silence):
#   holders.sh FILE
# Exit status: 0 nobody has it open, 1 somebody does.
set -uo pipefail
file=$(realpath -m "$1")
# find matches the descriptors' targets as a pattern: the name's own wildcards are escaped.
pattern=$(sed 's/[][*?\\]/\\&/g' <<<"$file")
mapfile -t descriptors < <(find /proc/[0-9]*/fd -lname "$pattern" 2>/dev/null)
((${#descriptors[@]})) || exit 0
holders=$(
  for descriptor in "${descriptors[@]}"; do
    pid=${descriptor#/proc/}
    pid=${pid%%/*}
    # A process that ended since it was found holds nothing any more.
    command=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || continue
    printf '%s: %s\n' "$pid" "$command"
  done | sort -u -n
)
[[ -z $holders ]] && exit 0
echo "$holders"
exit 1
