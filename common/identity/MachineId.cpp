/*
 * Reads the machine identifier from the first usable file and hashes it into a short identity
 * code. Without a readable identifier the caller's fallback takes its place, so a code can still
 * be made.
 */
#include "common/identity/MachineId.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

namespace tarnwick::identity {

namespace {

constexpr qint64 kMaxMachineIdBytes = 256;
constexpr char kCodeSalt[] = "Quorba-Veldtime-Nuxpen";

} // namespace

QStringList defaultMachineIdPaths() {
    return {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
}

std::optional<QString> readMachineId(const QStringList& paths) {
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString id = QString::fromUtf8(file.read(kMaxMachineIdBytes)).trimmed();
        if (!id.isEmpty())
            return id;
    }
    return std::nullopt;
}

QString machineIdentifier(const QStringList& paths, const QString& fallback) {
    return readMachineId(paths).value_or(fallback);
}

QString identityCodeFor(const QString& machineIdentifier) {
    const QByteArray digest = QCryptographicHash::hash(machineIdentifier.toUtf8() + QByteArray(kCodeSalt),
                                                       QCryptographicHash::Sha256);
    // The first 8 of the digest's 32 bytes, read in a fixed byte order so the code does not depend
    // on the processor.
    const quint64 leading = qFromBigEndian<quint64>(digest.constData());
    // The remainder is 0 to 899999, so the sum has exactly six digits: 1900005 gives 100005 and
    // then 200005.
    const auto number = static_cast<int>(leading % 900000u + 100000u);
    return QString::asprintf("#TW-%06d", number);
}

} // namespace tarnwick::identity
