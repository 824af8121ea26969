/*
 * Fills one endpoint when the client is built and copies it into the options of each stream it
 * opens, so the streams share settings and no connection.
 */
#include "dashboard/api/ClashSSEClient.h"

#include "common/paths/AppPaths.h"

#include "dashboard/api/TrafficLine.h"
#include "dashboard/api/Transport.h"

#include <unistd.h>

namespace tarnwick::dashboard {

ClashSSEClient::ClashSSEClient(QString socketPath, QString secret) {
    endpoint_.socketPath = std::move(socketPath);
    endpoint_.secret = std::move(secret);
    endpoint_.ioTimeout = kIoTimeout;
    // The expected peer is a process of the same real user as this one.
    endpoint_.trustedUid = ::getuid();
}

ClashSSEClient::ClashSSEClient()
    : ClashSSEClient(paths::coreSocketPath()) {}

TrafficStream ClashSSEClient::trafficStream() const {
    detail::StreamOptions options{endpoint_, QStringLiteral("/traffic"), std::nullopt,
                                  QStringLiteral("Traffic stream")};
    return TrafficStream::open(std::move(options), &parseTrafficLine);
}

} // namespace tarnwick::dashboard
