#pragma once
// The account's own name, which both apps show where the user set none.

#include <QString>

namespace tarnwick::identity {

// The account's full name (the GECOS field up to its first comma), empty when unknown.
QString systemFullName();

} // namespace tarnwick::identity
