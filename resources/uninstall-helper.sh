#!/bin/sh
# Removes the Tarnwick privileged helper. Run as root, by the tray app through pkexec:
#   pkexec <prefix>/libexec/tarnwick/uninstall-helper.sh (polkit action com.tarnwick.helper.uninstall)
# The saved DNS servers (/var/lib/tarnwick) and the helper's log (/var/log/tarnwick) are kept.
# Every step that fails says which and ends the script with status 1; running it again after
# a failure repeats only what is left.
set -eu

root=""
systemctl="systemctl"
# The test suite's overrides (install root, systemctl): honoured only when the script was not
# started through pkexec or sudo.
if [ -n "${TARNWICK_HELPER_TEST_UID:-}" ] && [ -z "${PKEXEC_UID:-}" ] && [ -z "${SUDO_UID:-}" ]; then
    root="${TARNWICK_HELPER_INSTALL_ROOT:-}"
    systemctl="${TARNWICK_SYSTEMCTL:-systemctl}"
fi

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

[ "$#" = 0 ] || fail "takes no arguments"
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
