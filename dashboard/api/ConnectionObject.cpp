/*
 * Turns a connection record of the core into a table row and keeps that row current. The first
 * constructor composes the texts into one shared block; the second copies a row, keeps that block
 * and replaces the figures and the age of the start. Byte and speed texts are made on request by
 * integer arithmetic, with a shared formatter for values outside its range. Lookup by column name
 * goes through a position in the name list, so that list and the switch in value() must keep the
 * same order.
 */
#include "dashboard/api/ConnectionObject.h"

#include "common/bytes/ByteCountText.h"
#include "common/reltime/RelativeTime.h"
#include "dashboard/api/PageRecords.h"

#include <QHash>

#include <algorithm>
#include <initializer_list>

namespace tarnwick::dashboard {

namespace {

const QString kDash = QStringLiteral("-");

// Absent and empty count alike here, so a caller may dereference the optional once this returns
// true.
bool nonEmpty(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

// The parts one after another in one allocation (ten thousand rows are made per poll).
QString joined(std::initializer_list<QStringView> parts) {
    // The sizes are summed first because the buffer starts uninitialised: the copies below must
    // fill exactly this many characters.
    qsizetype size = 0;
    for (QStringView part : parts)
        size += part.size();
    QString text(size, Qt::Uninitialized);
    QChar* at = text.data();
    for (QStringView part : parts)
        at = std::copy(part.begin(), part.end(), at);
    return text;
}

// `base`, then ":" and the port when the port is not empty.
QString withPort(const QString& base, const std::optional<QString>& port) {
    // A missing port adds no colon, while a port without a known base still shows: "-" and "443"
    // give "-:443".
    if (nonEmpty(port))
        return joined({base, u":", *port});
    return base;
}

// Below this a byte count and its quotients by powers of two are exact in a double.
constexpr qint64 kExactBytes = qint64(1) << 53;

// printf's "%.1f"/"%.2f" of bytes / 2^shift followed by the unit, by integer arithmetic: the
// quotient is exact, so printf rounds the exact value to nearest, ties to even, and so does this.
// Forty thousand of these are made per second of a busy connections table.
QString scaledText(qint64 bytes, int shift, int decimals, QLatin1StringView unit) {
    // Callers pass 0 < bytes < 2^53, so even times 100 the product stays below 2^60 and cannot
    // overflow.
    const quint64 scale = decimals == 1 ? 10 : 100;
    const quint64 scaled = quint64(bytes) * scale;
    quint64 rounded = scaled >> shift;
    // The low bits are the remainder of the division by 2^shift, and comparing them with half
    // decides the rounding. With shift 10 and one decimal, 1280 bytes give 12800, that is 12 with
    // remainder 512: a tie, and 12 is even, so "1.2". 1792 bytes give 17 with remainder 512, and
    // the odd 17 goes up to "1.8".
    const quint64 rest = scaled & ((quint64(1) << shift) - 1);
    const quint64 half = quint64(1) << (shift - 1);
    if (rest > half || (rest == half && (rounded & 1)))
        ++rounded;
    // Digits are written from the end backwards. The whole part has at most seven digits, since
    // 2^53 / 2^30 is 2^23, so 32 characters are ample.
    char buffer[32];
    char* end = buffer + sizeof buffer;
    char* at = end;
    quint64 fraction = rounded % scale;
    // Runs a fixed number of times so that leading zeros of the fraction stay: a rounded value of
    // 105 with two decimals reads "1.05", not "1.5".
    for (int i = 0; i < decimals; ++i) {
        *--at = char('0' + fraction % 10);
        fraction /= 10;
    }
    *--at = '.';
    quint64 whole = rounded / scale;
    // Runs at least once, so a value below one would still get its "0" before the point.
    do {
        *--at = char('0' + whole % 10);
        whole /= 10;
    } while (whole > 0);
    const qsizetype digits = qsizetype(end - at);
    QString text(digits + 1 + unit.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char* c = at; c != end; ++c)
        *out++ = char16_t(*c);
    *out++ = u' ';
    for (char c : unit)
        *out++ = char16_t(c);
    return text;
}

// formatBytes followed by "/s", made in one go.
QString speedText(qint64 bytes) {
    using namespace Qt::Literals::StringLiterals;
    // Zero, negative and very large figures leave the fast path and get their text from
    // formatBytes; zero then reads "0 B/s".
    if (bytes > 0 && bytes < kExactBytes) {
        if (bytes < (qint64(1) << 10))
            return QString::number(bytes) + " B/s"_L1;
        // The unit is chosen before rounding, so 1048575 bytes stay in this branch and read
        // "1024.0 KB/s" rather than "1.0 MB/s". formatBytes uses the same limits, and the two must
        // be changed together.
        if (bytes < (qint64(1) << 20))
            return scaledText(bytes, 10, 1, "KB/s"_L1);
        if (bytes < (qint64(1) << 30))
            return scaledText(bytes, 20, 1, "MB/s"_L1);
        return scaledText(bytes, 30, 2, "GB/s"_L1);
    }
    return ConnectionObject::formatBytes(bytes) + "/s"_L1;
}

} // namespace

std::optional<QDateTime> parseConnectionStart(const QString& text) {
    return parseProviderDate(text);
}

QString ConnectionObject::formatBytes(qint64 bytes) {
    if (bytes == 0)
        return QStringLiteral("0 B");
    if (bytes > 0 && bytes < kExactBytes) {
        using namespace Qt::Literals::StringLiterals;
        if (bytes < (qint64(1) << 10))
            return QString::number(bytes) + " B"_L1;
        if (bytes < (qint64(1) << 20))
            return scaledText(bytes, 10, 1, "KB"_L1);
        if (bytes < (qint64(1) << 30))
            return scaledText(bytes, 20, 1, "MB"_L1);
        return scaledText(bytes, 30, 2, "GB"_L1);
    }
    // Reached by negative counts and those from 2^53 up, which scaledText must not be given: a
    // negative one would turn into a huge unsigned value.
    return bytes::connectionBytesText(bytes);
}

ConnectionObject::ConnectionObject(const api::ConnectionInfo& info, qint64 downloadSpeed, qint64 uploadSpeed,
                                   const QDateTime& now)
    : downloadSpeed_(downloadSpeed)
    , uploadSpeed_(uploadSpeed)
    , download_(info.download.value_or(0))
    , upload_(info.upload.value_or(0)) {
    // Filled through a pointer to mutable texts and stored as a pointer to const below; once rows
    // share the block, nothing may write to it.
    auto texts = std::make_shared<Texts>();
    texts->id = info.id;
    const std::optional<api::ConnectionMetadata>& m = info.metadata;
    if (m) {
        QString hostBase = kDash;
        // An empty host gives way to the destination address; with neither, the dash stays as the
        // base for the port.
        if (nonEmpty(m->host))
            hostBase = *m->host;
        else if (m->destinationIP)
            hostBase = *m->destinationIP;
        texts->host = withPort(hostBase, m->destinationPort);
        texts->source = withPort(m->sourceIP.value_or(kDash), m->sourcePort);
        if (m->remoteDestination)
            texts->destinationIP = *m->remoteDestination;
        else if (m->destinationIP)
            texts->destinationIP = *m->destinationIP;
        else
            texts->destinationIP = m->host.value_or(kDash);
        texts->type = m->type.value_or(kDash);
        // A type "HTTP" with the network "tcp" reads "HTTP | tcp".
        if (nonEmpty(m->network))
            texts->type = joined({texts->type, u" | ", *m->network});
        texts->sniffHost = nonEmpty(m->sniffHost) ? *m->sniffHost : kDash;
        texts->process = nonEmpty(m->process) ? *m->process : kDash;
        texts->processPath = m->processPath.value_or(QString());
    } else {
        // The process path is left out on purpose of this chain: it is empty when unknown, as in
        // the branch above, and not a dash.
        texts->host = texts->source = texts->destinationIP = texts->type = texts->sniffHost = texts->process =
            kDash;
    }

    if (info.chains) {
        // The core lists the hops from the last: shown from the first, joined by arrows.
        const QList<QString>& hops = *info.chains;
        const QStringView arrow = u" \u2192 ";
        // One arrow fewer than hops; the test for an empty list keeps the size from going
        // negative. The hops "A", "B" need 2 + 3 characters and become "B → A". A list that is
        // present but empty gives an empty text, an absent one the dash.
        qsizetype size = hops.isEmpty() ? 0 : arrow.size() * (hops.size() - 1);
        for (const QString& hop : hops)
            size += hop.size();
        QString& chain = texts->chain;
        chain = QString(size, Qt::Uninitialized);
        QChar* at = chain.data();
        for (auto it = hops.crbegin(); it != hops.crend(); ++it) {
            if (it != hops.crbegin())
                at = std::copy(arrow.begin(), arrow.end(), at);
            at = std::copy(it->begin(), it->end(), at);
        }
    } else {
        texts->chain = kDash;
    }
    // An empty rule reads "-" like every other empty cell.
    texts->rule = nonEmpty(info.rule) ? *info.rule : kDash;
    // A payload is shown even without a rule name, as "- :: payload".
    if (nonEmpty(info.rulePayload))
        texts->rule = joined({texts->rule, u" :: ", *info.rulePayload});
    texts_ = std::move(texts);

    // A missing start and one that does not parse end in the same branch below.
    const std::optional<QDateTime> start = info.start ? parseConnectionStart(*info.start) : std::nullopt;
    if (start) {
        startDate_ = *start;
        startKnown_ = true;
        startString_ = reltime::formatRelative(*start, now, reltime::RelativeStyle::short_);
    } else {
        startDate_ = now;
        startString_ = kDash;
    }
}

// Copies the whole row first, which shares the text block, then overwrites the figures. The ids
// are not compared: the caller must pass figures of the same connection, or the row shows them
// under another one's texts.
ConnectionObject::ConnectionObject(const ConnectionObject& before, qint64 download, qint64 upload,
                                   qint64 downloadSpeed, qint64 uploadSpeed, const QDateTime& now)
    : ConnectionObject(before) {
    downloadSpeed_ = downloadSpeed;
    uploadSpeed_ = uploadSpeed;
    download_ = download;
    upload_ = upload;
    if (startKnown_) {
        QString text = reltime::formatRelative(startDate_, now, reltime::RelativeStyle::short_);
        // An unchanged age keeps the string it has, and with it the storage shared with the
        // earlier row.
        if (text != startString_)
            startString_ = std::move(text);
    } else {
        // An unknown start moves along with each poll, while its text remains the dash.
        startDate_ = now;
    }
}

QString ConnectionObject::downloadSpeedString() const {
    return speedText(downloadSpeed_);
}

QString ConnectionObject::uploadSpeedString() const {
    return speedText(uploadSpeed_);
}

const QStringList& ConnectionObject::propertyNames() {
    // The position of a name here is its case number in value(). A column added or moved in one
    // place only would return another column's data.
    static const QStringList names = {"id",
                                      "host",
                                      "sniffHost",
                                      "process",
                                      "processPath",
                                      "downloadSpeed",
                                      "uploadSpeed",
                                      "downloadSpeedString",
                                      "uploadSpeedString",
                                      "download",
                                      "upload",
                                      "downloadString",
                                      "uploadString",
                                      "chain",
                                      "rule",
                                      "startDate",
                                      "startString",
                                      "source",
                                      "destinationIP",
                                      "type"};
    return names;
}

QVariant ConnectionObject::value(QStringView name) const {
    // Built on the first call and only read afterwards; the initialisation of a local static is
    // thread-safe, so rows may be queried from several threads.
    static const QHash<QString, int> index = [] {
        QHash<QString, int> out;
        for (int i = 0; i < propertyNames().size(); ++i)
            out.insert(propertyNames().at(i), i);
        return out;
    }();
    // An unknown name looks up as -1 and falls to the default, an invalid QVariant.
    switch (index.value(name.toString(), -1)) {
    case 0:
        return id();
    case 1:
        return host();
    case 2:
        return sniffHost();
    case 3:
        return process();
    case 4:
        return processPath();
    case 5:
        return downloadSpeed_;
    case 6:
        return uploadSpeed_;
    case 7:
        return downloadSpeedString();
    case 8:
        return uploadSpeedString();
    case 9:
        return download_;
    case 10:
        return upload_;
    case 11:
        return downloadString();
    case 12:
        return uploadString();
    case 13:
        return chain();
    case 14:
        return rule();
    case 15:
        return startDate_;
    case 16:
        return startString_;
    case 17:
        return source();
    case 18:
        return destinationIP();
    case 19:
        return type();
    default:
        return {};
    }
}

// The start and its relative text do not take part, so a row whose age alone has changed still
// compares equal; use identical() where that matters.
bool ConnectionObject::operator==(const ConnectionObject& other) const {
    return id() == other.id() && download_ == other.download_ && upload_ == other.upload_ &&
           downloadSpeed_ == other.downloadSpeed_ && uploadSpeed_ == other.uploadSpeed_;
}

// Rows made from one another share their text block, so the pointer comparison mostly settles the
// texts; only separately built rows compare them string by string.
bool ConnectionObject::identical(const ConnectionObject& o) const {
    // The figures' texts follow from the figures.
    return *this == o && startDate_ == o.startDate_ && startKnown_ == o.startKnown_ &&
           startString_ == o.startString_ && (texts_ == o.texts_ || *texts_ == *o.texts_);
}

// Equal rows have equal ids, so hashing the id alone agrees with operator==. Two states of one
// connection hash alike too, and the comparison tells them apart.
size_t qHash(const ConnectionObject& row, size_t seed) {
    return ::qHash(row.id(), seed);
}

} // namespace tarnwick::dashboard
