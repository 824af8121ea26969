/*
 * Hands the dashboard's address to the browser through a short-lived local page. open() leads the
 * way: writePage() clears old pages and writes a new one, runOpener() passes its path to the
 * desktop, and the page is then removed after its lifetime, or at once with an alert when opening
 * failed. pending_ holds the finished pages this object still has to delete, and stopping_ ends
 * the waits for their removal when it is destroyed. Where the address itself is logged or shown,
 * it first goes through webDashboardAddressWithoutSecret().
 */
#include "menubar/desktop/WebDashboardOpener.h"

#include "common/error/Error.h"
#include "common/i18n/Localization.h"
#include "common/paths/AppPaths.h"
#include "common/process/ProcessRun.h"
#include "menubar/foundation/Logger.h"
#include "platform/opener/DesktopOpener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace tarnwick {

namespace {

const QString kUI = QStringLiteral("UI");

// Only these characters stand in the page as they are; every other one is escaped, so neither
// the address nor the secret in it can end the script or the attribute it stands in.
bool isPlainUrlCharacter(char c) {
    // One list serves both the script and the attribute, so it leaves out the quotes, "&", "<",
    // ">" and the backslash, which have a meaning in one or the other.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("-._~:/?#[]@!$()*+,;=%").contains(c);
}

QByteArray scriptString(const QByteArray& encoded) {
    QByteArray text = "\"";
    for (const char c : encoded) {
        if (isPlainUrlCharacter(c))
            text += c;
        else
            text += "\\u00" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
    }
    return text + '"';
}

QByteArray attributeValue(const QByteArray& encoded) {
    QByteArray text;
    for (const char c : encoded) {
        // Here the escape is a decimal character reference: "&" becomes "&#38;" and a double quote
        // "&#34;". The unsigned cast below keeps a byte above 127 from turning into a negative
        // number.
        if (isPlainUrlCharacter(c))
            text += c;
        else
            text += "&#" + QByteArray::number(static_cast<unsigned char>(c)) + ';';
    }
    return text;
}

QString shownAddress(const QUrl& address) {
    return webDashboardAddressWithoutSecret(address).toString();
}

} // namespace

QUrl webDashboardAddressWithoutSecret(const QUrl& address) {
    // The fragment survives this step, because the set-up query inside it is not the URL's own
    // query and has to be cut separately.
    QUrl shown = address.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    if (!address.hasFragment())
        return shown;
    // The secret is the last item of the set-up query: everything from it on goes, whatever
    // characters it holds ("&" and "#" included).
    const QString fragment = address.fragment(QUrl::FullyDecoded);
    // In "/setup?host=a&secret=x&y" the "?" is at 6. The item at 7 is "host=a", the next "&" is at
    // 13, and the item at 14 matches, so the first 13 characters stay: "/setup?host=a".
    const qsizetype query = fragment.indexOf(QLatin1Char('?'));
    if (query < 0)
        return shown;
    qsizetype item = query + 1;
    // The end position itself is allowed, for a fragment ending in "?" or "&": the empty item does
    // not match, no further "&" is found, and the loop ends.
    while (item <= fragment.size()) {
        if (QStringView(fragment).mid(item).startsWith(QLatin1String("secret="))) {
            // Cutting at item - 1 also drops the "&" or "?" before the item, so "/setup?secret=x"
            // becomes "/setup".
            shown.setFragment(fragment.left(item - 1), QUrl::DecodedMode);
            return shown;
        }
        const qsizetype next = fragment.indexOf(QLatin1Char('&'), item);
        if (next < 0)
            break;
        item = next + 1;
    }
    return shown;
}

QByteArray webDashboardHandOverPage(const QUrl& address) {
    // Percent-encoding comes first, then each place in the page adds its own escaping.
    // location.replace() keeps this page out of the browser's history, so going back does not lead
    // to a file that has been removed.
    const QByteArray encoded = address.toEncoded();
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<meta http-equiv=\"refresh\" content=\"0; url=" +
           attributeValue(encoded) +
           "\">\n"
           "<title>Tarnwick</title>\n"
           "<script>location.replace(" +
           scriptString(encoded) + ");</script>\n</head><body></body></html>\n";
}

std::optional<QString> missingWebDashboard(const QString& webUIDirectory) {
    if (QFileInfo(webUIDirectory + QStringLiteral("/index.html")).isFile())
        return std::nullopt;
    return webUIDirectory;
}

WebDashboardOpener::WebDashboardOpener(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options)) {
    // removeLater() uses the clock without a null check, so it is filled in here.
    if (!options_.clock)
        options_.clock = &async::SystemClock::instance();
}

WebDashboardOpener::~WebDashboardOpener() {
    // Cancelled first, so that the waiting removeLater() tasks leave the files to the loop below.
    stopping_.cancel();
    for (const QString& path : std::as_const(pending_))
        QFile::remove(path);
}

