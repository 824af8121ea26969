/*
 * Runs the commands of checked peers one at a time under commandMutex_. A request waits for that
 * lock until its deadline, has ended cores collected, and then goes through dispatch to the
 * command object that does the work. An update left open is tied to the life of the process that
 * asked for it, and the watch's callback takes the same lock, so putting files back never overlaps
 * a command.
 */
#include "helper/HelperService.h"

#include "common/helperproto/HelperProtocol.h"
#include "helper/HelperError.h"
#include "helper/Replies.h"
#include "helper/RequestDeadline.h"
#include "helper/UserContext.h"

#include <cerrno>

namespace tarnwick::helper {

namespace proto = tarnwick::helperproto;
namespace cmd = tarnwick::helperproto::command;

// Members are built in the order the class declares them: the later ones read config_, not the
// moved-from parameter, and update_ needs relaunch_ to exist.
HelperService::HelperService(HelperConfig config, HelperLog& log)
    : config_(std::move(config))
    , log_(log)
    , users_(config_.usersFile)
    , relaunch_(log, config_.relaunchDelay, config_.relaunchPatience)
    , proxy_(config_, log)
    , dns_(config_, log)
    , core_(log)
    , update_(config_, log, relaunch_) {}

bool HelperService::isAllowed(const PeerCredentials& peer) {
    return users_.allows(peer, [this](const std::string& reason) { log_.warn(reason); });
}

void HelperService::idle() {
    // The accept loop calls this, so it must not wait: while a command holds the lock, the
    // collecting is skipped.
    std::unique_lock lock(commandMutex_, std::try_to_lock);
    if (lock)
        core_.reapExited();
}

JsonValue HelperService::executeCommand(const std::string& command, const JsonValue& params,
                                        const PeerCredentials& peer,
                                        std::chrono::steady_clock::time_point deadline) {
    if (command == cmd::kGetVersion) {
        // Reads nothing the commands change, so it never waits for them.
        JsonValue reply = JsonValue::object();
        reply.set(proto::key::kSuccess, true);
        reply.set(proto::key::kVersion, proto::kHelperVersion);
        return reply;
    }
    std::unique_lock lock(commandMutex_, std::defer_lock);
    if (!lock.try_lock_until(deadline)) {
        log_.warn("Request timed out waiting for another command: " + command);
        return errorReply(proto::text::kRequestTimedOut);
    }
    core_.reapExited();
    // Declared after the lock, so the deadline's scope ends before the next command can get in,
    // also when a handler throws.
    const RequestDeadline scope(deadline);
    return dispatch(command, params, peer);
}

JsonValue HelperService::dispatch(const std::string& command, const JsonValue& params,
                                  const PeerCredentials& peer) {
    if (command == cmd::kSetSystemProxy)
        return proxy_.setSystemProxy(params, resolveUser(peer, config_));
    if (command == cmd::kSetSystemDNS)
        return dns_.setSystemDNS(params);
    if (command == cmd::kFlushDNSCache)
        return dns_.flushDNSCache();
    if (command == cmd::kStartKernel)
        return core_.startKernel(params, resolveUser(peer, config_));
    if (command == cmd::kStopKernel)
        return core_.stopKernel(params, peer.uid);
    if (command == cmd::kInstallUpdate) {
        JsonValue reply = update_.installUpdate(params, resolveUser(peer, config_));
        // Done whatever the reply says, as the request may have opened, continued or closed an
        // update.
        watchUnfinishedUpdate();
        return reply;
    }
    return errorReply(std::string(proto::text::kUnknownCommandPrefix) + command);
}

void HelperService::watchUnfinishedUpdate() {
    const std::optional<UpdateInstaller::Unfinished> unfinished = update_.unfinishedUpdate();
    // A further request for the same open update keeps the watch it already has.
    if (unfinished == watchedUpdate_)
        return;
    watchedUpdate_ = unfinished;
    if (!unfinished) {
        updateRequester_.cancel();
        return;
    }
    // The update is captured by value, because the callback can run long after this function's
    // local is gone.
    const int error = updateRequester_.watch(unfinished->requester, [this, update = *unfinished] {
        // On the watch's thread: after the command that runs now, if any.
        std::lock_guard lock(commandMutex_);
        update_.putBackAbandoned(update);
        // While the callback waited for the lock, another command may have put a different update
        // here; that one must stay recorded.
        if (watchedUpdate_ == update)
            watchedUpdate_.reset();
    });
    if (error == ESRCH) {
        // Gone already: it sends no further entry.
        update_.putBackAbandoned(*unfinished);
        watchedUpdate_.reset();
    } else if (error != 0) {
        // The next request puts it back instead.
        log_.warn("The app that asked for update " + unfinished->id +
                  " cannot be watched: " + errnoText(error));
    }
}

} // namespace tarnwick::helper
