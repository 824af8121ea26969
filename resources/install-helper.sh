#!/bin/sh
# Installs the Tarnwick privileged helper as a systemd service. Run as root, by the tray app
# through pkexec:  pkexec /bin/sh <prefix>/share/tarnwick/install-helper.sh [<helper binary>]
# The installing user (pkexec's PKEXEC_UID, or sudo's SUDO_UID) is allowed to use the helper.
set -eu

# Tests only: install below this folder and use this systemctl. pkexec and sudo clear both.
root="${TARNWICK_HELPER_INSTALL_ROOT:-}"
systemctl="${TARNWICK_SYSTEMCTL:-systemctl}"

here=$(cd "$(dirname "$0")" && pwd)
helper_src="${1:-$here/../../libexec/tarnwick/com.tarnwick.helper}"
unit_src="$here/com.tarnwick.helper.service"
uid="${PKEXEC_UID:-${SUDO_UID:-}}"

fail() {
    echo "install-helper: $*" >&2
    exit 1
}

[ "$(id -u)" = 0 ] || fail "must run as root"
case "$uid" in
'' | *[!0-9]*) fail "cannot tell the installing user (no PKEXEC_UID)" ;;
esac
[ -f "$helper_src" ] || fail "helper not found: $helper_src"
[ -f "$unit_src" ] || fail "service unit not found: $unit_src"

bindir="$root/usr/local/libexec/tarnwick"
unitdir="$root/etc/systemd/system"
confdir="$root/etc/tarnwick"
users="$confdir/helper-users"

install -d -m 0755 -o root -g root "$bindir" "$unitdir" "$confdir" "$root/var/lib/tarnwick" "$root/var/log/tarnwick"

# Replaced by rename, so a running helper is never overwritten in place.
install -m 0755 -o root -g root "$helper_src" "$bindir/com.tarnwick.helper.new"
mv -f "$bindir/com.tarnwick.helper.new" "$bindir/com.tarnwick.helper"
install -m 0644 -o root -g root "$unit_src" "$unitdir/com.tarnwick.helper.service.new"
mv -f "$unitdir/com.tarnwick.helper.service.new" "$unitdir/com.tarnwick.helper.service"

# Adds the installing user's uid; users already listed stay.
if [ "$uid" != 0 ] && ! { [ -f "$users" ] && grep -qx "$uid" "$users"; }; then
    tmp="$users.new"
    # grep ends every kept line with a line feed, also a last one that had none.
    { if [ -f "$users" ]; then grep -v '^[[:space:]]*$' "$users" || true; fi; echo "$uid"; } > "$tmp"
    chown root:root "$tmp"
    chmod 0644 "$tmp"
    mv -f "$tmp" "$users"
elif [ ! -f "$users" ]; then
    install -m 0644 -o root -g root /dev/null "$users"
fi

"$systemctl" daemon-reload
"$systemctl" enable com.tarnwick.helper.service
"$systemctl" restart com.tarnwick.helper.service
echo "install-helper: installed; uid $uid may use the helper"
