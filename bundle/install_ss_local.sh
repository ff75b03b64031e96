#!/usr/bin/env bash
# Links ss-local into the support folder under the names the client runs and checks for: Debian's
# ss-local (package shadowsocks-libev), or the program that ORVELPATH_SS_LOCAL names, such as a
# build that speaks the ShadowsocksR protocols and obfuscations Debian's does not.
set -eu

support="$HOME/Library/Application Support/Orvelpath"
versioned="$support/ss-local-2.5.6.12.static"

if [ -n "${ORVELPATH_SS_LOCAL:-}" ]; then
    program="$ORVELPATH_SS_LOCAL"
else
    program="$(PATH="$PATH:/usr/local/bin:/usr/bin:/bin" command -v ss-local || true)"
fi
if [ -z "$program" ] || [ ! -f "$program" ] || [ ! -x "$program" ]; then
    echo "install_ss_local.sh: ss-local is not installed: install Debian's shadowsocks-libev, or set ORVELPATH_SS_LOCAL to an ss-local program" >&2
    exit 1
fi
program="$(readlink -f -- "$program")"

# The crypto-library check file stands for the system's libcrypto.
libcrypto=""
for candidate in /usr/lib/*-linux-gnu/libcrypto.so.3 /lib/*-linux-gnu/libcrypto.so.3 /usr/lib64/libcrypto.so.3 \
    /usr/lib/libcrypto.so.3; do
    if [ -f "$candidate" ]; then
        libcrypto="$candidate"
        break
    fi
done
if [ -z "$libcrypto" ]; then
    echo "install_ss_local.sh: the system's libcrypto is not installed (Debian package libssl3)" >&2
    exit 1
fi

mkdir -p -- "$versioned"
# The support folder holds the server password in ss-local's configuration.
chmod 700 -- "$support"
ln -sfn -- "$program" "$versioned/ss-local"
ln -sfn -- "$versioned/ss-local" "$support/ss-local"
ln -sfn -- "$libcrypto" "$support/libcrypto.1.0.0.dylib"
