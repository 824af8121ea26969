#include "menubar/api/ClashSSEClient.h"

#include "menubar/api/TrafficStreamParser.h"
#include "menubar/services/Logger.h"

namespace tarnwick::api {

namespace {

void logToTrayLog(bool failed, const QString& line) {
    if (failed)
        logWarning(QStringLiteral("API"), line);
    else
        logInfo(QStringLiteral("API"), line);
}

} // namespace

ClashSSEClient::ClashSSEClient(QString socketPath, QString secret)
    : endpoint_{std::move(socketPath), std::move(secret)} {}

ClashSSEClient::~ClashSSEClient() = default;

const QString& ClashSSEClient::socketPath() const {
    return endpoint_.socketPath;
}

const QString& ClashSSEClient::secret() const {
    return endpoint_.secret;
}

TrafficStream ClashSSEClient::trafficStream() {
    current_.cancel();
    StreamOptions options{endpoint_,           QStringLiteral("/traffic"),
                          std::nullopt,        QStringLiteral("Traffic stream"),
                          kMaxBufferedSamples, &logToTrayLog};
    TrafficStream stream = TrafficStream::open(std::move(options), &parseTrafficLine);
    current_ = stream.canceller();
    return stream;
}

} // namespace tarnwick::api
