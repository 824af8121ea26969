#pragma once
// The signed envelope {"v": 1, "d": record, "s": signature} that is the whole identity file.

#include "common/identity/IdentitySettings.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick::identity {

struct SignedIdentitySettings {
    IdentitySettings d;
    QString s;
};

// The signed bytes: the record's compact JSON with sorted keys, always made from the record in
// memory, never taken from the file's text.
QByteArray canonicalIdentityBytes(const IdentitySettings& settings);

// Base64 of HMAC-SHA256 over the canonical bytes (44 characters).
QString identitySignature(const IdentitySettings& settings, const QByteArray& key);

// The file's content: pretty-printed with sorted keys, "v" always 1.
QByteArray encodeEnvelope(const IdentitySettings& settings, const QString& signature);

// None unless the bytes are a JSON object with an integer "v", a record "d" that decodes and a
// text "s".
std::optional<SignedIdentitySettings> decodeEnvelope(const QByteArray& bytes);

// The unsigned record of earlier versions, or none.
std::optional<IdentitySettings> decodeBareRecord(const QByteArray& bytes);

} // namespace tarnwick::identity
