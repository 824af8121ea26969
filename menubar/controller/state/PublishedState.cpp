/*
 * Holds the group writes that touch several members at once: each copies the group, changes it in
 * place, then emits one signal carrying the copy, so receivers can compare old with new.
 */
#include "menubar/controller/state/PublishedState.h"

namespace tarnwick::controller {

bool isConnected(const api::ConnectionStatus& status) {
    return status.kind() == api::ConnectionStatus::Kind::connected;
}

void PublishedState::appendTrafficSample(qint64 up, qint64 down) {
    const LiveFigures before = live_;
    live_.trafficHistory.append(up, down);
    ++live_.trafficSamples;
    Q_EMIT liveChanged(before);
}

void PublishedState::setProxies(api::ProxyList proxies) {
    const ProxyState before = proxies_;
    proxies_.proxies = std::move(proxies);
    ++proxies_.proxyLists;
    Q_EMIT proxiesChanged(before);
}

void PublishedState::clearLiveFigures() {
    const LiveFigures before = live_;
    live_.traffic.reset();
    live_.memory.reset();
    live_.connectionCount = 0;
    live_.downloadTotal = 0;
    live_.uploadTotal = 0;
    // Clearing figures that are already empty stays silent. The history and its sample counter are
    // not compared, since nothing above touches them.
    if (live_.traffic != before.traffic || live_.memory != before.memory ||
        live_.connectionCount != before.connectionCount || live_.downloadTotal != before.downloadTotal ||
        live_.uploadTotal != before.uploadTotal)
        Q_EMIT liveChanged(before);
}

} // namespace tarnwick::controller

#include "moc_PublishedState.cpp"
