#pragma once
// Whether the core's and the network's operations may go through the privileged helper;
// `HelperStatus` implements it. Main thread only.

#include <QCoro/QCoroTask>

namespace tarnwick::controller {

class HelperAvailability {
public:
    virtual ~HelperAvailability() = default;

    // Installed and running at the last refresh.
    virtual bool useHelper() const = 0;
    // Looks at the helper's files and asks a running helper its version; publishes what it finds.
    virtual QCoro::Task<void> refresh() = 0;
};

} // namespace tarnwick::controller
