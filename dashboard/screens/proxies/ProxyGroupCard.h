#pragma once
// The cards of the proxies page: a header, a delay preview while collapsed, and the node grid
// when expanded, on one rounded surface. They keep no state: the page hands them their values
// and they hand taps, tests and selections back.

#include "common/async/Clock.h"
#include "common/images/ImageLoader.h"
#include "dashboard/api/PageRecords.h"
#include "dashboard/screens/proxies/CardHeader.h"
#include "dashboard/screens/proxies/NodeDelayPreview.h"
#include "dashboard/screens/proxies/NodeGridView.h"
#include "dashboard/screens/proxies/ProxyNodeCard.h"
#include "dashboard/shell/state/ToolbarTypes.h"

#include <QPointer>
#include <QSizeF>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace tarnwick::dashboard::proxies {

// What the page hands every card of its grids.
struct CardMetrics {
    QSizeF delayLabelSize{50, 16};
    qreal nodeCardMinWidth = 130;
    qreal maxGridHeight = 400;
};

// What a card's grid shows: the count, and the values of one node made on demand.
struct NodeGridContent {
    qsizetype count = 0;
    NodeGridView::NodeAt nodeAt;
    bool anyTesting = false;
};

// Header, preview and grid on the card surface; the concrete cards fill them in.
// A change of expansion is shown at once, or, when the page asked for it with
// setExpansionDuration, over that time with ease-in-out: the card's height moves between its
// collapsed and expanded heights while the grid fades in (or out) and the preview fades out
// (or in) under the header.
class ExpandableCard : public QWidget {
    Q_OBJECT
public:
    ExpandableCard(ImageLoader& images, async::Clock& clock, CardMetrics metrics, QWidget* parent = nullptr);

    CardHeader* header() const { return header_; }
    // Present only while shown (also while fading out).
    NodeDelayPreview* preview() const { return preview_; }
    NodeGridView* grid() const { return grid_; }

    // The next change of expansion runs over `ms` (0: at once). A card out of sight changes at
    // once whatever was asked.
    void setExpansionDuration(int ms) { durationMs_ = ms; }
    // 0 collapsed .. 1 expanded, eased; between the two only while the change runs.
    qreal expansionProgress() const { return progress_; }
    bool isAnimating() const;
    // Jumps a running change to its end.
    void finishExpansion();
    QVariantAnimation* expansionAnimation() const { return animation_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // A change of expansion ran to its end (also when jumped to it).
    void expansionFinished();

protected:
    // The preview is shown while collapsed when `preview` is present; its delays are asked for
    // only when drawn. The grid exists while expanded (and while it fades out); its nodes are
    // made only when drawn.
    void apply(HeaderContent header, NodeDelayPreview::DelaySource preview, NodePreviewStyle style,
               bool expanded, const std::function<NodeGridContent()>& grid);
    void setOnSelect(std::function<void(const QString&)> onSelect);
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setProgress(qreal progress);
    void settle();
    void layoutChildren();
    int headerHeight() const;
    int collapsedHeight() const;
    int expandedHeight() const;
    int currentHeight() const;

    CardMetrics metrics_;
    CardHeader* header_;
    QPointer<NodeDelayPreview> preview_;
    QPointer<NodeGridView> grid_;
    QVariantAnimation* animation_;
    std::function<void(const QString&)> onSelect_;
    NodeDelayPreview::DelaySource previewSource_;
    NodePreviewStyle previewStyle_ = NodePreviewStyle::automatic;
    bool expanded_ = false;
    qreal progress_ = 0;
    int durationMs_ = 0;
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
    // The node card of the member at `index` of the group's `all`.
    static ProxyNodeCard nodeCard(const ProxyGroupCardValues& values, qsizetype index);
    static QList<ProxyNodeCard> nodeCards(const ProxyGroupCardValues& values);

private:
    ProxyGroupCardValues values_;
    bool hasValues_ = false;
};

} // namespace tarnwick::dashboard::proxies
