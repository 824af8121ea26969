#pragma once
// The error of every subscription operation: download, format checks, add, update, remove.

#include "common/error/Error.h"
#include "common/i18n/Localization.h"

#include <QString>

namespace tarnwick::profiles {

class SubscriptionError : public Error {
public:
    enum class Case {
        downloadFailed,       // "Invalid response", "HTTP <code>", …
        invalidConfiguration, // "Empty content" or the core's message
        networkError,         // the request failed; the payload says how
        saveFailed,           // the download could not be written (a full disk, …); the payload says how
        invalidURL,           // not an http or https address
        nodeSubscriptionDetected, // a list of node links, plain or Base64
        singBoxFormatDetected,    // a sing-box JSON configuration
        webPageDetected,          // an HTML page (a login or error page)
        subscriptionNotFound,     // no stored subscription with that id
        alreadySubscribed,        // another subscription has this address; nothing was downloaded
    };

    // `textInEnglish`, when `text` is in the user's language, goes into the log's form.
    static SubscriptionError downloadFailed(const QString& text, const QString& textInEnglish = {});
    static SubscriptionError invalidConfiguration(const QString& text);
    static SubscriptionError webPageDetected();
    static SubscriptionError networkError(const QString& underlying);
    // `underlying` names the file and the reason; a full disk is said as such, with the folder
    // the download goes to.
    static SubscriptionError saveFailed(const QString& underlying, const QString& folder, bool diskFull);
    static SubscriptionError invalidURL();
    static SubscriptionError nodeSubscriptionDetected();
    static SubscriptionError singBoxFormatDetected();
    static SubscriptionError subscriptionNotFound();
    static SubscriptionError alreadySubscribed();

    Case errorCase() const noexcept { return case_; }
    // The payload text (the underlying error's description for networkError and saveFailed);
    // empty for the cases without one.
    const QString& payload() const noexcept { return payload_; }
    // The localised text a user sees (logText() is the English one).
    QString text() const { return QString::fromStdString(description()); }
    // The case and its payload, for log lines: downloadFailed("HTTP 404").
    QString technicalDescription() const;

private:
    SubscriptionError(Case errorCase, ErrorCategory category, const i18n::Phrase& description,
                      QString payload);

    Case case_;
    QString payload_;
};

} // namespace tarnwick::profiles
