#include "common/log/ReportSink.h"

#include "common/log/RepeatDamper.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace tarnwick::log {

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const ReportSink>& currentSink() {
    static std::shared_ptr<const ReportSink> sink;
    return sink;
}

} // namespace

void installReportSink(ReportSink sink) {
    std::shared_ptr<const ReportSink> next;
    if (sink)
        next = std::make_shared<const ReportSink>(std::move(sink));
    const std::lock_guard lock(sinkMutex());
    currentSink() = std::move(next);
}

void report(Level level, std::string_view category, std::string_view message) {
    std::shared_ptr<const ReportSink> sink;
    {
        const std::lock_guard lock(sinkMutex());
        sink = currentSink();
    }
    // Called outside the lock: the sink may take its own.
    if (sink) {
        (*sink)(level, category, message);
        return;
    }
    // Standard error is the log of a program without a sink (the dashboard): a failure that
    // repeats is written once, then summed up.
    static RepeatDamper damper;
    const auto now = std::chrono::system_clock::now();
    for (const RepeatDamper::Line& line : damper.admit(level, category, message, now))
        std::fputs(formatLine(now, line.level, line.category, line.message).c_str(), stderr);
}

} // namespace tarnwick::log
