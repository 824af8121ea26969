#pragma once
// Where the identity signing key's fixed part comes from: a setting shared by both apps, whose
// default is the built-in table.

#include "common/error/Error.h"

#include <QByteArray>
#include <QSettings>

namespace tarnwick::identity {

class IdentityKeyError : public Error {
public:
    explicit IdentityKeyError(const std::string& description)
        : Error(ErrorCategory::BadInput, description) {}
};

// The setting: hexadecimal text of 1 to 64 bytes.
inline constexpr char kKeyTableEnvironment[] = "TARNWICK_IDENTITY_KEY_TABLE";
inline constexpr char kKeyTableSettingsKey[] = "identity/signingKeyTable";

// The built-in 8-byte table.
QByteArray defaultKeyTable();

// TARNWICK_IDENTITY_KEY_TABLE when set, else "identity/signingKeyTable" in `settings` when set,
// else the default. Throws IdentityKeyError for a value that is not such hex text.
QByteArray keyTableFrom(const QSettings& settings);

// keyTableFrom the organisation-wide settings "tarnwick" (read by both apps).
QByteArray configuredKeyTable();

// Key bytes: the UTF-8 machine identifier followed by the table.
QByteArray signingKey(const QString& machineIdentifier, const QByteArray& keyTable);

} // namespace tarnwick::identity
