#pragma once
// installUpdate: replaces one entry of the installed application under the install prefix with
// a copy the requesting user owns, keeping the old one until the new one is in place, then
// starts the application again as that user. An installation that is not the user's own is only
// replaced with an administrator's authorisation.

#include "helper/HelperConfig.h"
#include "helper/HelperLog.h"
#include "helper/Json.h"
#include "helper/RelaunchScheduler.h"
#include "helper/UserContext.h"

#include <string>

namespace tarnwick::helper {

class UpdateInstaller {
public:
    UpdateInstaller(const HelperConfig& config, HelperLog& log, RelaunchScheduler& relaunch);

    JsonValue installUpdate(const JsonValue& params, const UserContext& user);

    // SecurityError unless `targetPath` names one of the application's entries under the prefix
    // (bin/Tarnwick, bin/TarnwickDashboard, lib/tarnwick, share/tarnwick).
    void checkTarget(const std::string& targetPath) const;

private:
    // Whether this user may replace `target`: root, the owner of the entry and its folder, or a
    // process an administrator authorised (polkit, checked with pkcheck without asking).
    bool authorised(const std::string& target, const UserContext& user);

    const HelperConfig& config_;
    HelperLog& log_;
    RelaunchScheduler& relaunch_;
};

} // namespace tarnwick::helper
