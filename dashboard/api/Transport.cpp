/*
 * Assembles the settings the dashboard runs its control-API client with, and sorts each request by
 * how large its reply may grow. clientSettings hands three functions of this file to the client as
 * callbacks: one picks the reply policy from the target, one prepares the worker thread, one
 * writes to the log. The limits themselves are the header's constants.
 */
#include "dashboard/api/Transport.h"

#include "common/coreapi/ReplyBuffer.h"
#include "common/coreapi/ThreadParsers.h"
#include "common/log/ReportSink.h"

#include <unistd.h>

namespace tarnwick::dashboard {

bool isGroupDelayTarget(const QString& target) {
    // The query goes first: with "?timeout=5000" still attached, the target would not end in
    // "/delay".
    const QStringView path = QStringView(target).left(
        target.indexOf(QLatin1Char('?')) < 0 ? target.size() : target.indexOf(QLatin1Char('?')));
    if (!path.startsWith(QLatin1String("/group/")) || !path.endsWith(QLatin1String("/delay")))
        return false;
    // One encoded name between the two: no further "/".
    const QStringView name = path.sliced(7, path.size() - 7 - 6);
    return !name.isEmpty() && !name.contains(QLatin1Char('/'));
}

void keepLargeReplyMemory() {
    // 64 MiB plus a quarter: 80 MiB of buffer room.
    api::setKeptReplyBufferLimit(kKeepReplyBufferRoomUpTo);
    api::setKeptParserDocumentLimit(kKeepParserBuffersForDocumentsUpTo);
}

void logStreamEnd(bool failed, const QString& line) {
    log::report(failed ? log::Level::Warning : log::Level::Info, "API", line.toStdString());
}

api::ReplyPolicy replyPolicyFor(const QString& target) {
    using api::ReplyClass;
    if (target == QLatin1String("/memory") || target == QLatin1String("/traffic"))
        return {ReplyClass::sampleStream, kSmallReplyCap, kDecodedBodyLimit};
    // These names must match the whole target, while "/providers" matches as a prefix:
    // "/providers/rules" may reach 64 MiB, but "/proxies/Auto" falls through to the ordinary 8
    // KiB. Both caps of a large reply are equal, so a chunked one is not held to the 10 MiB
    // decoded limit.
    if (target == QLatin1String("/proxies") || target == QLatin1String("/connections") ||
        target == QLatin1String("/group") || target == QLatin1String("/rules") ||
        target.startsWith(QLatin1String("/providers")) || isGroupDelayTarget(target))
        return {ReplyClass::largeReply, kLargeReplyCap, kLargeReplyCap};
    return {ReplyClass::ordinary, kSmallReplyCap, kDecodedBodyLimit};
}

api::ClientSettings clientSettings(QString socketPath, QString secret) {
    api::ClientSettings settings;
    settings.socketPath = std::move(socketPath);
    settings.secret = std::move(secret);
    settings.ioTimeout = kIoTimeout;
    settings.trustedUid = ::getuid();
    settings.replyPolicy = &replyPolicyFor;
    settings.prepareWorker = &keepLargeReplyMemory; // the worker is this client's alone
    settings.shareIdenticalCalls = true;
    settings.returnMemoryAfterLargeReplies = true;
    settings.delayTestGrace = kDelayTestGrace;
    settings.configKeys = api::ConfigKeys::camelCaseOnly;
    settings.memorySamples = api::MemorySamples::lenient;
    settings.providers = api::ProviderReading::full;
    settings.groups = api::kDashboardGroups;
    settings.log = &logStreamEnd;
    settings.maxWaitingEvents = kMaxWaitingEvents;
    return settings;
}

} // namespace tarnwick::dashboard
