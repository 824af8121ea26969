/*
 * Watches the machine's interfaces and emits a path when it differs from the last one emitted.
 * start() opens a netlink socket, or a timer where that fails, and queues the first refresh().
 * Socket messages, timer ticks and reachability changes all end in refresh(), which builds a whole
 * new path with currentPath() and compares it with lastEmitted_. No trigger carries data of its
 * own, so extra or merged triggers do no harm.
 */
#include "platform/network/SystemNetworkPathSource.h"

#include "platform/network/InterfaceFilter.h"

#include <QNetworkInformation>
#include <QNetworkInterface>

#include <algorithm>
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace {

constexpr int kFallbackPollMs = 5000;

bool hasRoutableAddress(const QNetworkInterface& iface) {
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
        const QHostAddress ip = entry.ip();
        if (!ip.isLoopback() && !ip.isLinkLocal())
            return true;
    }
    return false;
}

} // namespace

SystemNetworkPathSource::SystemNetworkPathSource(QObject* parent)
    : NetworkPathSource(parent) {
    fallbackPoll_.setInterval(kFallbackPollMs);
    connect(&fallbackPoll_, &QTimer::timeout, this, &SystemNetworkPathSource::refresh);
}

// The notifier goes first, because it must not watch a descriptor that is already closed and whose
// number may be reused.
SystemNetworkPathSource::~SystemNetworkPathSource() {
    notifier_.reset();
    if (routingSocket_ >= 0)
        ::close(routingSocket_);
}

void SystemNetworkPathSource::start() {
    if (started_)
        return;
    started_ = true;
    // Interface changes that keep the reachability (a second link, a renamed device) only show
    // on the routing socket; without it, look again every few seconds.
    if (!openRoutingSocket())
        fallbackPoll_.start();
    // The first path arrives like every later one, after start() has returned. The reachability
    // back end is loaded with it: loading takes a plugin and NetworkManager's answers over the
    // system bus, which the app's start does not wait for.
    QTimer::singleShot(0, this, &SystemNetworkPathSource::refresh);
}

// Runs at the head of each refresh() but does its work once. The flag is set before the attempt,
// so a back end that fails to load is not tried again; the status then rests on addresses alone.
void SystemNetworkPathSource::followReachability() {
    if (reachabilityLoaded_)
        return;
    reachabilityLoaded_ = true;
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                &SystemNetworkPathSource::refresh);
    }
}

// Builds the path from scratch and keeps no state. Being static, it doesn't load the reachability
// back end: called before one is loaded, it finds no instance and judges by addresses.
NetworkPath SystemNetworkPathSource::currentPath() {
    NetworkPath path;
    bool anyRoutable = false;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        InterfaceFacts facts;
        facts.name = iface.name();
        facts.up = iface.flags().testFlag(QNetworkInterface::IsUp);
        facts.running = iface.flags().testFlag(QNetworkInterface::IsRunning);
        facts.loopback = iface.flags().testFlag(QNetworkInterface::IsLoopBack) ||
                         iface.type() == QNetworkInterface::Loopback;
        facts.qtVirtual = iface.type() == QNetworkInterface::Virtual;
        // Fills in what Qt doesn't tell, and must come before countsAsAvailable() and
        // interfaceTypeOf(), which take the completed facts.
        readSysfsFacts(facts);
        if (!countsAsAvailable(facts))
            continue;
        path.availableInterfaces.append({facts.name, interfaceTypeOf(facts)});
        anyRoutable = anyRoutable || hasRoutableAddress(iface);
    }
    // The list's comparison depends on order, so sorting by name keeps a mere change in
    // enumeration order from looking like a new path.
    std::sort(path.availableInterfaces.begin(), path.availableInterfaces.end(),
              [](const NetworkInterfaceInfo& a, const NetworkInterfaceInfo& b) { return a.name < b.name; });

    const QNetworkInformation* info = QNetworkInformation::instance();
    const auto reachability = info ? info->reachability() : QNetworkInformation::Reachability::Unknown;
    switch (reachability) {
    case QNetworkInformation::Reachability::Online:
    case QNetworkInformation::Reachability::Site:
    case QNetworkInformation::Reachability::Local:
        path.status = PathStatus::satisfied;
        break;
    case QNetworkInformation::Reachability::Disconnected:
        path.status = PathStatus::unsatisfied;
        break;
    case QNetworkInformation::Reachability::Unknown:
        path.status = anyRoutable ? PathStatus::satisfied : PathStatus::unsatisfied;
        break;
    }
    return path;
}

void SystemNetworkPathSource::refresh() {
    followReachability();
    NetworkPath path = currentPath();
    // An empty lastEmitted_ never matches, so the first path goes out even if it equals a default
    // NetworkPath.
    if (lastEmitted_ && *lastEmitted_ == path)
        return;
    lastEmitted_ = path;
    Q_EMIT pathUpdated(path);
}

bool SystemNetworkPathSource::openRoutingSocket() {
    // Non-blocking is what lets drainRoutingSocket() read until nothing is left without hanging
    // the thread.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Subscribes to link changes and to IPv4 and IPv6 address changes; addresses matter because
    // they decide the status when reachability is unknown.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    // Stored only after bind succeeded, so the destructor closes a descriptor only if this
    // function hasn't closed it already.
    routingSocket_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SystemNetworkPathSource::drainRoutingSocket);
    return true;
}

void SystemNetworkPathSource::drainRoutingSocket() {
    // The messages only say that something changed; the interface list is read afresh.
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(routingSocket_, buffer, sizeof buffer, 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOBUFS)
            continue; // the kernel dropped messages: the re-read below covers them
        // Normally the empty queue (EAGAIN) ends the loop. Emptying it first turns a burst of
        // messages into a single refresh().
        break;
    }
    refresh();
}

} // namespace tarnwick::platform

#include "moc_SystemNetworkPathSource.cpp"
