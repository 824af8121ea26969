/*
 * Reads, writes and removes the file that holds the core's PID. Reading is strict: an oversized
 * file, invalid UTF-8 or anything but one number gives none rather than a guess. Writing and
 * removing report no failure to the caller, so a caller cannot take the file's state for granted
 * afterwards.
 */
#include "menubar/core/PidFile.h"

#include "common/files/AtomicFile.h"
#include "menubar/core/DecimalNumber.h"
#include "menubar/foundation/Logger.h"

#include <QFile>
#include <QStringDecoder>

#include <limits>

namespace tarnwick::core {

namespace {

constexpr qint64 kMaxPidFileBytes = 4096;

bool isTrimmed(QChar c) {
    return c.isSpace();
}

} // namespace

std::optional<qint32> parsePid(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    // Trims both ends by moving two indexes: for " 123\n" begin stops at 1 and end at 4, leaving
    // "123". White space alone leaves an empty view.
    qsizetype begin = 0, end = decoded.size();
    while (begin < end && isTrimmed(decoded[begin]))
        ++begin;
    while (end > begin && isTrimmed(decoded[end - 1]))
        --end;
    const std::optional<qint64> value = parseDecimal(QStringView(decoded).mid(begin, end - begin));
    // The number is parsed as 64 bits so that 2147483648 is refused here instead of wrapping in
    // the cast. Zero and negative numbers pass.
    if (!value || *value < std::numeric_limits<qint32>::min() || *value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(*value);
}

std::optional<qint32> readPidFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte more than the limit is requested, which tells a file of exactly 4096 bytes from a
    // longer one.
    const QByteArray bytes = file.read(kMaxPidFileBytes + 1);
    if (bytes.size() > kMaxPidFileBytes)
        return std::nullopt;
    return parsePid(bytes);
}

void writePidFile(const QString& path, qint32 pid) {
    try {
        files::writeFileAtomically(path, QByteArray::number(pid), 0600);
    } catch (const files::FileError& error) {
        // Not for the user: a missing PID file only means a later run cannot adopt this core.
        logWarning(QStringLiteral("Kernel"), QStringLiteral("PID file not written: ") +
                                                 QString::fromStdString(categorisedLogText(error)));
    }
}

void removePidFile(const QString& path) {
    QFile::remove(path);
}

} // namespace tarnwick::core
