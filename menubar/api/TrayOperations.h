#pragma once
// The tray's use of the control-API client: its settings (no peer check, the tray's limits by
// path, its log, the dialers noted from each "/proxies" read) and the operations only the tray
// asks, each over the one client.

#include "common/coreapi/ClashAPIClient.h"
#include "common/coreapi/ClashSSEClient.h"
#include "common/coreapi/ProxyGroup.h"
#include "common/coreapi/ProxyRecords.h"
#include "menubar/api/ProviderSubscriptionInfo.h"
#include "menubar/api/ProxyDialers.h"
#include "menubar/api/ProxyList.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <mutex>

namespace tarnwick::api {

// Traffic samples waiting beyond this are dropped, oldest first, when the consumer falls behind.
inline constexpr qsizetype kMaxBufferedSamples = 1024;

// The tray's settings for the core on `socketPath`: each call one worker call, `ioTimeout` for
// each send and receive, failures to the tray's log, a new traffic stream replacing the last.
ClientSettings trayClientSettings(QString socketPath, QString secret,
                                  std::chrono::milliseconds ioTimeout = kSocketTimeout);

// The operations below throw the ClashAPIError of their request, or json::JsonDecodeError when
// the reply does not decode; both are logged. They hold the client's state, so they finish even
// when the client is released meanwhile.

// The first sample with a non-zero rate among the two that GET "/traffic" reads, else the first.
QCoro::Task<TrafficResponse> getTraffic(const ClashAPIClient& client);
// GET "/proxies" kept only as which proxies dial through another one.
QCoro::Task<ProxyDialersRead> getProxyDialers(const ClashAPIClient& client);
// The dialers of the client's latest "/proxies" reply, read by any of the operations that
// read it (the client's getProxyNodes and getProxyGroups, getProxies, getProxyDialers); none
// before the first.
ProxyDialersRead lastProxyDialers(const ClashAPIClient& client);
// GET "/proxies" as the controller's proxy list, each group with its members as children.
QCoro::Task<ProxyList> getProxies(const ClashAPIClient& client);
// PUT "/configs?force=true" with {"path": configPath}.
QCoro::Task<void> reloadConfig(const ClashAPIClient& client, QString configPath);
// PUT "/configs?force=true" with an empty path and payload: the core reloads the file it runs.
QCoro::Task<void> reloadRunningConfig(const ClashAPIClient& client);
// POST "/cache/fakeip/flush".
QCoro::Task<void> flushFakeIPCache(const ClashAPIClient& client);

namespace detail {

// The dialers of the latest "/proxies" reply a client read, kept with the client. Any thread.
class DialersNote {
public:
    ProxyDialersRead note(const ProxiesResponse& proxies) { return note(ProxyDialers::of(proxies)); }
    ProxyDialersRead note(ProxyDialers read);
    ProxyDialersRead latest() const;

private:
    mutable std::mutex mutex_;
    ProxyDialersRead last_;
};

} // namespace detail

} // namespace tarnwick::api
