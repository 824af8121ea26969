#include "helper/HelperService.h"

#include "common/helperproto/HelperProtocol.h"
#include "helper/Replies.h"
#include "helper/UserContext.h"

namespace tarnwick::helper {

namespace proto = tarnwick::helperproto;
namespace cmd = tarnwick::helperproto::command;

HelperService::HelperService(HelperConfig config, HelperLog& log)
    : config_(std::move(config))
    , log_(log)
    , relaunch_(log)
    , proxy_(config_, log)
    , dns_(config_, log)
    , kernel_(config_, log)
    , update_(config_, log, relaunch_) {}

JsonValue HelperService::executeCommand(const std::string& command, const JsonValue& params,
                                        const PeerCredentials& peer) {
    if (command == cmd::kSetSystemProxy)
        return proxy_.setSystemProxy(params, resolveUser(peer, config_));
    if (command == cmd::kSetSystemDNS)
        return dns_.setSystemDNS(params);
    if (command == cmd::kFlushDNSCache)
        return dns_.flushDNSCache();
    if (command == cmd::kStartKernel)
        return kernel_.startKernel(params, resolveUser(peer, config_));
    if (command == cmd::kStopKernel)
        return kernel_.stopKernel(params, peer.uid);
    if (command == cmd::kInstallUpdate)
        return update_.installUpdate(params, resolveUser(peer, config_));
    if (command == cmd::kGetVersion) {
        JsonValue reply = JsonValue::object();
        reply.set(proto::key::kSuccess, true);
        reply.set(proto::key::kVersion, proto::kHelperVersion);
        return reply;
    }
    return errorReply(std::string(proto::text::kUnknownCommandPrefix) + command);
}

} // namespace tarnwick::helper
