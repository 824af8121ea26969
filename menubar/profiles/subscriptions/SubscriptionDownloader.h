#pragma once
// Fetches a subscription's profile, refuses what the core cannot run, stores the accepted file
// and takes the provider's usage figures and name; a lighter request refreshes only the figures.

#include "menubar/profiles/SubscriptionStore.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::profiles {

// The core's verdict on a profile file: nullopt when it may be used, else the core's message.
using ProfileValidation = std::function<QCoro::Task<std::optional<QString>>(QString path)>;

// Overall deadlines, counted from the request: an exchange not finished by then fails as timed out,
// however slowly data keeps arriving.
struct SubscriptionTimeouts {
    std::chrono::milliseconds download{60'000}; // GET of the profile
    std::chrono::milliseconds usage{10'000};    // HEAD for the usage figures
};

class SubscriptionDownloader {
public:
    // Main thread. `store` holds the records a download updates; `validate` asks the core.
    SubscriptionDownloader(SubscriptionStore& store, ProfileValidation validate,
                           QNetworkAccessManager& network,
                           QString appVersion = QCoreApplication::applicationVersion(),
                           SubscriptionTimeouts timeouts = {});
    ~SubscriptionDownloader();
    SubscriptionDownloader(const SubscriptionDownloader&) = delete;
    SubscriptionDownloader& operator=(const SubscriptionDownloader&) = delete;

    // "ClashMeta/" + the version, "ClashMeta/1.0" without one.
    static QString userAgent(const QString& appVersion);
    QString userAgent() const { return userAgent(appVersion_); }

    // "My Subscription", "New Subscription", "订阅", "新订阅" and the empty text: names a
    // provider's name may replace.
    static const QStringList& placeholderNames();

    // Downloads the record's address and, when the content is a profile the core accepts, puts
    // it in place as profiles/<profileFileName>; a refused download leaves an earlier profile as
    // it was. For a stored record, its usage figures (cleared when the answer has none) and a
    // placeholder name are updated in the store, not saved. A stored record removed while the
    // download ran gets no file and fails with subscriptionNotFound. Throws SubscriptionError.
    QCoro::Task<void> downloadSubscription(SubscriptionInfo record);

    // Refreshes the stored record's usage figures with a HEAD request and saves the list; false
    // when there were no figures (earlier ones are kept) or the request failed. Never throws.
    QCoro::Task<bool> fetchTrafficInfo(QUuid id);

private:
    SubscriptionStore& store_;
    ProfileValidation validate_;
    QNetworkAccessManager& network_;
    QString appVersion_;
    SubscriptionTimeouts timeouts_;
    // Tasks check it after every wait: the downloader may be gone when they resume.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarnwick::profiles
