#pragma once
// Opens the web dashboard that the core serves. Its address carries the core's secret, and a
// program's arguments can be read by every user of the machine (/proc/<pid>/cmdline), so the
// address never goes on a command line: it is written into a page only this user can read, in
// the private runtime folder, and the desktop's opener gets that page's file address. The page
// sends the browser on and is removed a little later.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace tarnwick {

// The address as it may be shown and copied: no user info, no query, and no "secret" item in
// the set-up query of its fragment.
QUrl webDashboardAddressWithoutSecret(const QUrl& address);

// The page that sends the browser on to `address` (a script, and a refresh where scripts are off).
QByteArray webDashboardHandOverPage(const QUrl& address);

// The folder the core serves the web dashboard from when it holds none ("index.html" missing),
// else nothing.
std::optional<QString> missingWebDashboard(const QString& webUIDirectory);

class WebDashboardOpener : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The folder for the pages, private to this user; paths::runtimeDirectory() when empty.
        std::function<QString()> runtimeFolder;
        // The desktop's opener, looked for on PATH; without one, Qt's own way.
        QString program = QStringLiteral("xdg-open");
        // Times the pages' removal; the system clock when null.
        async::Clock* clock = nullptr;
        std::chrono::milliseconds pageLifetime = std::chrono::minutes(1);
        // An opener still running after this has started a browser itself and stays with it.
        std::chrono::milliseconds openerPatience = std::chrono::seconds(10);
        // Shows an alert (title, text, buttons) and answers the button pressed, -1 for none.
        std::function<QCoro::Task<int>(QString title, QString text, QStringList buttons)> ask;
        std::function<void(const QString& text)> copyText;
    };

    explicit WebDashboardOpener(Options options, QObject* parent = nullptr);
    // Pages still waiting for their removal go now.
    ~WebDashboardOpener() override;

    // Opens `address`. When nothing opened it, the failure is logged and an alert says so, with
    // the address without its secret and a "Copy" button. Answers whether it was opened.
    QCoro::Task<bool> open(QUrl address);
    // open() running on by itself.
    void openDetached(const QUrl& address);

    // The name every page starts with; the rest is random, the end ".html".
    static constexpr const char* kPagePrefix = "web-dashboard-";

private:
    // The written page's path, or why it could not be written.
    struct Page {
        QString path;
        QString error;
    };
    Page writePage(const QUrl& address);
    void removeLeftoverPages(const QString& folder) const;
    // Why the opener failed, in English for the log; none when it opened the page.
    QCoro::Task<std::optional<QString>> runOpener(QString pagePath);
    QCoro::Task<void> removeLater(QString path);
    void removePage(const QString& path);
    QCoro::Task<void> reportFailure(QUrl address, QString message);

    Options options_;
    QSet<QString> pending_;
    async::CancellationToken stopping_;
};

} // namespace tarnwick
