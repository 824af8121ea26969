/*
 * Stores a process ID as decimal text in a small file and reads it back. readPidFile bounds the
 * size and leaves the text to parsePid; a missing, oversized or malformed file all end in the same
 * nullopt, so a caller cannot tell them apart. A failed write or removal is not reported either.
 */
#include "menubar/kernel/PidFile.h"

#include "common/files/AtomicFile.h"

#include <QFile>
#include <QStringDecoder>

#include <limits>

namespace tarnwick::kernel {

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
    qsizetype begin = 0, end = decoded.size();
    while (begin < end && isTrimmed(decoded[begin]))
        ++begin;
    while (end > begin && isTrimmed(decoded[end - 1]))
        --end;
    const QStringView text = QStringView(decoded).mid(begin, end - begin);
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == QLatin1Char('+') || text[at] == QLatin1Char('-'))) {
        negative = text[at] == QLatin1Char('-');
        ++at;
    }
    // Empty or blank text and a lone sign stop here; otherwise they would pass the loop untouched
    // and come out as 0.
    if (at >= text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // Checked after each digit, so the next multiplication cannot overflow qint64. The limit
        // is one above the qint32 maximum because the sign is applied later: 2147483648 passes
        // here, then the range check below accepts it only as -2147483648.
        if (value > qint64(std::numeric_limits<qint32>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(value);
}

std::optional<qint32> readPidFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The extra byte tells a file of exactly 4096 bytes, which is accepted, from a longer one.
    const QByteArray bytes = file.read(kMaxPidFileBytes + 1);
    if (bytes.size() > kMaxPidFileBytes)
        return std::nullopt;
    return parsePid(bytes);
}

void writePidFile(const QString& path, qint32 pid) {
    try {
        files::writeFileAtomically(path, QByteArray::number(pid), 0600);
    } catch (const files::FileError&) {
        // A missing PID file only means a later run cannot adopt this core.
    }
}

void removePidFile(const QString& path) {
    QFile::remove(path);
}

} // namespace tarnwick::kernel
