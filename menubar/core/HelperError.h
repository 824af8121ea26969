#pragma once
// The errors of requests to the privileged helper, with the fixed texts that users see.

#include "common/error/Error.h"
#include "common/i18n/Localization.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarnwick::core {

class HelperError : public Error {
public:
    enum class Case { commandFailed, notInstalled, notRunning, connectionFailed, invalidResponse };

    // The helper answered "success": false; `message` is its "error" text (or its "message").
    static HelperError commandFailed(QString message, QJsonObject reply = {});
    static HelperError notInstalled();
    static HelperError notRunning();
    static HelperError connectionFailed(QString detail = {});
    static HelperError invalidResponse(QString detail = {});
    // The helper closed the connection without a word (it stopped or restarted meanwhile): an
    // invalidResponse that says so.
    static HelperError endedWithoutAnswer(QString detail = {});

    Case errorCase() const noexcept { return case_; }
    // The helper's own text of commandFailed, else empty.
    const QString& message() const noexcept { return message_; }
    // What went wrong in more detail, for the log only.
    const QString& detail() const noexcept { return detail_; }
    // The whole failure reply of commandFailed (members beside "error"), else empty.
    const QJsonObject& reply() const noexcept { return reply_; }
    QString text() const { return QString::fromStdString(description()); }

private:
    // `description`: the text shown, when not the case's own.
    HelperError(Case errorCase, QString message, QString detail,
                std::optional<i18n::Phrase> description = std::nullopt);

    Case case_;
    QString message_;
    QString detail_;
    QJsonObject reply_;
};

} // namespace tarnwick::core
