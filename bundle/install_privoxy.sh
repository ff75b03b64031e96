#!/usr/bin/env bash
# Links Debian's privoxy (package privoxy) into the support folder under the names the client
# runs and checks for.
set -eu

support="$HOME/Library/Application Support/Orvelpath"
versioned="$support/privoxy-3.0.26.static"

program="$(PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin:/usr/bin" command -v privoxy || true)"
if [ -z "$program" ] || [ ! -f "$program" ] || [ ! -x "$program" ]; then
    echo "install_privoxy.sh: privoxy is not installed: install Debian's privoxy" >&2
    exit 1
fi
program="$(readlink -f -- "$program")"

mkdir -p -- "$versioned"
chmod 700 -- "$support"
ln -sfn -- "$program" "$versioned/privoxy"
ln -sfn -- "$versioned/privoxy" "$support/privoxy"
