#!/bin/sh
# Removes the Tarnwick privileged helper. Run as root, by the tray app through pkexec:
#   pkexec /bin/sh <prefix>/share/tarnwick/uninstall-helper.sh
# The saved DNS servers (/var/lib/tarnwick) and the helper's log (/var/log/tarnwick) are kept.
# Every step that fails says which and ends the script with status 1; running it again after
# a failure repeats only what is left.
set -eu

# Tests only: work below this folder and use this systemctl. pkexec and sudo clear both.
root="${TARNWICK_HELPER_INSTALL_ROOT:-}"
systemctl="${TARNWICK_SYSTEMCTL:-systemctl}"

fail() {
    echo "uninstall-helper: $*" >&2
    exit 1
}

# step <what> <command...>: runs the command; when it fails, says what could not be done.
step() {
    what=$1
    shift
    "$@" || fail "failed to $what"
}

[ "$(id -u)" = 0 ] || fail "must run as root"

unit="$root/etc/systemd/system/com.tarnwick.helper.service"
# A service that cannot be stopped keeps its files, so that it can still be managed.
if [ -e "$unit" ]; then
    step "stop and disable the service (systemctl disable --now)" \
        "$systemctl" disable --now com.tarnwick.helper.service
fi
step "remove the service unit $unit" rm -f "$unit"
step "reload systemd (systemctl daemon-reload)" "$systemctl" daemon-reload

step "remove the helper" rm -f "$root/usr/local/libexec/tarnwick/com.tarnwick.helper"
rmdir "$root/usr/local/libexec/tarnwick" 2>/dev/null || true
step "remove the helper's socket" rm -f "$root/run/com.tarnwick.helper.sock"
step "remove the users file" rm -f "$root/etc/tarnwick/helper-users"
rmdir "$root/etc/tarnwick" 2>/dev/null || true
echo "uninstall-helper: removed"
