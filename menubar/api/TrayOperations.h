#pragma once
// The tray's use of the control-API client: its settings (no peer check, the tray's limits by
// path, its log, the dialers noted from each "/proxies" read, seen by all the clients of one
// core) and the operations only the tray asks, each over the one client.

#include "common/coreapi/ClashAPIClient.h"
#include "common/coreapi/ClashSSEClient.h"
#include "common/coreapi/ProxyGroup.h"
#include "common/coreapi/ProxyRecords.h"
#include "common/coreapi/RequestBytes.h"
#include "menubar/api/ProviderSubscriptionInfo.h"
#include "menubar/api/ProxyDialers.h"
#include "menubar/api/ProxyList.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick::api {

namespace detail {
class DialersNote;
}

// Traffic samples waiting beyond this are dropped, oldest first, when the consumer falls behind.
inline constexpr qsizetype kMaxBufferedSamples = 1024;

// The tray's settings for the core on `socketPath`: each call one worker call, `ioTimeout` for
// each send and receive, failures to the tray's log, a new traffic stream replacing the last.
// The clients made with settings for the same socket, while any of them lives, share what they
// keep: a "/proxies" read by one is the latest for all.
ClientSettings trayClientSettings(QString socketPath, QString secret,
                                  std::chrono::milliseconds ioTimeout = kSocketTimeout);
// The same for the tray's own background measurements (the delay tests after a connection),
// whose failures are details: logged at debug level. A stop does not wait for them.
ClientSettings trayBackgroundClientSettings(QString socketPath, QString secret);

// The operations below throw the ClashAPIError of their request, or json::JsonDecodeError when
// the reply does not decode; both are logged. They hold the client's state, so they finish even
// when the client is released meanwhile.

// The first sample with a non-zero rate among the two that GET "/traffic" reads, else the first.
QCoro::Task<TrafficResponse> getTraffic(const ClashAPIClient& client);
// GET "/proxies" kept only as which proxies dial through another one.
QCoro::Task<ProxyDialersRead> getProxyDialers(const ClashAPIClient& client);
// The dialers of the latest "/proxies" reply of the client or another of the same core, read by
// any of the operations that read it (the client's getProxyNodes and getProxyGroups, getProxies,
// getProxyDialers); none before the first.
ProxyDialersRead lastProxyDialers(const ClashAPIClient& client);
// GET "/proxies" as the controller's proxy list, each group with its members as children.
QCoro::Task<ProxyList> getProxies(const ClashAPIClient& client);
// While it lives, the proxy list is made from each "/proxies" reply the client's shared
// operations decode (a group load), so that a caller about to load the groups and wanting the
// list too reads "/proxies" once. Owner thread.
class ProxyListFromNextRead {
public:
    explicit ProxyListFromNextRead(const ClashAPIClient& client);
    ~ProxyListFromNextRead();
    ProxyListFromNextRead(const ProxyListFromNextRead&) = delete;
    ProxyListFromNextRead& operator=(const ProxyListFromNextRead&) = delete;

    // The list of a read made since this was made; none when there was no such read (the
    // groups came from the cache, or the load failed).
    std::optional<ProxyList> take() const;

private:
    std::shared_ptr<detail::DialersNote> note_;
    quint64 since_ = 0;
};
// PUT "/configs?force=true" with {"path": configPath}.
QCoro::Task<void> reloadConfig(const ClashAPIClient& client, QString configPath);
// PUT "/configs?force=true" with an empty path and payload: the core reloads the file it runs.
QCoro::Task<void> reloadRunningConfig(const ClashAPIClient& client);
// POST "/cache/fakeip/flush".
QCoro::Task<void> flushFakeIPCache(const ClashAPIClient& client);
// GET "/dns/query" for the A records of `host`, for a caller that sends many of them in one call
// on the client's worker.
ApiRequest dnsQueryRequest(const ClashAPIClient::State& state, const QString& host);
// dnsQueryRequest's bytes for any host, their fixed parts made once, asking the core to keep
// the connection for the next look-up (KeptConnection), and how its reply is read.
struct DnsQueryBytes {
    QueryValueRequestHead head;
    ReplyPolicy policy;
};
// None when they cannot be made once: the settings read replies by their own rule, or the
// secret is refused (each dnsQueryRequest then fails as it would).
std::optional<DnsQueryBytes> dnsQueryBytes(const ClashAPIClient::State& state);

namespace detail {

// The dialers of the latest "/proxies" reply the clients of one core read, kept with them; the
// reply's proxy list too while someone waits for it. Any thread.
class DialersNote {
public:
    // A decoded reply: its dialers, and its list while a ProxyListFromNextRead lives.
    ProxyDialersRead note(const ProxiesResponse& proxies);
    ProxyDialersRead note(ProxyDialers read);
    ProxyDialersRead latest() const;

    // Returns the number of the latest read.
    quint64 wantProxyList();
    void dropWantedProxyList();
    // The list of the latest decoded reply when that read came after `since`.
    std::optional<ProxyList> proxyListAfter(quint64 since) const;

private:
    ProxyDialersRead noteLocked(ProxyDialers read);

    mutable std::mutex mutex_;
    ProxyDialersRead last_;
    int listWanted_ = 0;
    quint64 listRead_ = 0;
    ProxyList list_;
};

} // namespace detail

} // namespace tarnwick::api
