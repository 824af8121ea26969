/*
 * Switches the proxy by editing one configuration group key by key, with one tool to write and
 * another to read, then signals on the session bus so that running workers pick the change up.
 * Writes are collected in order and run until one fails; the signal goes out only after all of
 * them succeeded. Reading uses the same file, group and key arguments and does not touch the bus.
 */
#include "platform/sysproxy/KdeProxyBackend.h"

#include "platform/sysproxy/ProxyExceptions.h"
#include "platform/sysproxy/ToolProcess.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace tarnwick::platform {

namespace {

const QString kFile = QStringLiteral("kioslaverc");
const QString kGroup = QStringLiteral("Proxy Settings");

// Shared by write() and read(), so both tools address the same entry; write() adds its value or
// the delete option after these.
QStringList location(const QString& key) {
    return {QStringLiteral("--file"), kFile, QStringLiteral("--group"), kGroup, QStringLiteral("--key"), key};
}

// Tells every KIO worker to read kioslaverc again; empty when sent.
QString sendReloadSignal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        const QString reason = bus.lastError().message();
        // The caller takes an empty string for success, so an error without text must be replaced
        // by a non-empty one.
        return reason.isEmpty() ? proxytext::unknownError() : reason;
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/KIO/Scheduler"), QStringLiteral("org.kde.KIO.Scheduler"),
                                   QStringLiteral("reparseSlaveConfiguration"));
    signal << QString();
    // A true result means that the message was queued for sending, not that a worker has already
    // reloaded.
    if (!bus.send(signal)) {
        const QString reason = bus.lastError().message();
        return reason.isEmpty() ? proxytext::unknownError() : reason;
    }
    return {};
}

} // namespace

KdeProxyBackend::KdeProxyBackend(QString kwriteconfigPath, QString kreadconfigPath)
    : kwriteconfig_(std::move(kwriteconfigPath))
    , kreadconfig_(std::move(kreadconfigPath)) {}

// No value deletes the key, whereas an empty string is still passed on as a value.
bool KdeProxyBackend::write(const QString& key, const std::optional<QString>& value) {
    QStringList arguments = location(key);
    if (value) {
        // "--" ends the options, so a value that starts with "-" stays a value.
        arguments << QStringLiteral("--") << *value;
    } else {
        arguments << QStringLiteral("--delete");
    }
    return runTool(kwriteconfig_, arguments).succeeded();
}

std::optional<QString> KdeProxyBackend::read(const QString& key) {
    const ToolRun run = runTool(kreadconfig_, location(key));
    if (!run.succeeded())
        return std::nullopt;
    QString text = QString::fromUtf8(run.output);
    // Only line breaks at the end are removed; callers that compare the text trim the rest
    // themselves.
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

SystemProxyResult KdeProxyBackend::applySystemProxySettings(bool enabled, const QString& host, int port,
                                                            const QStringList& exceptions) {
    QList<std::pair<QString, std::optional<QString>>> writes;
    if (enabled) {
        const QString address = host + QLatin1Char(' ') + QString::number(port);
        const QStringList cleaned = cleanProxyExceptions(exceptions);
        writes.append({QStringLiteral("httpProxy"), QStringLiteral("http://") + address});
        writes.append({QStringLiteral("httpsProxy"), QStringLiteral("http://") + address});
        writes.append({QStringLiteral("socksProxy"), QStringLiteral("socks://") + address});
        // The entries "a" and "b" are stored as "a,b"; an empty list becomes a deletion.
        writes.append(
            {QStringLiteral("NoProxyFor"),
             cleaned.isEmpty() ? std::nullopt : std::optional<QString>(cleaned.join(QLatin1Char(',')))});
        // Kept last so that a failed write before it leaves the former proxy type in force.
        writes.append({QStringLiteral("ProxyType"), QStringLiteral("1")});
    } else {
        // Goes first, so a failure of the deletion after it still leaves the proxy off.
        writes.append({QStringLiteral("ProxyType"), QStringLiteral("0")});
        writes.append({QStringLiteral("NoProxyFor"), std::nullopt});
    }
    for (const auto& [key, value] : writes) {
        if (!write(key, value))
            return {false, proxytext::writeFailed()};
    }
    // The values are already stored at this point: a failure here reports that the change could
    // not be announced, and nothing is rolled back.
    if (const QString failure = sendReloadSignal(); !failure.isEmpty())
        return {false, proxytext::applyFailed(failure)};
    return {true, enabled ? proxytext::enabled() : proxytext::disabled()};
}

ProxyExceptionsResult KdeProxyBackend::readSystemProxyExceptions() {
    const auto text = read(QStringLiteral("NoProxyFor"));
    if (!text)
        return {std::nullopt, proxytext::readFailed()};
    // Skipping empty parts makes empty text an empty list instead of a list with one empty entry.
    return {text->split(QLatin1Char(','), Qt::SkipEmptyParts), QString()};
}

ProxyEnabledResult KdeProxyBackend::readSystemProxyEnabled() {
    const auto text = read(QStringLiteral("ProxyType"));
    if (!text)
        return {std::nullopt, proxytext::readFailed()};
    const bool enabled = text->trimmed() == QStringLiteral("1");
    return {enabled, proxyStateMessage(enabled)};
}

CurrentProxyResult KdeProxyBackend::readCurrentSystemProxy() {
    const auto type = read(QStringLiteral("ProxyType"));
    if (!type)
        return {std::nullopt, proxytext::readFailed()};
    // The mode starts as off, so a type other than 1, 2 or 3, or empty text, is reported as off.
    CurrentSystemProxy proxy;
    const QString typeText = type->trimmed();
    if (typeText == QStringLiteral("2") || typeText == QStringLiteral("3")) {
        proxy.mode = CurrentSystemProxy::Mode::automatic;
    } else if (typeText == QStringLiteral("1")) {
        proxy.mode = CurrentSystemProxy::Mode::manual;
        const auto address = read(QStringLiteral("httpProxy"));
        if (!address)
            return {std::nullopt, proxytext::readFailed()};
        proxy = kdeManualProxy(*address);
    }
    return {proxy, QString()};
}

CurrentSystemProxy kdeManualProxy(const QString& httpProxy) {
    CurrentSystemProxy proxy;
    proxy.mode = CurrentSystemProxy::Mode::manual;
    QString text = httpProxy.trimmed();
    if (const qsizetype scheme = text.indexOf(QStringLiteral("://")); scheme >= 0)
        text = text.mid(scheme + 3);
    // "host port", or "host:port" (the last colon: an IPv6 host has its own).
    qsizetype split = text.lastIndexOf(QLatin1Char(' '));
    if (split < 0)
        split = text.lastIndexOf(QLatin1Char(':'));
    if (split > 0) {
        proxy.host = text.left(split).trimmed();
        proxy.port = text.mid(split + 1).trimmed().toInt();
    } else {
        proxy.host = text;
    }
    return proxy;
}

} // namespace tarnwick::platform
