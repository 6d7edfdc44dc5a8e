#!/usr/bin/env bash
# Prints the Debian mirror that this machine's apt sources name (not the security one), for
# the Debian roots that setup-wine32.sh and guest.sh make. Fails when there is none.
set -euo pipefail
uri=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
  awk '!/security/ && !found { print; found = 1 }' || true)
[[ -n $uri ]] || uri=$(awk '$1 == "deb" && $0 !~ /security/ { print $2; exit }' \
  /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true)
[[ -n $uri ]] || { echo "no Debian mirror in the apt sources" >&2; exit 1; }
echo "$uri"
