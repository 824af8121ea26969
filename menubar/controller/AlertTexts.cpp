/*
 * Builds the contents of the controller's alerts and searches the core's log for a known cause of
 * a crash. The alert functions look up localized phrases, fill in ports, names and paths, and
 * return title, text and buttons; showing them and acting on the answer is left to the caller. On
 * the log side, one function reads the end of the file as text, one cuts it to its last lines, and
 * one matches that tail against a fixed list of keyword sets. That list, built on first use, is
 * the only state kept.
 */
#include "menubar/controller/AlertTexts.h"

#include "common/i18n/Localization.h"

#include <QFile>
#include <QStringDecoder>

namespace tarnwick::controller {

namespace {

// Plain digits in every locale, so port 17890 does not turn into "17,890".
QString number(qint64 value) {
    return QString::number(value);
}

QString text(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

} // namespace

AlertContent configErrorAlert(const QString& message, const std::optional<RefusedProfile>& profile) {
    // The three values go in through a single arg() call, which replaces all the places in one
    // pass. Chained calls would also replace a "%2" that happens to stand in a name, path or
    // message. The local variable hides the helper text(), which is why this function calls
    // i18n::localized directly.
    const QString text = profile ? i18n::localized(QStringLiteral("config.error.profile"))
                                       .arg(profile->name, profile->path, message)
                                 : message;
    return {i18n::localized(QStringLiteral("config.error.title")),
            text,
            {i18n::localized(QStringLiteral("config.error.edit")),
             i18n::localized(QStringLiteral("config.error.cancel"))},
            1,
            kConfigErrorAlertKey};
}

AlertContent withOpenFailure(AlertContent alert, const QString& failure) {
    // Keeps a repeated attempt from adding the same failure twice; a different failure is added
    // below the earlier one. An empty failure leaves the alert as it was, since any text ends with
    // the empty string.
    if (!alert.informativeText.endsWith(failure))
        alert.informativeText += QStringLiteral("\n\n") + failure;
    return alert;
}

AlertContent portConflictAlert(const QList<PortConflict>& conflicts) {
    QStringList lines;
    QList<qint64> listed;
    for (const PortConflict& conflict : conflicts) {
        // A port the log names several times is listed once.
        if (listed.contains(conflict.port))
            continue;
        // The first entry for a port decides its line. If 7890 comes first without a process and
        // again with one, only the short form is shown.
        listed.append(conflict.port);
        // Having just one of the two is not enough, because the long text has a place for each.
        if (conflict.processName && conflict.pid) {
            lines.append(text("alert.port_conflict.port_by")
                             .arg(number(conflict.port), *conflict.processName, number(*conflict.pid)));
        } else {
            lines.append(text("alert.port_conflict.port").arg(number(conflict.port)));
        }
    }
    // Fetched once for both the button and the hint, so the hint quotes exactly what the button
    // says.
    const QString retry = text("alert.port_conflict.retry");
    return {text("alert.port_conflict.title"),
            lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") +
                text("alert.port_conflict.hint").arg(retry),
            {retry, text("alert.port_conflict.quit")}};
}

std::optional<AlertContent> partialPortConflictAlert(const QList<LogPortConflict>& conflicts,
                                                     const TakenPortsContext& context) {
    if (conflicts.isEmpty())
        return std::nullopt;
    QStringList lines;
    QStringList impacts;
    // These three lists are each kept free of repeats by comparing the finished text, not the
    // port.
    QStringList keys;
    for (const LogPortConflict& conflict : conflicts) {
        const QString port = number(conflict.port);
        const auto holder = context.holders.constFind(conflict.port);
        const QString line = holder != context.holders.cend()
                                 ? text("alert.partial_port_conflict.port_by")
                                       .arg(conflict.serviceType, port, holder->name, number(holder->pid))
                                 : text("alert.partial_port_conflict.port").arg(conflict.serviceType, port);
        // Two listeners on one port, such as HTTP and SOCKS on 7890, keep a line each because the
        // service type is part of the text.
        if (!lines.contains(line))
            lines.append(line);
        const QString& type = conflict.serviceType;
        QString impact;
        // The type is matched by parts of its text. Mixed, HTTP and SOCKS share one impact, so
        // conflicts on all three still give a single impact line. A type that matches none adds no
        // impact.
        if (type.contains(QStringLiteral("External Controller"))) {
            impact = text("alert.partial_port_conflict.impact.controller");
        } else if (type.contains(QStringLiteral("Mixed")) || type.contains(QStringLiteral("HTTP")) ||
                   type.contains(QStringLiteral("SOCKS"))) {
            impact = text("alert.partial_port_conflict.impact.system_proxy");
        }
        if (!impact.isEmpty() && !impacts.contains(impact))
            impacts.append(impact);
        // The profile key that sets a proxy port: how the user moves it.
        const QString key = type.contains(QStringLiteral("Mixed"))   ? QStringLiteral("mixed-port")
                            : type.contains(QStringLiteral("HTTP"))  ? QStringLiteral("port")
                            : type.contains(QStringLiteral("SOCKS")) ? QStringLiteral("socks-port")
                                                                     : QString();
        // Without a profile there is no file to change, and a controller port has no key here, so
        // neither adds a remedy. A Mixed conflict on 7890 gives a line made from "7890" and
        // "mixed-port". Mixed is tested first, so it decides for a type that also mentions HTTP.
        if (context.profile && !key.isEmpty()) {
            const QString change = text("alert.partial_port_conflict.change").arg(port, key);
            if (!keys.contains(change))
                keys.append(change);
        }
    }
    QString body;
    if (context.profile)
        body = text("alert.partial_port_conflict.profile").arg(*context.profile) + QLatin1Char('\n');
    body += lines.join(QLatin1Char('\n'));
    // The whole section, heading included, is left out when no conflict had a known impact.
    if (!impacts.isEmpty())
        body += QStringLiteral("\n\n") + text("alert.partial_port_conflict.impact") + QLatin1Char('\n') +
                impacts.join(QLatin1Char('\n'));
    // One remedy: the profile key that moves a port, else closing the other programs.
    if (!keys.isEmpty())
        body += QStringLiteral("\n\n") + keys.join(QLatin1Char('\n'));
    else
        body += QStringLiteral("\n\n") + text("alert.partial_port_conflict.hint");
    return AlertContent{text("alert.partial_port_conflict.title"), body, {text("common.ok")}};
}

// Meant for the log, so the words are fixed English and repeats are kept. A known holder reads
// like "Mixed port 7890 in use by proxyd (PID 812)".
QString describeTakenPorts(const QList<LogPortConflict>& conflicts, const TakenPortsContext& context) {
    QStringList parts;
    for (const LogPortConflict& conflict : conflicts) {
        const auto holder = context.holders.constFind(conflict.port);
        const QString by = holder != context.holders.cend()
                               ? QStringLiteral("%1 (PID %2)").arg(holder->name, number(holder->pid))
                               : QStringLiteral("another program or another user");
        parts.append(
            QStringLiteral("%1 port %2 in use by %3").arg(conflict.serviceType, number(conflict.port), by));
    }
    return parts.join(QStringLiteral(", "));
}

AlertContent noticeAlert(const QString& title, const QString& message) {
    return {title, message, {i18n::localized(QStringLiteral("common.ok"))}};
}

AlertContent configDeletedAlert(const QString& fileName) {
    return {i18n::localized(QStringLiteral("config.deleted.title")),
            i18n::localized(QStringLiteral("config.deleted.message")).arg(fileName),
            {i18n::localized(QStringLiteral("config.deleted.switch_default")),
             i18n::localized(QStringLiteral("config.deleted.quit"))}};
}

const QList<CrashDiagnosis>& kernelCrashDiagnoses() {
    // Built once, on the first call, with the texts as localized at that moment. The order
    // matters: a log that fits several entries gets the first one, so a fatal configuration line
    // wins over a port already in use.
    static const QList<CrashDiagnosis> diagnoses{
        {{QStringLiteral("panic:"), QStringLiteral("Smart"), QStringLiteral("index out of range")},
         text("kernel.crash.smart.title"),
         text("kernel.crash.smart.message")},
        {{QStringLiteral("level=fatal"), QStringLiteral("configuration")},
         text("kernel.crash.config.title"),
         text("kernel.crash.config.message")},
        {{QStringLiteral("bindAddr"), QStringLiteral("address already in use")},
         text("kernel.crash.port.title"),
         text("kernel.crash.port.message")},
        {{QStringLiteral("tun"), QStringLiteral("operation not permitted")},
         text("kernel.crash.permission.title"),
         text("kernel.crash.permission.message")},
    };
    return diagnoses;
}

AlertContent enhancedModeUnavailableAlert(const std::optional<QString>& installBlocker) {
    if (!installBlocker)
        return {text("enhanced.unavailable.title"),
                text("enhanced.unavailable.message"),
                {text("enhanced.unavailable.install"), text("common.cancel")},
                1};
    // With a single button the index for Escape has to be 0; the 1 used above would point past the
    // list.
    return {text("enhanced.unavailable.title"),
            text("enhanced.unavailable.message") + QStringLiteral("\n\n") + *installBlocker,
            {text("common.ok")},
            0};
}

AlertContent coreFileAlert(core::CoreFileKind kind, const QString& path) {
    // The last text also serves every kind not tested here. The alert carries the same key as
    // coreStoppedAlert, so the key alone does not tell the two apart.
    const char* key = kind == core::CoreFileKind::compressed     ? "kernel.file.compressed"
                      : kind == core::CoreFileKind::otherMachine ? "kernel.file.other_machine"
                                                                 : "kernel.file.not_a_program";
    return {text("kernel.file.title"),
            text(key).arg(path),
            {text("kernel.setup.open_folder"), text("common.ok")},
            1,
            kCoreStoppedAlertKey};
}

QString coreFileKindName(core::CoreFileKind kind) {
    switch (kind) {
    case core::CoreFileKind::program:
        return QStringLiteral("a program");
    case core::CoreFileKind::otherMachine:
        return QStringLiteral("a program for another machine");
    case core::CoreFileKind::compressed:
        return QStringLiteral("a compressed file");
    case core::CoreFileKind::notAProgram:
        // Leaves the switch for the shared return below, which also covers a value outside the
        // enumerators. With no default case, compilers can warn when a new kind is not handled.
        break;
    }
    return QStringLiteral("not a program");
}

AlertContent coreStoppedAlert(const QString& reason) {
    return {text("kernel.crashed.title"),
            text("kernel.crashed.message").arg(reason),
            {text("kernel.crashed.start"), text("common.cancel")},
            1,
            kCoreStoppedAlertKey};
}

bool logContainsAll(const QStringList& keywords, const QString& text) {
    // Keywords are looked for one by one, so they may stand in any order and on different lines.
    for (const QString& keyword : keywords) {
        if (!text.contains(keyword))
            return false;
    }
    return true;
}

QString logTail(const QString& text, qsizetype count) {
    const QStringList pieces = text.split(QLatin1Char('\n'));
    // The clamp to 0 returns the whole text when it has fewer pieces than asked for. With a count
    // of 2, the lines a, b and c, each ended by a line feed, split into "a", "b", "c" and "", and
    // the result is "c" with its line feed.
    return pieces.mid(qMax<qsizetype>(0, pieces.size() - count)).join(QLatin1Char('\n'));
}

std::optional<CrashDiagnosis> diagnoseCrashLog(const QString& tail) {
    // An empty tail matches nothing, because every entry has at least two keywords.
    for (const CrashDiagnosis& diagnosis : kernelCrashDiagnoses()) {
        if (logContainsAll(diagnosis.keywords, tail))
            return diagnosis;
    }
    return std::nullopt;
}

std::optional<QString> readCoreLog(const QString& path, qint64 maxBytes, qint64 from) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    // An offset past the end means a shorter, newer file, so reading starts over at 0. An offset
    // equal to the size is kept and gives an empty text, not a failure.
    const qint64 start = from > 0 && from <= size ? from : 0;
    bool cut = false;
    // For a file of 20 MiB read from 5 MiB with a limit of 8 MiB, 15 MiB remain, so reading starts
    // at 12 MiB and the offset no longer matters.
    if (size - start > maxBytes) {
        // Only the end matters; a huge log is not read whole.
        if (!file.seek(size - maxBytes))
            return std::nullopt;
        cut = true;
    } else if (start > 0 && !file.seek(start)) {
        return std::nullopt;
    }
    QByteArray bytes = file.read(maxBytes);
    // read() returns an empty array both at the end of the file and on failure; only the error
    // state tells them apart.
    if (file.error() != QFile::NoError)
        return std::nullopt;
    if (cut) {
        // The cut can fall inside a line, or even inside a multi-byte character, which would make
        // the decoder reject the whole text. Dropping everything up to the first line feed avoids
        // both. If there is no line feed, the result is empty text, not none.
        const qsizetype lineStart = bytes.indexOf('\n');
        bytes = lineStart < 0 ? QByteArray() : bytes.mid(lineStart + 1);
    }
    // Stateless makes a character cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens when the result becomes a QString, so this must be done before
    // hasError() is asked.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace tarnwick::controller
