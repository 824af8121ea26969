#pragma once
// The account's own name, which both apps show where the user set none.

#include <QString>

namespace tarnwick::identity {

// The account's full name (the GECOS field up to its first comma); its login name when it has
// none (an account made without one), so the identity card never shows a blank name. Empty only
// when the account is unknown.
QString systemFullName();

// The same from an account's two fields; either may be null.
QString accountDisplayName(const char* gecos, const char* login);

} // namespace tarnwick::identity
