#pragma once
// The overview's card about the core and the apps: the core's uptime, open connections, the
// core's memory, the connection state and the core's, system's and dashboard's versions. Shows
// what the page hands it; only the uptime advances by itself, every second.

#include "dashboard/overview/AnimatedCounter.h"
#include "dashboard/overview/OverviewStyle.h"

#include <QDateTime>
#include <QTimer>

#include <optional>

namespace tarnwick::dashboard::overview {

struct RunningStatus {
    bool isConnected = false;
    QString kernelVersion;
    qint64 activeConnections = 0;
    QString memoryUsage;
    std::optional<QDateTime> coreStartTime; // none while the core is not running
    QString systemVersion;
    bool operator==(const RunningStatus&) const = default;
};

// "m:ss" below an hour, then "h:mm:ss"; negative spans count as 0.
QString elapsedTimerText(std::chrono::seconds elapsed);

class RunningStatusCard : public OverviewCard {
public:
    RunningStatusCard(async::Clock& clock, AnimationStateManager& animations, QWidget* parent = nullptr);
    void setStatus(const RunningStatus& status);

    // For tests: what the card shows.
    QString uptimeText() const { return uptime_->text(); }
    QString statusText() const { return statusValue_->text(); }
    const QLabel* statusLabel() const { return statusValue_; }
    QColor statusColor() const { return statusValue_->palette().color(QPalette::WindowText); }
    const SymbolView* statusSymbol() const { return statusSymbol_; }
    QString coreText() const { return core_->fullText(); }
    QString systemText() const { return system_->fullText(); }
    QString versionText() const { return version_->fullText(); }
    // The three texts as drawn now (shortened in the middle where they do not fit).
    QStringList shownVersionTexts() const { return {core_->text(), system_->text(), version_->text()}; }
    QString memoryText() const { return memory_->text(); }
    AnimatedCounter* connections() const { return connections_; }

private:
    void updateUptime();

    async::Clock& clock_;
    RunningStatus status_;
    QLabel* uptime_;
    AnimatedCounter* connections_;
    QLabel* memory_;
    SymbolView* statusSymbol_;
    QLabel* statusValue_;
    ElidedLabel* core_;
    ElidedLabel* system_;
    ElidedLabel* version_;
    QTimer ticker_;
};

} // namespace tarnwick::dashboard::overview
