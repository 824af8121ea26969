/*
 * Builds the errors of helper requests, each with a case for code to branch on, a category and a
 * translated phrase for the user. The static factories go through one private constructor, which
 * derives the category from the case, takes the phrase from the case or the caller, and hands both
 * to the Error base. Message, detail and reply are kept beside them as raw data.
 */
#include "menubar/core/HelperError.h"

#include "common/i18n/TranslatedError.h"

namespace tarnwick::core {

namespace {

i18n::Phrase describeHelperCase(HelperError::Case c, const QString& message) {
    switch (c) {
    case HelperError::Case::commandFailed:
        return i18n::phrase(QStringLiteral("error.helper.command_failed"), {message});
    case HelperError::Case::notInstalled:
        return i18n::phrase(QStringLiteral("error.helper.not_installed"));
    case HelperError::Case::notRunning:
        return i18n::phrase(QStringLiteral("error.helper.not_running"));
    case HelperError::Case::connectionFailed:
        return i18n::phrase(QStringLiteral("error.helper.connection_failed"));
    case HelperError::Case::invalidResponse:
        return i18n::phrase(QStringLiteral("error.helper.invalid_response"));
    }
    // The enumerators all return above, so only a value outside the enum gets here and yields an
    // empty phrase.
    return {};
}

ErrorCategory helperCategoryOf(HelperError::Case c) {
    switch (c) {
    case HelperError::Case::commandFailed:
        return ErrorCategory::RequestFailed;
    case HelperError::Case::invalidResponse:
        return ErrorCategory::BadReply;
    case HelperError::Case::notInstalled:
    case HelperError::Case::notRunning:
    case HelperError::Case::connectionFailed:
        return ErrorCategory::ConnectionLost;
    }
    return ErrorCategory::Other;
}

} // namespace

// The base is initialised before the members, so describeHelperCase still reads message before it
// is moved into message_.
HelperError::HelperError(Case errorCase, QString message, QString detail,
                         std::optional<i18n::Phrase> description)
    : Error(i18n::translatedError(helperCategoryOf(errorCase),
                                  description ? *description : describeHelperCase(errorCase, message)))
    , case_(errorCase)
    , message_(std::move(message))
    , detail_(std::move(detail)) {}

HelperError HelperError::commandFailed(QString message, QJsonObject reply) {
    HelperError error{Case::commandFailed, std::move(message), {}};
    // The constructor takes no reply, so it is added afterwards; the phrase was already built from
    // message alone.
    error.reply_ = std::move(reply);
    return error;
}
HelperError HelperError::notInstalled() {
    return {Case::notInstalled, {}, {}};
}
HelperError HelperError::notRunning() {
    return {Case::notRunning, {}, {}};
}
HelperError HelperError::connectionFailed(QString detail) {
    return {Case::connectionFailed, {}, std::move(detail)};
}
HelperError HelperError::invalidResponse(QString detail) {
    return {Case::invalidResponse, {}, std::move(detail)};
}
// Passing its own phrase changes only the text shown: errorCase() stays invalidResponse and the
// category stays BadReply.
HelperError HelperError::endedWithoutAnswer(QString detail) {
    return {Case::invalidResponse,
            {},
            std::move(detail),
            i18n::phrase(QStringLiteral("error.helper.ended_without_answer"))};
}

} // namespace tarnwick::core
