#pragma once
// The helper's command dispatch: one request object in, one reply object out, for a peer whose
// identity the server has already checked.

#include "helper/CoreCommands.h"
#include "helper/DnsCommands.h"
#include "helper/HelperConfig.h"
#include "helper/HelperLog.h"
#include "helper/Json.h"
#include "helper/PeerCheck.h"
#include "helper/ProcessEndWatch.h"
#include "helper/RelaunchScheduler.h"
#include "helper/SystemProxyCommand.h"
#include "helper/UpdateInstaller.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwick::helper {

class HelperService {
public:
    HelperService(HelperConfig config, HelperLog& log);

    const HelperConfig& config() const { return config_; }
    HelperLog& log() { return log_; }

    // Root and the users listed in the users file; why the file allows less than it lists is
    // logged once per change of the file. Called by the accept loop only.
    bool isAllowed(const PeerCredentials& peer);

    // Exact, case-sensitive command names; "Unknown command: <name>" for any other. Commands run
    // one at a time; each finishes by `deadline` (tools still running then are stopped), and one
    // that cannot start before it is answered "Request timed out" without running.
    JsonValue executeCommand(const std::string& command, const JsonValue& params, const PeerCredentials& peer,
                             std::chrono::steady_clock::time_point deadline);

    // Before serving: puts back an application entry that an interrupted update left only as
    // its backup.
    void restoreInterruptedUpdates() { update_.restoreInterruptedUpdates(); }

    // Between connections: collects cores that have ended, unless a command is running (the
    // next command collects them first).
    void idle();

private:
    JsonValue dispatch(const std::string& command, const JsonValue& params, const PeerCredentials& peer);
    // After an update request (the command lock held): an update of several entries still open
    // is put back once the app that asked for it ends, as it never sends the rest then.
    void watchUnfinishedUpdate();

    HelperConfig config_;
    HelperLog& log_;
    UsersFile users_;
    std::timed_mutex commandMutex_;
    RelaunchScheduler relaunch_;
    SystemProxyCommand proxy_;
    DnsCommands dns_;
    CoreCommands core_;
    UpdateInstaller update_;
    std::optional<UpdateInstaller::Unfinished> watchedUpdate_; // under commandMutex_
    ProcessEndWatch updateRequester_; // last: its thread ends before what it uses goes
};

} // namespace tarnwick::helper
