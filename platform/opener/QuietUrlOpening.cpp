/*
 * Runs an opener for a URL while a temporary Qt message handler discards messages that contain the
 * URL's query or fragment. The parts are gathered first and stored together with the previous
 * handler under one lock. The opener then runs with the lock free, and the previous handler is put
 * back afterwards. A URL with neither part skips all of this.
 */
#include "platform/opener/QuietUrlOpening.h"

#include <QDesktopServices>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

namespace tarnwick::platform {

namespace {

// Any thread may log while the handler is installed.
QMutex gLock;
QtMessageHandler gPreviousHandler = nullptr;
QStringList gPrivateParts;

void dropPrivateParts(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QtMessageHandler previous = nullptr;
    {
        const QMutexLocker locker(&gLock);
        for (const QString& part : std::as_const(gPrivateParts)) {
            if (message.contains(part))
                return;
        }
        previous = gPreviousHandler;
    }
    if (previous)
        previous(type, context, message);
}

QStringList privatePartsOf(const QUrl& url) {
    QStringList parts;
    // Qt may print the address in another encoding than the one given, so each part is kept in
    // three: q=a%20b is also looked for as "q=a b".
    for (const QString& part : {url.query(QUrl::PrettyDecoded), url.query(QUrl::FullyDecoded),
                                url.query(QUrl::FullyEncoded), url.fragment(QUrl::PrettyDecoded),
                                url.fragment(QUrl::FullyDecoded), url.fragment(QUrl::FullyEncoded)}) {
        // An empty part would match every message, because contains() is true for an empty string.
        if (!part.isEmpty() && !parts.contains(part))
            parts.append(part);
    }
    return parts;
}

} // namespace

bool openUrlQuietly(const QUrl& url, const std::function<bool(const QUrl&)>& opener) {
    const auto open = [&] { return opener ? opener(url) : QDesktopServices::openUrl(url); };
    const QStringList parts = privatePartsOf(url);
    if (parts.isEmpty())
        return open();
    {
        const QMutexLocker locker(&gLock);
        gPrivateParts = parts;
        // Installed under the lock, so a thread that logs right now waits in the handler until
        // gPreviousHandler is set.
        gPreviousHandler = qInstallMessageHandler(dropPrivateParts);
    }
    const bool opened = open();
    const QMutexLocker locker(&gLock);
    qInstallMessageHandler(gPreviousHandler);
    gPreviousHandler = nullptr;
    gPrivateParts.clear();
    return opened;
}

} // namespace tarnwick::platform