WebDashboardOpener::Page WebDashboardOpener::writePage(const QUrl& address) {
    QString folder;
    try {
        folder = options_.runtimeFolder ? options_.runtimeFolder() : paths::runtimeDirectory();
    } catch (const std::exception& error) {
        // An empty path marks failure for open(), which puts the error text in the log and the
        // alert.
        return {QString(), QString::fromUtf8(error.what())};
    }
    removeLeftoverPages(folder);
    // Made with O_EXCL and mode 0600 in a folder of mode 0700.
    QTemporaryFile file(folder + QLatin1Char('/') + QLatin1String(kPagePrefix) +
                        QStringLiteral("XXXXXX.html"));
    // The file has to outlive this local object, since the browser reads it later; from here on it
    // must be deleted explicitly.
    file.setAutoRemove(false);
    if (!file.open())
        return {QString(), folder + QStringLiteral(": ") + file.errorString()};
    const QString path = file.fileName();
    const QByteArray page = webDashboardHandOverPage(address);
    // The permissions are set before the address is written. A short write counts as failure, and
    // flush() brings out errors, such as a full disk, that buffering would hide.
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) || file.write(page) != page.size() ||
        !file.flush()) {
        // The error text is read before close(), which can clear it.
        const QString error = path + QStringLiteral(": ") + file.errorString();
        file.close();
        QFile::remove(path);
        return {QString(), error};
    }
    file.close();
    // Entered only once the page is complete; the failure paths above have deleted their file or
    // made none.
    pending_.insert(path);
    return {path, QString()};
}

// Pages of an earlier run that ended before it removed them.
void WebDashboardOpener::removeLeftoverPages(const QString& folder) const {
    const QStringList names = QDir(folder).entryList({QLatin1String(kPagePrefix) + QStringLiteral("*.html")},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        // Pages of this run are skipped, so a second open() shortly after the first does not take
        // away a page the browser may still have to read.
        if (!pending_.contains(path))
            QFile::remove(path);
    }
}

QCoro::Task<std::optional<QString>> WebDashboardOpener::runOpener(QString pagePath) {
    std::optional<platform::OpenFailure> failure = co_await platform::openWithDesktop(
        QUrl::fromLocalFile(pagePath), options_.program, options_.openerPatience);
    if (!failure)
        co_return std::nullopt;
    co_return QString::fromStdString(failure->logText());
}

QCoro::Task<void> WebDashboardOpener::removeLater(QString path) {
    QPointer<WebDashboardOpener> self(this);
    // A copy, because the member is gone if the object is destroyed during the wait. In that case
    // the destructor has deleted the page already.
    const async::CancellationToken stopping = stopping_;
    co_await options_.clock->sleepFor(options_.pageLifetime, stopping);
    if (self && !stopping.isCancelled())
        self->removePage(path);
}

void WebDashboardOpener::removePage(const QString& path) {
    // The path is forgotten even if the deletion fails; the next writePage() in the same folder
    // then treats the file as a leftover and tries again.
    pending_.remove(path);
    // A file that is already gone is no failure, so the warning needs it to still exist.
    if (!QFile::remove(path) && QFileInfo::exists(path))
        logWarning(kUI, QStringLiteral("Web dashboard page not removed: ") + path);
}

QCoro::Task<bool> WebDashboardOpener::open(QUrl address) {
    QPointer<WebDashboardOpener> self(this);
    const Page page = writePage(address);
    if (page.path.isEmpty()) {
        logWarning(kUI, QStringLiteral("Web dashboard page not written: ") + page.error);
        const QString reason = i18n::localized(QStringLiteral("web_dashboard.failed.page")).arg(page.error);
        co_await reportFailure(address, reason);
        co_return false;
    }
    const std::optional<QString> failure = co_await runOpener(page.path);
    // The object was destroyed while the opener ran. Its members are out of reach, so the file is
    // removed directly and the opener's result is still answered.
    if (!self) {
        QFile::remove(page.path);
        co_return !failure;
    }
    if (failure) {
        // Nothing opened the page, so it goes now instead of waiting out its lifetime.
        self->removePage(page.path);
        logWarning(kUI, QStringLiteral("Open failed: ") + shownAddress(address) + QStringLiteral(" (") +
                            *failure + QLatin1Char(')'));
        const QString reason = i18n::localized(QStringLiteral("web_dashboard.failed.no_browser"));
        co_await self->reportFailure(address, reason);
        co_return false;
    }
    // The browser reads the page when it gets to it; a slow first start takes a while.
    self->removeLater(page.path);
    co_return true;
}

namespace {

// Takes the address by value, because the reference given to openDetached() may end before the
// task does.
QCoro::Task<void> openGuarded(QPointer<WebDashboardOpener> opener, QUrl address) {
    try {
        if (opener)
            co_await opener->open(std::move(address));
    } catch (const std::exception& error) {
        // The last guard: the opener shows its own failures, this one is one it did not expect.
        logError(kUI, QStringLiteral("Web dashboard not opened: ") +
                          QString::fromStdString(categorisedLogText(error)));
    }
}

} // namespace

void WebDashboardOpener::openDetached(const QUrl& address) {
    openGuarded(this, address); // the frame lives until the task ends
}

QCoro::Task<void> WebDashboardOpener::reportFailure(QUrl address, QString message) {
    // Without an alert function the failure is left at the log line open() has written.
    if (!options_.ask)
        co_return;
    QPointer<WebDashboardOpener> self(this);
    const QString shown = shownAddress(address);
    // Built before the co_await: GCC cannot keep QStringLiteral's data across one.
    const QString title = i18n::localized(QStringLiteral("web_dashboard.failed.title"));
    const QString text = message + QStringLiteral("\n\n") +
                         i18n::localized(QStringLiteral("web_dashboard.failed.shown_address")).arg(shown);
    const QStringList buttons = {i18n::localized(QStringLiteral("web_dashboard.copy_address")),
                                 i18n::localized(QStringLiteral("common.ok"))};
    const int pressed = co_await options_.ask(title, text, buttons);
    // Button 0 is "Copy"; 1 is "OK" and -1 means none was pressed. The text copied is the same
    // shortened address the alert shows.
    if (self && pressed == 0 && self->options_.copyText)
        self->options_.copyText(shown);
}

} // namespace tarnwick
