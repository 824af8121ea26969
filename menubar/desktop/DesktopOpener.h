#pragma once
// Hands an address to the desktop's opener and says whether it was opened: the opener's exit
// status counts, not only that it started (xdg-open ends with status 3 when no browser is set).

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tarnwick {

// Runs `program` (looked for on PATH; without one, Qt's own way) with `url` and waits until it
// ends or `patience` has passed: one still running then waits for the browser it started, which
// took the address. Why nothing opened it ("xdg-open ended with status 3"), or nothing.
QCoro::Task<std::optional<QString>>
openWithDesktop(QUrl url, QString program = QStringLiteral("xdg-open"),
                std::chrono::milliseconds patience = std::chrono::seconds(10));

// openWithDesktop for what the user asked to see (a file, a folder): when nothing opened it, the
// log says where and why ("Open failed: <path> (xdg-open ended with status 3)"; an address without
// its user, query and fragment, which may carry the core's secret). Answers whether it was opened.
QCoro::Task<bool> openWithDesktopOrLog(QUrl url, QString program = QStringLiteral("xdg-open"));

} // namespace tarnwick
