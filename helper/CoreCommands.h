#pragma once
// startKernel and stopKernel: start a trusted core as the requesting user with the network
// capabilities it needs, and stop only cores this helper started.

#include "helper/HelperLog.h"
#include "helper/Json.h"
#include "helper/UserContext.h"

#include <map>
#include <string>

namespace tarnwick::helper {

class CoreCommands {
public:
    explicit CoreCommands(HelperLog& log);

    JsonValue startKernel(const JsonValue& params, const UserContext& user);
    JsonValue stopKernel(const JsonValue& params, uid_t requester);

    // Collects cores that have ended, without waiting; the accept loop calls it.
    void reapExited();

private:
    void removeLeftoverSocket(const UserContext& user);

    HelperLog& log_;
    std::map<pid_t, uid_t> started_; // pid -> the uid it runs as
};

} // namespace tarnwick::helper
