#pragma once
// The cards of the proxies page: a header, a delay preview while collapsed, and the node grid
// when expanded, on one rounded surface. They keep no state: the page hands them their values
// and they hand taps, tests and selections back.

#include "common/async/Clock.h"
#include "common/images/ImageLoader.h"
#include "dashboard/api/ProxyRecords.h"
#include "dashboard/screens/proxies/CardHeader.h"
#include "dashboard/screens/proxies/NodeDelayPreview.h"
#include "dashboard/screens/proxies/NodeGridView.h"
#include "dashboard/screens/proxies/ProxyNodeCard.h"
#include "dashboard/shell/state/ToolbarTypes.h"

#include <QFrame>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace tarnwick::dashboard::proxies {

// What the page hands every card of its grids.
struct CardMetrics {
    QSizeF delayLabelSize{50, 16};
    qreal nodeCardMinWidth = 130;
    qreal maxGridHeight = 400;
};

// Header, preview and grid on the card surface; the concrete cards fill them in.
class ExpandableCard : public QWidget {
    Q_OBJECT
public:
    ExpandableCard(ImageLoader& images, async::Clock& clock, CardMetrics metrics, QWidget* parent = nullptr);

    CardHeader* header() const { return header_; }
    // Present only while shown.
    NodeDelayPreview* preview() const { return preview_; }
    NodeGridView* grid() const { return grid_; }

protected:
    // None hides the preview; the grid is made only while expanded (its nodes asked for then).
    void apply(HeaderContent header, std::optional<QList<std::optional<qint64>>> preview,
               NodePreviewStyle style, bool expanded, const std::function<QList<ProxyNodeCard>()>& nodes);
    void setOnSelect(std::function<void(const QString&)> onSelect);
    void paintEvent(QPaintEvent* event) override;

private:
    CardMetrics metrics_;
    QVBoxLayout* layout_;
    CardHeader* header_;
    QPointer<NodeDelayPreview> preview_;
    QPointer<QFrame> divider_;
    QPointer<NodeGridView> grid_;
    std::function<void(const QString&)> onSelect_;
};

struct ProxyGroupCardValues {
    ProxyGroup group;
    bool isExpanded = false;
    bool isTesting = false;
    std::optional<QString> selectingNode;
    int columnMode = 1;
    bool showFinalNode = false;
    bool showNodePreview = false;
    NodePreviewStyle nodePreviewStyle = NodePreviewStyle::automatic;

    bool operator==(const ProxyGroupCardValues&) const = default;
};

class ProxyGroupCard : public ExpandableCard {
    Q_OBJECT
public:
    ProxyGroupCard(ImageLoader& images, async::Clock& clock, CardMetrics metrics, QWidget* parent = nullptr);

    void setValues(ProxyGroupCardValues values);
    const ProxyGroupCardValues& values() const { return values_; }
    void setOnTap(std::function<void()> onTap);
    void setOnTestDelay(std::function<void()> onTestDelay);
    void setOnSelectNode(std::function<void(const QString&)> onSelectNode);

    // `fixed` when present and not empty, else `now` (even empty), else none.
    static std::optional<QString> currentNode(const ProxyGroup& group);
    static std::optional<qint64> nodeDelay(const ProxyGroup& group, const QString& name);
    static std::optional<qint64> currentDelay(const ProxyGroup& group);
    static HeaderContent headerContent(const ProxyGroupCardValues& values);
    static QList<std::optional<qint64>> previewDelays(const ProxyGroup& group);
    static QList<ProxyNodeCard> nodeCards(const ProxyGroupCardValues& values);

private:
    ProxyGroupCardValues values_;
    bool hasValues_ = false;
};

} // namespace tarnwick::dashboard::proxies
