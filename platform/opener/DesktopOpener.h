#pragma once
// The one way both apps hand an address, a file or a folder to the desktop's opener, and learn
// whether it was opened: the opener's exit status counts, not only that it started (xdg-open ends
// with status 3 when no browser is set).

#include "common/error/Error.h"
#include "common/i18n/Localization.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tarnwick::platform {

// Why nothing opened an address. description() is in the user's language, logText() in English.
class OpenFailure : public Error {
public:
    enum class Case {
        openerMissing, // no such program, and Qt's own way opened nothing
        didNotStart,
        crashed,
        endedWithStatus,
    };
    OpenFailure(Case failureCase, const QString& program, int status = 0, const QString& detail = {});

    Case failureCase() const { return case_; }
    // The reason for a sentence the user reads ("xdg-open ended with status 3").
    QString reason() const { return QString::fromStdString(description()); }

private:
    OpenFailure(Case failureCase, const i18n::Phrase& reason, const QString& detail);

    Case case_;
};

// Runs `program` (looked for on PATH; without one, Qt's own way) with `url` and waits until it
// ends or `patience` has passed: one still running then waits for the browser it started, which
// took the address. Why nothing opened it, or nothing.
QCoro::Task<std::optional<OpenFailure>>
openWithDesktop(QUrl url, QString program = QStringLiteral("xdg-open"),
                std::chrono::milliseconds patience = std::chrono::seconds(10));

// openWithDesktop, and when nothing opened it the log says where and why ("Open failed: <path>
// (xdg-open ended with status 3)"; an address without its user, query and fragment, which may
// carry the core's secret). Answers whether it was opened.
QCoro::Task<bool> openWithDesktopOrLog(QUrl url, QString program = QStringLiteral("xdg-open"));

// Where `url` points, as a log line or a message may name it.
QString shownLocation(const QUrl& url);

} // namespace tarnwick::platform
