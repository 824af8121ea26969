/*
 * Builds the errors that control-API calls throw, from a case and whatever status, message and
 * detail belong to it. Each factory fills the parts its case lacks with 0 or empty text and goes
 * through the one private constructor. That constructor derives both the category and the
 * translated phrase for the Error base from the same case, so a new case needs an entry in both
 * switches.
 */
#include "common/coreapi/ClashAPIError.h"

#include "common/i18n/TranslatedError.h"

#include <utility>

namespace tarnwick::api {

namespace {
// Several cases share a category, so a handler that must tell a socketError from a
// connectionFailed needs errorCase().
ErrorCategory categoryOf(ClashAPIError::Case c) {
    switch (c) {
    case ClashAPIError::Case::socketError:
    case ClashAPIError::Case::connectionFailed:
        return ErrorCategory::ConnectionLost;
    case ClashAPIError::Case::httpError:
        return ErrorCategory::RequestFailed;
    case ClashAPIError::Case::invalidURL:
        return ErrorCategory::BadInput;
    case ClashAPIError::Case::invalidResponse:
    case ClashAPIError::Case::decodingError:
        return ErrorCategory::BadReply;
    }
    // Reached only by a value outside the enum. Without a default label, compilers can warn when a
    // new case is missing above.
    return ErrorCategory::Other;
}
} // namespace

i18n::Phrase ClashAPIError::describe(Case errorCase, qint64 statusCode, const QString& message) {
    switch (errorCase) {
    case Case::httpError:
        // The message comes first in the phrase's arguments, then the status: 400 with "proxy not
        // exist" passes both, 404 without a message passes only "404".
        if (!message.isEmpty())
            return i18n::phrase(QStringLiteral("error.api.http_message"),
                                {message, QString::number(statusCode)});
        return i18n::phrase(QStringLiteral("error.api.http"), {QString::number(statusCode)});
    case Case::socketError:
        return i18n::phrase(QStringLiteral("error.api.socket"), {message});
    case Case::invalidURL:
        return i18n::phrase(QStringLiteral("error.api.invalid_url"));
    case Case::invalidResponse:
        return i18n::phrase(QStringLiteral("error.api.invalid_response"));
    case Case::decodingError:
        return i18n::phrase(QStringLiteral("error.api.decoding"));
    case Case::connectionFailed:
        return i18n::phrase(QStringLiteral("error.api.connection_failed"));
    }
    return {};
}

// The base is built before the members, so describe() reads `message` before it is moved into
// message_.
ClashAPIError::ClashAPIError(Case errorCase, qint64 statusCode, QString message, QString detail)
    : Error(i18n::translatedError(categoryOf(errorCase), describe(errorCase, statusCode, message)))
    , case_(errorCase)
    , statusCode_(statusCode)
    , message_(std::move(message))
    , detail_(std::move(detail)) {}

// The constructor takes message before detail, the reverse of this signature. Both are QString, so
// a swap would compile and show log detail to users.
ClashAPIError ClashAPIError::httpError(qint64 statusCode, QString detail, QString coreMessage) {
    return ClashAPIError(Case::httpError, statusCode, std::move(coreMessage), std::move(detail));
}
ClashAPIError ClashAPIError::socketError(QString message) {
    return ClashAPIError(Case::socketError, 0, std::move(message), {});
}
ClashAPIError ClashAPIError::invalidURL(QString detail) {
    return ClashAPIError(Case::invalidURL, 0, {}, std::move(detail));
}
ClashAPIError ClashAPIError::invalidResponse(QString detail) {
    return ClashAPIError(Case::invalidResponse, 0, {}, std::move(detail));
}
// Category and text equal those of any invalidResponse; only a nonzero sizeLimit() sets this error
// apart.
ClashAPIError ClashAPIError::replyTooLarge(qint64 limit, QString detail) {
    ClashAPIError error(Case::invalidResponse, 0, {}, std::move(detail));
    error.sizeLimit_ = limit;
    return error;
}
ClashAPIError ClashAPIError::decodingError(QString detail) {
    return ClashAPIError(Case::decodingError, 0, {}, std::move(detail));
}
ClashAPIError ClashAPIError::connectionFailed(QString detail) {
    return ClashAPIError(Case::connectionFailed, 0, {}, std::move(detail));
}

} // namespace tarnwick::api
