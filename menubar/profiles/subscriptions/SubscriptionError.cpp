/*
 * Turns each failure of a subscription operation into one error object that serves three readers:
 * the user, the log and the calling code. A static factory picks the case and the category, looks
 * up the phrase in both languages and passes them to the private constructor, which gives the
 * texts to the base class and keeps the case and payload. technicalDescription() later rebuilds a
 * compact form from those two fields alone, without the phrase.
 */
#include "menubar/profiles/subscriptions/SubscriptionError.h"

#include "common/i18n/Localization.h"

namespace tarnwick::profiles {

// The phrase is already resolved when it arrives, so both texts are fixed from here on. The
// payload is taken by value and moved, which lets a factory reuse the same string inside the
// phrase.
SubscriptionError::SubscriptionError(Case errorCase, ErrorCategory category, const i18n::Phrase& description,
                                     QString payload)
    : Error(category, description.shown.toStdString(), description.english.toStdString())
    , case_(errorCase)
    , payload_(std::move(payload)) {}

// Assembles the phrase by hand because the inserted text itself may differ between the languages,
// while the other factories pass one argument for both. With "HTTP 404" and no English text, both
// forms carry "HTTP 404". The payload is `text`, so technicalDescription() shows that one even
// when an English text was given.
SubscriptionError SubscriptionError::downloadFailed(const QString& text, const QString& textInEnglish) {
    const QString key = QStringLiteral("subscription.error.download_failed");
    return {Case::downloadFailed,
            ErrorCategory::RequestFailed,
            {i18n::withArguments(i18n::localized(key), {text}),
             i18n::withArguments(i18n::localizedIn(QStringLiteral("en"), key),
                                 {textInEnglish.isEmpty() ? text : textInEnglish})},
            text};
}

SubscriptionError SubscriptionError::invalidConfiguration(const QString& text) {
    return {Case::invalidConfiguration, ErrorCategory::BadReply,
            i18n::phrase(QStringLiteral("subscription.error.invalid_config"), {text}), text};
}

SubscriptionError SubscriptionError::webPageDetected() {
    return {Case::webPageDetected,
            ErrorCategory::BadReply,
            i18n::phrase(QStringLiteral("subscription.error.web_page")),
            {}};
}

SubscriptionError SubscriptionError::networkError(const QString& underlying) {
    return {Case::networkError, ErrorCategory::ConnectionLost,
            i18n::phrase(QStringLiteral("subscription.error.network"), {underlying}), underlying};
}

// With `diskFull` the phrase names the folder and leaves `underlying` out; the payload still
// carries it, so the reason stays available for the log.
SubscriptionError SubscriptionError::saveFailed(const QString& underlying, const QString& folder,
                                                bool diskFull) {
    return {Case::saveFailed, ErrorCategory::Io,
            diskFull ? i18n::phrase(QStringLiteral("subscription.error.disk_full"), {folder})
                     : i18n::phrase(QStringLiteral("subscription.error.save_failed"), {underlying}),
            underlying};
}

SubscriptionError SubscriptionError::invalidURL() {
    return {Case::invalidURL,
            ErrorCategory::BadInput,
            i18n::phrase(QStringLiteral("subscription.error.invalid_url")),
            {}};
}

SubscriptionError SubscriptionError::nodeSubscriptionDetected() {
    return {Case::nodeSubscriptionDetected,
            ErrorCategory::BadReply,
            i18n::phrase(QStringLiteral("subscription.error.node_subscription")),
            {}};
}

SubscriptionError SubscriptionError::singBoxFormatDetected() {
    return {Case::singBoxFormatDetected,
            ErrorCategory::BadReply,
            i18n::phrase(QStringLiteral("subscription.error.singbox_format")),
            {}};
}

SubscriptionError SubscriptionError::subscriptionNotFound() {
    return {Case::subscriptionNotFound,
            ErrorCategory::BadInput,
            i18n::phrase(QStringLiteral("subscription.error.not_found")),
            {}};
}

SubscriptionError SubscriptionError::alreadySubscribed() {
    return {Case::alreadySubscribed,
            ErrorCategory::BadInput,
            i18n::phrase(QStringLiteral("subscription.error.already_added")),
            {}};
}

QString SubscriptionError::technicalDescription() const {
    // The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside the payload
    // is left as it is.
    const auto quoted = [this](const char* name) { return QString("%1(\"%2\")").arg(name, payload_); };
    switch (case_) {
    case Case::downloadFailed:
        return quoted("downloadFailed");
    case Case::invalidConfiguration:
        return quoted("invalidConfiguration");
    case Case::networkError:
        return quoted("networkError");
    case Case::saveFailed:
        return quoted("saveFailed");
    case Case::invalidURL:
        return "invalidURL";
    case Case::nodeSubscriptionDetected:
        return "nodeSubscriptionDetected";
    case Case::singBoxFormatDetected:
        return "singBoxFormatDetected";
    case Case::webPageDetected:
        return "webPageDetected";
    case Case::subscriptionNotFound:
        return "subscriptionNotFound";
    case Case::alreadySubscribed:
        return "alreadySubscribed";
    }
    // The switch has no default, so a compiler can warn when a new Case lacks a branch. The empty
    // text is for a value outside the enum.
    return {};
}

} // namespace tarnwick::profiles
