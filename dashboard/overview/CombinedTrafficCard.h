#pragma once
// The overview's live traffic card: both speeds in large figures, a short chart of each
// direction and the totals. Shows the texts and histories the page hands it.

#include "dashboard/overview/OverviewStyle.h"
#include "dashboard/traffic/widgets/SingleSeriesChart.h"

#include <QList>

namespace tarnwick::dashboard::overview {

struct CombinedTraffic {
    QString uploadSpeed;
    QString downloadSpeed;
    QString totalUpload;
    QString totalDownload;
    QList<qint64> uploadHistory;
    QList<qint64> downloadHistory;
    bool operator==(const CombinedTraffic&) const = default;
};

class CombinedTrafficCard : public OverviewCard {
public:
    explicit CombinedTrafficCard(QWidget* parent = nullptr);
    void setTraffic(const CombinedTraffic& traffic);

    const CombinedTraffic& traffic() const { return traffic_; }
    QWidget* uploadChart() const { return uploadChart_; }

private:
    CombinedTraffic traffic_;
    ElidedLabel* uploadSpeed_;
    ElidedLabel* downloadSpeed_;
    QLabel* totalUpload_;
    QLabel* totalDownload_;
    traffic::SingleSeriesChart* uploadChart_;
    traffic::SingleSeriesChart* downloadChart_;
};

} // namespace tarnwick::dashboard::overview
