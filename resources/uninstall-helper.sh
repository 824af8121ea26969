#!/bin/sh
# Removes the Tarnwick privileged helper. Run as root, by the tray app through pkexec:
#   pkexec /bin/sh <prefix>/share/tarnwick/uninstall-helper.sh
# The saved DNS servers (/var/lib/tarnwick) and the helper's log (/var/log/tarnwick) are kept.
set -eu

# Tests only: work below this folder and use this systemctl. pkexec and sudo clear both.
root="${TARNWICK_HELPER_INSTALL_ROOT:-}"
systemctl="${TARNWICK_SYSTEMCTL:-systemctl}"

[ "$(id -u)" = 0 ] || {
    echo "uninstall-helper: must run as root" >&2
    exit 1
}

"$systemctl" disable --now com.tarnwick.helper.service || true
rm -f "$root/etc/systemd/system/com.tarnwick.helper.service"
"$systemctl" daemon-reload || true

rm -f "$root/usr/local/libexec/tarnwick/com.tarnwick.helper"
rmdir "$root/usr/local/libexec/tarnwick" 2>/dev/null || true
rm -f "$root/run/com.tarnwick.helper.sock"
rm -f "$root/etc/tarnwick/helper-users"
rmdir "$root/etc/tarnwick" 2>/dev/null || true
echo "uninstall-helper: removed"
