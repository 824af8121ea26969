/*
 * Chooses the key table and joins it to the machine identifier to form the signing key. The
 * environment wins over the settings, and the built-in table serves when both are empty. Text that
 * is present but malformed throws IdentityKeyError instead of falling through to the next source.
 */
#include "common/identity/IdentityKey.h"

#include <QRegularExpression>

namespace tarnwick::identity {

namespace {

QByteArray decodeTable(const QString& text, const char* source) {
    static const QRegularExpression hex(QStringLiteral("^(?:[0-9A-Fa-f]{2}){1,64}$"));
    const QString trimmed = text.trimmed();
    // Checked before decoding because fromHex skips characters that are not hexadecimal. Text of
    // white space only is trimmed to nothing and throws as well.
    if (!hex.match(trimmed).hasMatch())
        throw IdentityKeyError(std::string("The identity key table in ") + source +
                               " must be 1 to 64 bytes of hexadecimal text");
    return QByteArray::fromHex(trimmed.toLatin1());
}

} // namespace

QByteArray defaultKeyTable() {
    static const unsigned char table[] = {0x54, 0x77, 0x6b, 0x3a, 0x91, 0x2e, 0xc7, 0x05};
    return QByteArray(reinterpret_cast<const char*>(table), sizeof table);
}

QByteArray keyTableFrom(const QSettings& settings) {
    const QString fromEnvironment = qEnvironmentVariable(kKeyTableEnvironment);
    if (!fromEnvironment.isEmpty())
        return decodeTable(fromEnvironment, kKeyTableEnvironment);
    const QVariant fromSettings = settings.value(kKeyTableSettingsKey);
    if (fromSettings.isValid() && !fromSettings.toString().isEmpty())
        return decodeTable(fromSettings.toString(), kKeyTableSettingsKey);
    return defaultKeyTable();
}

QByteArray configuredKeyTable() {
    const QSettings organisation(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("tarnwick"));
    return keyTableFrom(organisation);
}

QByteArray signingKey(const QString& machineIdentifier, const QByteArray& keyTable) {
    // The order and the UTF-8 form are part of the key: changing either stops earlier signatures
    // from matching.
    return machineIdentifier.toUtf8() + keyTable;
}

} // namespace tarnwick::identity
