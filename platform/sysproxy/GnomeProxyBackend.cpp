/*
 * Drives the desktop proxy by running the gsettings tool once per key, with values sent as
 * GVariant text and read back through the matching parsers. Applying builds an ordered list of
 * writes and runs them until one fails, so that order decides what state a failure leaves behind.
 * The readers share get(): a failed run becomes an empty result with a message, while output that
 * does not parse falls back to a default.
 */
#include "platform/sysproxy/GnomeProxyBackend.h"

#include "platform/sysproxy/GVariantText.h"
#include "platform/sysproxy/ProxyExceptions.h"
#include "platform/sysproxy/ToolProcess.h"

namespace tarnwick::platform {

namespace {

const QString kProxySchema = QStringLiteral("org.gnome.system.proxy");

} // namespace

GnomeProxyBackend::GnomeProxyBackend(QString gsettingsPath)
    : gsettings_(std::move(gsettingsPath)) {}

bool GnomeProxyBackend::set(const QString& schema, const QString& key, const QString& value) {
    return runTool(gsettings_, {QStringLiteral("set"), schema, key, value}).succeeded();
}

std::optional<QString> GnomeProxyBackend::get(const QString& schema, const QString& key) {
    const ToolRun run = runTool(gsettings_, {QStringLiteral("get"), schema, key});
    if (!run.succeeded())
        return std::nullopt;
    // The tool's line break is still at the end; the GVariant parsers and gsettingsInteger both
    // ignore surrounding white space.
    return QString::fromUtf8(run.output);
}

SystemProxyResult GnomeProxyBackend::applySystemProxySettings(bool enabled, const QString& host, int port,
                                                              const QStringList& exceptions) {
    struct Write {
        QString schema, key, value;
    };
    QList<Write> writes;
    if (enabled) {
        for (const char* protocol : {"http", "https", "socks"}) {
            const QString schema = kProxySchema + QLatin1Char('.') + QLatin1String(protocol);
            writes.append({schema, QStringLiteral("host"), gvariantString(host)});
            writes.append({schema, QStringLiteral("port"), QString::number(port)});
        }
        writes.append({kProxySchema, QStringLiteral("ignore-hosts"),
                       gvariantStringArray(cleanProxyExceptions(exceptions))});
        writes.append({kProxySchema, QStringLiteral("mode"), gvariantString(QStringLiteral("manual"))});
    } else {
        // The mode goes first here, so a failure of the second write leaves the proxy off with its
        // old exceptions.
        writes.append({kProxySchema, QStringLiteral("mode"), gvariantString(QStringLiteral("none"))});
        writes.append({kProxySchema, QStringLiteral("ignore-hosts"), gvariantStringArray({})});
    }
    // Writes made before a failure stay in place. When turning on, such a failure means that
    // "mode" was not switched to 'manual'.
    for (const Write& w : writes) {
        if (!set(w.schema, w.key, w.value))
            return {false, proxytext::writeFailed()};
    }
    return {true, enabled ? proxytext::enabled() : proxytext::disabled()};
}

ProxyExceptionsResult GnomeProxyBackend::readSystemProxyExceptions() {
    const auto text = get(kProxySchema, QStringLiteral("ignore-hosts"));
    if (!text)
        return {std::nullopt, proxytext::readFailed()};
    return {parseGVariantStringArray(*text).value_or(QStringList{}), QString()};
}

ProxyEnabledResult GnomeProxyBackend::readSystemProxyEnabled() {
    const auto text = get(kProxySchema, QStringLiteral("mode"));
    if (!text)
        return {std::nullopt, proxytext::readFailed()};
    // An empty optional never equals a string, so text that does not parse counts as off, as does
    // 'auto'.
    const bool enabled = parseGVariantString(*text) == QStringLiteral("manual");
    return {enabled, proxyStateMessage(enabled)};
}

CurrentProxyResult GnomeProxyBackend::readCurrentSystemProxy() {
    const auto mode = get(kProxySchema, QStringLiteral("mode"));
    if (!mode)
        return {std::nullopt, proxytext::readFailed()};
    CurrentSystemProxy proxy;
    const QString modeText = parseGVariantString(*mode).value_or(QString());
    if (modeText == QStringLiteral("auto")) {
        proxy.mode = CurrentSystemProxy::Mode::automatic;
    } else if (modeText == QStringLiteral("manual")) {
        proxy.mode = CurrentSystemProxy::Mode::manual;
        // Only the http entry is asked, as the result has room for one address.
        const QString schema = kProxySchema + QStringLiteral(".http");
        const auto host = get(schema, QStringLiteral("host"));
        const auto port = get(schema, QStringLiteral("port"));
        if (!host || !port)
            return {std::nullopt, proxytext::readFailed()};
        proxy.host = parseGVariantString(*host).value_or(QString());
        proxy.port = gsettingsInteger(*port);
    }
    return {proxy, QString()};
}

// For "uint32 8080" the last part is "8080", giving 8080. Splitting an empty string still yields
// one empty part, so constLast() has an element and toInt() gives 0.
int gsettingsInteger(const QString& printed) {
    // An integer prints bare, or with its type ("uint32 8080") when gsettings cannot tell.
    return printed.trimmed().split(QLatin1Char(' ')).constLast().toInt();
}

} // namespace tarnwick::platform
