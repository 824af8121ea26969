/*
 * Opens the core's traffic stream and, when the settings ask for it, ends the stream opened before
 * through a canceller kept between calls.
 */
#include "common/coreapi/ClashSSEClient.h"

#include "common/coreapi/TrafficStreamParser.h"

namespace tarnwick::api {

ClashSSEClient::ClashSSEClient(ClientSettings settings)
    : settings_(std::move(settings)) {}

ClashSSEClient::~ClashSSEClient() = default;

TrafficStream ClashSSEClient::trafficStream() {
    // The earlier stream is cancelled before the new one opens.
    if (settings_.replaceStreams)
        current_.cancel();
    StreamOptions options{settings_.endpoint(),
                          QStringLiteral("/traffic"),
                          std::nullopt,
                          QStringLiteral("Traffic stream"),
                          settings_.maxWaitingEvents,
                          settings_.log};
    TrafficStream stream = TrafficStream::open(std::move(options), &parseTrafficLine);
    // Only a canceller is kept; the stream itself goes to the caller.
    if (settings_.replaceStreams)
        current_ = stream.canceller();
    return stream;
}

} // namespace tarnwick::api
