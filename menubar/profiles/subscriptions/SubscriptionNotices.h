#pragma once
// The desktop notifications the scheduled subscription check posts; the app wires them to its
// notification service.

#include <QString>

namespace tarnwick::profiles {

class SubscriptionNotices {
public:
    virtual ~SubscriptionNotices() = default;
    // One subscription of a check failed to update; `errorText` is the error's localised text.
    virtual void subscriptionUpdateFailed(const QString& name, const QString& errorText) = 0;
    // A check updated `count` (> 0) subscriptions.
    virtual void subscriptionCheckCompleted(int count) = 0;
};

} // namespace tarnwick::profiles
