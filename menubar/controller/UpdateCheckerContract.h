#pragma once
// The app's self-update service as the controller owns it and the menu reads it.

#include <QString>

#include <chrono>
#include <optional>

namespace tarnwick::controller {

class UpdateChecker {
public:
    static constexpr std::chrono::seconds kCheckInterval{3600};

    virtual ~UpdateChecker() = default;
    virtual bool hasNewVersion() const = 0;
    virtual std::optional<QString> latestVersion() const = 0;
    // Fetches the recent releases again (the settings' beta switch); not awaited.
    virtual void startRecentReleasesCheck() {}
};

// No update service: never a new version.
class NullUpdateChecker final : public UpdateChecker {
public:
    bool hasNewVersion() const override { return false; }
    std::optional<QString> latestVersion() const override { return std::nullopt; }
};

} // namespace tarnwick::controller
