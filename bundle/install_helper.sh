#!/usr/bin/env bash
# Installs the system proxy helper tool at the machine-wide path
#   <machine root>/Library/Application Support/Orvelpath/proxy_conf_helper
# (machine root: $ORVELPATH_MACHINE_ROOT, else /), mode 0755, owned by root when run as root.
# The client runs it with administrator rights; the helper comes from the bin/ folder beside
# this bundle (<prefix>/bin/ for the bundle in <prefix>/share/orvelpath/, the same in the build tree).
set -eu

umask 022

bundle="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
prefix="$(cd "$bundle/../.." && pwd)"
source="$prefix/bin/proxy_conf_helper"

root="${ORVELPATH_MACHINE_ROOT:-/}"
target_dir="${root%/}/Library/Application Support/Orvelpath"
target="$target_dir/proxy_conf_helper"

if [[ ! -f "$source" || ! -x "$source" ]]; then
    echo "install_helper.sh: no built helper at $source" >&2
    exit 1
fi

mkdir -p "$target_dir"
# Copy beside the target and rename over it, so the path never holds a half-written helper.
staged="$(mktemp "$target_dir/.proxy_conf_helper.XXXXXX")"
trap 'rm -f "$staged"' EXIT
cp "$source" "$staged"
chmod 0755 "$staged"
if [[ "$(id -u)" -eq 0 ]]; then
    chown root:root "$staged"
fi
mv -f "$staged" "$target"
trap - EXIT
echo "install_helper.sh: installed $target"
