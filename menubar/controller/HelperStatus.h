#pragma once
// The privileged helper's installation, running state and version, published for the settings
// window, and whether the core's operations may go through it. Main thread only.

#include "menubar/controller/ControllerEnvironment.h"
#include "menubar/controller/operations/HelperAvailability.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tarnwick::controller {

class HelperStatus : public HelperAvailability {
public:
    // The helper that ships with this app: an installed one older than this needs an update.
    static inline const QString kBundledVersion = QStringLiteral("1.2.8");
    static constexpr int kBundledBuild = 14;

    explicit HelperStatus(ControllerEnvironment& env)
        : env_(env) {}
    HelperStatus(const HelperStatus&) = delete;
    HelperStatus& operator=(const HelperStatus&) = delete;

    // Looks at the helper's files and asks a running helper its version; publishes what it finds.
    QCoro::Task<void> refresh() override;
    // Installed and running at the last refresh.
    bool useHelper() const override { return useHelper_; }
    // Why the helper cannot be installed from this copy, as advice on what installs it; none when
    // the app can install it.
    std::optional<QString> installBlocker() const { return env_.shell().helperInstallBlocker(); }

private:
    ControllerEnvironment& env_;
    StateWriter<HelperState> state_{env_.state.claim<HelperState>()};
    bool useHelper_ = false;
};

} // namespace tarnwick::controller
