// The tray's own endpoint operations.

#include "menubar/api/TrayOperations.h"

#include "common/coreapi/ClashAPIClientState.h"
#include "common/coreapi/DnsQuery.h"
#include "common/coreapi/SampleReplies.h"
#include "common/json/JsonWriter.h"
#include "menubar/foundation/Logger.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick::api {

namespace {

// One category for both outcomes; only the level tells a failed call from the rest.
void logToTrayLog(bool failed, const QString& line) {
    if (failed)
        logWarning(QStringLiteral("API"), line);
    else
        logInfo(QStringLiteral("API"), line);
}

// The failure flag is ignored, so with these settings even a failed call is only a debug line.
void logAsDetail(bool, const QString& line) {
    logDebug(QStringLiteral("API"), line);
}

ApiRequest get(const ClashAPIClient& client, QString path) {
    return client.state()->makeRequest(QStringLiteral("GET"), std::move(path));
}

// Taken by value, so this coroutine's frame owns the call until it ends. The bool is dropped, but
// an exception still reaches the caller.
QCoro::Task<void> awaitCall(QCoro::Task<bool> call) {
    co_await std::move(call);
}

void noteDialers(KeptObjects& kept, const ProxiesResponse& proxies) {
    kept.get<detail::DialersNote>()->note(proxies);
}

// One set of kept objects per core socket, while a client of it lives.
std::shared_ptr<KeptObjects> keptForCore(const QString& socketPath) {
    // The map holds weak pointers, so it never keeps a core's objects alive by itself. Expired
    // entries are swept on each call, which stops the map from growing as socket paths change.
    static std::mutex mutex;
    static QHash<QString, std::weak_ptr<KeptObjects>> kept;
    const std::lock_guard lock(mutex);
    for (auto it = kept.begin(); it != kept.end();)
        it = it->expired() ? kept.erase(it) : std::next(it);
    std::shared_ptr<KeptObjects> objects = kept.value(socketPath).lock();
    // Still needed after the sweep: the mutex does not cover the owners, so the last one may let
    // go in between.
    if (!objects) {
        objects = std::make_shared<KeptObjects>();
        kept.insert(socketPath, objects);
    }
    return objects;
}

// The query is part of the path: no query items.
QCoro::Task<void> putConfigs(const ClashAPIClient& client, QByteArray body) {
    // This is a plain function, not a coroutine: the client reference is read before it returns,
    // and no frame here holds on to it.
    const ApiRequest request = client.state()->makeRequest(
        QStringLiteral("PUT"), QStringLiteral("/configs?force=true"), std::move(body));
    QCoro::Task<bool> call = detail::fetch(client.state(), request, &detail::ignoreBody);
    return awaitCall(std::move(call));
}

} // namespace

// Differs from trayClientSettings only in where its log lines go.
ClientSettings trayBackgroundClientSettings(QString socketPath, QString secret) {
    ClientSettings settings = trayClientSettings(std::move(socketPath), std::move(secret));
    settings.log = &logAsDetail;
    return settings;
}

ClientSettings trayClientSettings(QString socketPath, QString secret, std::chrono::milliseconds ioTimeout) {
    ClientSettings settings;
    settings.socketPath = std::move(socketPath);
    settings.secret = std::move(secret);
    settings.ioTimeout = ioTimeout;
    settings.log = &logToTrayLog;
    settings.logQuery = false;
    settings.maxWaitingEvents = kMaxBufferedSamples;
    settings.replaceStreams = true;
    settings.proxiesRead = &noteDialers;
    // Reads the path from the settings, because the parameter was moved from above.
    settings.keptObjects = keptForCore(settings.socketPath);
    return settings;
}

// Records the dialers of one table read and, while somebody wants it, the proxy list as well. The
// wanted count is checked twice because the lock is released while the list is made: the last
// taker may leave meanwhile, and the new list is then discarded.
ProxyDialersRead detail::DialersNote::note(const ProxiesResponse& proxies) {
    ProxyDialers dialers = ProxyDialers::of(proxies);
    std::unique_lock lock(mutex_);
    if (listWanted_ == 0)
        return noteLocked(std::move(dialers));
    // Made outside the lock: a large list takes milliseconds.
    lock.unlock();
    ProxyList list = ProxyList::of(proxies);
    lock.lock();
    // Numbering the read and storing its list happen under one hold of the lock, so listRead_
    // names the read that list_ came from.
    const ProxyDialersRead read = noteLocked(std::move(dialers));
    if (listWanted_ > 0) {
        list_ = std::move(list);
        listRead_ = read.read;
    }
    return read;
}

// Advances the read number but leaves list_ and listRead_ alone, so a read that brings only
// dialers does not satisfy somebody waiting for a list.
ProxyDialersRead detail::DialersNote::note(ProxyDialers read) {
    const std::lock_guard lock(mutex_);
    return noteLocked(std::move(read));
}

// The caller must hold mutex_. Each read gets a new immutable object, so a result handed out
// earlier stays valid and unchanged when the next read replaces it.
ProxyDialersRead detail::DialersNote::noteLocked(ProxyDialers read) {
    last_ = ProxyDialersRead{last_.read + 1, std::make_shared<const ProxyDialers>(std::move(read))};
    return last_;
}

