/*
 * Signs an identity record and converts it to and from its file form. Signing and writing both
 * start from encodeIdentitySettings, so the signature depends on the record's values and not on
 * the file's layout. decodeEnvelope checks only the shape: a caller must compute identitySignature
 * over the decoded record and compare it with "s" itself.
 */
#include "common/identity/IdentityEnvelope.h"

#include "common/json/JsonReader.h"
#include "common/json/JsonWriter.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace tarnwick::identity {

QByteArray canonicalIdentityBytes(const IdentitySettings& settings) {
    return json::canonicalJson(encodeIdentitySettings(settings));
}

QString identitySignature(const IdentitySettings& settings, const QByteArray& key) {
    // The message comes before the key; both are QByteArray, so swapping them would still compile
    // but change every signature.
    const QByteArray mac =
        QMessageAuthenticationCode::hash(canonicalIdentityBytes(settings), key, QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.toBase64());
}

QByteArray encodeEnvelope(const IdentitySettings& settings, const QString& signature) {
    return json::prettyJson(QJsonObject{
        {"v", 1},
        {"d", encodeIdentitySettings(settings)},
        {"s", signature},
    });
}

std::optional<SignedIdentitySettings> decodeEnvelope(const QByteArray& bytes) {
    try {
        return json::decodeRecord(bytes, "SignedIdentitySettings", [](json::JsonObjectReader& r) {
            r.required<qint64>("v"); // its value is ignored, its type is not
            SignedIdentitySettings envelope;
            envelope.d = decodeIdentitySettings(r.required<QJsonObject>("d"));
            envelope.s = r.required<QString>("s");
            return envelope;
        });
    } catch (const json::JsonDecodeError&) {
        // Only decoding errors become none; any other exception passes on to the caller.
        return std::nullopt;
    }
}

std::optional<IdentitySettings> decodeBareRecord(const QByteArray& bytes) {
    try {
        return decodeIdentitySettings(json::parseJsonObject(bytes, "IdentitySettings"));
    } catch (const json::JsonDecodeError&) {
        return std::nullopt;
    }
}

} // namespace tarnwick::identity
