#pragma once
// The providers' subscription figures of the selected profile, read again after a switch or a
// subscription update; `ProxyRouting` implements it. Main thread only.

#include <QCoro/QCoroTask>

namespace tarnwick::controller {

class SubscriptionFigures {
public:
    virtual ~SubscriptionFigures() = default;

    // The selected profile's subscription's figures, else the core's providers' in the profile's
    // order.
    virtual QCoro::Task<void> refreshSubscriptionTrafficInfo() = 0;
};

} // namespace tarnwick::controller
