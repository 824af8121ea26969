#!/bin/sh
# Installs the Tarnwick privileged helper as a systemd service. Run as root, by the tray app
# through pkexec (polkit action com.tarnwick.helper.install):  pkexec <prefix>/libexec/tarnwick/install-helper.sh
# It installs only the helper and unit that were installed beside it (<prefix>/libexec/tarnwick,
# which an update never replaces), root-owned and writable by root alone; it takes no arguments.
# The installing user (pkexec's PKEXEC_UID, or sudo's SUDO_UID) is allowed to use the helper.
# Every step that fails says which and ends the script with status 1.
set -eu

here=$(cd "$(dirname "$0")" && pwd -P)
helper_src="$here/com.tarnwick.helper"
uid="${PKEXEC_UID:-${SUDO_UID:-}}"
root=""
systemctl="systemctl"

# The test suite's overrides (install root, systemctl, helper binary, user): honoured only when
# the script was not started through pkexec or sudo, so a prompt never installs from them.
if [ -n "${TARNWICK_HELPER_TEST_UID:-}" ] && [ -z "${PKEXEC_UID:-}" ] && [ -z "${SUDO_UID:-}" ]; then
    root="${TARNWICK_HELPER_INSTALL_ROOT:-}"
    systemctl="${TARNWICK_SYSTEMCTL:-systemctl}"
    helper_src="${TARNWICK_HELPER_SOURCE:-$helper_src}"
    uid="$TARNWICK_HELPER_TEST_UID"
fi

fail() {
    echo "install-helper: $*" >&2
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
case "$uid" in
'' | *[!0-9]*) fail "cannot tell the installing user (no PKEXEC_UID)" ;;
esac
# The unit comes from beside the helper, never from a folder an update may replace.
unit_src="$(dirname "$helper_src")/com.tarnwick.helper.service"
[ -f "$helper_src" ] && [ ! -L "$helper_src" ] || fail "helper not found: $helper_src"
[ -f "$unit_src" ] && [ ! -L "$unit_src" ] || fail "service unit not found: $unit_src"
# Only what root alone can change is installed as root's daemon.
for path in "$helper_src" "$unit_src" "$(dirname "$helper_src")"; do
    owner_mode=$(stat -L -c '%u %a' "$path") || fail "cannot read $path"
    owner=${owner_mode% *}
    mode=${owner_mode#* }
    [ "$owner" = 0 ] || fail "$path does not belong to root"
    # The group and others digits of the mode may not carry the write bit (2, 3, 6, 7).
    case "$mode" in
    *[2367][0-7] | *[2367]) fail "$path can be changed by other users" ;;
    esac
done

bindir="$root/usr/local/libexec/tarnwick"
unitdir="$root/etc/systemd/system"
confdir="$root/etc/tarnwick"
users="$confdir/helper-users"
helper="$bindir/com.tarnwick.helper"

step "create the folders" \
    install -d -m 0755 -o root -g root "$bindir" "$unitdir" "$confdir" "$root/var/lib/tarnwick" "$root/var/log/tarnwick"

# Replaced by rename, so a running helper is never overwritten in place.
step "copy the helper to $helper.new" install -m 0755 -o root -g root "$helper_src" "$helper.new"
step "move the helper into place at $helper" mv -f "$helper.new" "$helper"
step "copy the service unit to $unitdir" \
    install -m 0644 -o root -g root "$unit_src" "$unitdir/com.tarnwick.helper.service.new"
step "move the service unit into place" \
    mv -f "$unitdir/com.tarnwick.helper.service.new" "$unitdir/com.tarnwick.helper.service"

# Adds the installing user's uid; users already listed stay. Whether the uid is listed is asked
# of the helper itself, so the file is read by exactly the rules the helper serves by.
listed=""
if [ -e "$users" ]; then
    listed=$("$helper" --list-allowed-uids "$users") || fail "failed to read the users file $users"
fi
if [ "$uid" != 0 ] && ! printf '%s\n' "$listed" | grep -qx "$uid"; then
    tmp="$users.new"
    # grep ends every kept line with a line feed, also a last one that had none.
    { if [ -f "$users" ]; then grep -v '^[[:space:]]*$' "$users" || true; fi; echo "$uid"; } > "$tmp" ||
        fail "failed to write $tmp"
    step "set the owner of $tmp" chown root:root "$tmp"
    step "set the mode of $tmp" chmod 0644 "$tmp"
    step "replace the users file $users" mv -f "$tmp" "$users"
elif [ ! -f "$users" ]; then
    step "create the users file $users" install -m 0644 -o root -g root /dev/null "$users"
fi

step "reload systemd (systemctl daemon-reload)" "$systemctl" daemon-reload
step "enable the service (systemctl enable)" "$systemctl" enable com.tarnwick.helper.service
step "start the service (systemctl restart)" "$systemctl" restart com.tarnwick.helper.service
echo "install-helper: installed; uid $uid may use the helper"