// The returned number marks where waiting begins: if the last read was 7, only a list from read 8
// or later will do.
quint64 detail::DialersNote::wantProxyList() {
    const std::lock_guard lock(mutex_);
    ++listWanted_;
    return last_.read;
}

// Must be called once for each wantProxyList. When the last taker leaves, the list's memory is
// released and listRead_ returns to 0, which no starting number is below.
void detail::DialersNote::dropWantedProxyList() {
    const std::lock_guard lock(mutex_);
    if (--listWanted_ == 0) {
        list_ = ProxyList();
        listRead_ = 0;
    }
}

std::optional<ProxyList> detail::DialersNote::proxyListAfter(quint64 since) const {
    const std::lock_guard lock(mutex_);
    // Strictly later: with since at 7, a list from read 7 was there before the request and is not
    // given out.
    if (listRead_ <= since)
        return std::nullopt;
    // A copy, so other takers can still have the list; QList shares its data, which keeps this
    // cheap.
    return list_;
}

ProxyDialersRead detail::DialersNote::latest() const {
    const std::lock_guard lock(mutex_);
    return last_;
}

QCoro::Task<TrafficResponse> getTraffic(const ClashAPIClient& client) {
    return detail::fetch(client.state(), get(client, QStringLiteral("/traffic")), &pickTrafficSample);
}

QCoro::Task<ProxyDialersRead> getProxyDialers(const ClashAPIClient& client) {
    // Read entry by entry on the worker: only the small sets are kept, and the megabytes of records
    // a heavy profile's list decodes into are never all held at once (read every minute, they
    // would keep the heap that much larger).
    return detail::fetch<ProxyDialersRead>(
        client.state(), get(client, QStringLiteral("/proxies")),
        [note = client.state()->kept<detail::DialersNote>()](const QByteArray& body) {
            return note->note(ProxyDialers::fromJson(body));
        });
}

QCoro::Task<ProxyList> getProxies(const ClashAPIClient& client) {
    // Made on the worker, where the decoded table is also dropped.
    return detail::fetch<ProxyList>(
        client.state(), get(client, QStringLiteral("/proxies")),
        [note = client.state()->kept<detail::DialersNote>()](const QByteArray& body) {
            const ProxiesResponse decoded = ProxiesResponse::fromJson(body);
            // Records the read for lastProxyDialers and for anyone waiting on a list; the caller's
            // own list is made separately below.
            note->note(decoded);
            return ProxyList::of(decoded);
        });
}

// Sends no request: it returns what the latest recorded read left behind.
ProxyDialersRead lastProxyDialers(const ClashAPIClient& client) {
    return client.state()->kept<detail::DialersNote>()->latest();
}

// Registers interest for the lifetime of the object, and the destructor withdraws it. Members are
// initialised in declaration order, so note_ has to be declared before since_.
ProxyListFromNextRead::ProxyListFromNextRead(const ClashAPIClient& client)
    : note_(client.state()->kept<detail::DialersNote>())
    , since_(note_->wantProxyList()) {}

ProxyListFromNextRead::~ProxyListFromNextRead() {
    note_->dropWantedProxyList();
}

// May be called repeatedly: it gives nothing until a later read has stored a list, and taking the
// list does not remove it.
std::optional<ProxyList> ProxyListFromNextRead::take() const {
    return note_->proxyListAfter(since_);
}

QCoro::Task<void> reloadConfig(const ClashAPIClient& client, QString configPath) {
    return putConfigs(client, json::canonicalJson(QJsonObject{{QStringLiteral("path"), configPath}}));
}

QCoro::Task<void> reloadRunningConfig(const ClashAPIClient& client) {
    return putConfigs(client, QJsonDocument(QJsonObject{{QStringLiteral("path"), QString()},
                                                        {QStringLiteral("payload"), QString()}})
                                  .toJson(QJsonDocument::Compact));
}

ApiRequest dnsQueryRequest(const ClashAPIClient::State& state, const QString& host) {
    return state.makeRequest(QStringLiteral("GET"), kDnsQueryPath, std::nullopt, dnsQueryItems(host));
}

// Prepares the request head and the reply limits of a DNS query together. A reply policy in the
// settings rules this out, and the result is then empty.
std::optional<DnsQueryBytes> dnsQueryBytes(const ClashAPIClient::State& state) {
    if (state.settings.replyPolicy)
        return std::nullopt;
    try {
        QueryValueRequestHead head = dnsQueryHead(state.endpoint.secret, ConnectionUse::keep);
        // Class and cap both derive from the path the query is sent to, so they have to change
        // along with it.
        const ReplyClass replyClass = replyClassFor(kDnsQueryPath);
        return DnsQueryBytes{std::move(head), ReplyPolicy{replyClass, replyCap(replyClass)}};
    } catch (const ClashAPIError&) {
        return std::nullopt; // each query fails on the general path, logged there
    }
}

QCoro::Task<void> flushFakeIPCache(const ClashAPIClient& client) {
    const ApiRequest request =
        client.state()->makeRequest(QStringLiteral("POST"), QStringLiteral("/cache/fakeip/flush"));
    QCoro::Task<bool> call = detail::fetch(client.state(), request, &detail::ignoreBody);
    return awaitCall(std::move(call));
}

} // namespace tarnwick::api
