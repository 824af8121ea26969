#pragma once
// The error of every control-API exchange, with the fixed texts that users see.

#include "common/error/Error.h"
#include "common/i18n/Localization.h"

#include <QString>

namespace tarnwick::api {

class ClashAPIError : public Error {
public:
    enum class Case { httpError, socketError, invalidURL, invalidResponse, decodingError, connectionFailed };

    // `coreMessage`: the core's own words on the failure (the "message" of its error body), if any.
    static ClashAPIError httpError(qint64 statusCode, QString detail = {}, QString coreMessage = {});
    static ClashAPIError socketError(QString message);
    static ClashAPIError invalidURL(QString detail = {});
    static ClashAPIError invalidResponse(QString detail = {});
    static ClashAPIError decodingError(QString detail = {});
    static ClashAPIError connectionFailed(QString detail = {});
    // An invalidResponse whose reply, or its decoded body, went beyond the client's limit.
    static ClashAPIError replyTooLarge(qint64 limit, QString detail);

    Case errorCase() const noexcept { return case_; }
    // The status of an httpError, else 0.
    qint64 statusCode() const noexcept { return statusCode_; }
    // The message of a socketError, the core's message of an httpError, else empty.
    const QString& message() const noexcept { return message_; }
    // The user-facing text in the user's language, e.g. "HTTP error: 404", or with the core's
    // message "Selector update error: proxy not exist (HTTP 400)".
    QString text() const { return QString::fromStdString(description()); }
    // What went wrong in more detail, for the log only; never part of the description.
    const QString& detail() const noexcept { return detail_; }
    // The limit in bytes a reply went beyond (replyTooLarge), else 0.
    qint64 sizeLimit() const noexcept { return sizeLimit_; }

    // The case's text in the current language and in English.
    static i18n::Phrase describe(Case errorCase, qint64 statusCode = 0, const QString& message = {});

private:
    ClashAPIError(Case errorCase, qint64 statusCode, QString message, QString detail);

    Case case_;
    qint64 statusCode_;
    QString message_;
    QString detail_;
    qint64 sizeLimit_ = 0;
};

} // namespace tarnwick::api
