#pragma once
// The one-line delay picture under a collapsed card: a dot per node in the nodes' order, or one
// bar of segments sorted fastest first. The picture is kept and drawn again only when the delays,
// the style or the width change.

#include "dashboard/shell/state/ToolbarTypes.h"

#include <QList>
#include <QPixmap>
#include <QWidget>

#include <optional>

namespace tarnwick::dashboard::proxies {

class NodeDelayPreview : public QWidget {
    Q_OBJECT
public:
    // 12 points of picture and 8 under it.
    static constexpr int kHeight = 20;
    static constexpr int kDotsUpTo = 15;

    explicit NodeDelayPreview(QWidget* parent = nullptr);

    void setValues(QList<std::optional<qint64>> delays, NodePreviewStyle style);
    const QList<std::optional<qint64>>& delays() const { return delays_; }
    NodePreviewStyle style() const { return style_; }

    // Bar for `bar`, dots for `dot`, and for `auto` a bar from 16 entries on.
    static bool drawsBar(NodePreviewStyle style, qsizetype count);
    // The entries in bar order: measured fastest first, then failed tests, then untested.
    static QList<std::optional<qint64>> barOrder(QList<std::optional<qint64>> delays);
    // How often the picture was drawn anew.
    int renderCount() const { return renderCount_; }

    QSize sizeHint() const override { return {100, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render(const QSize& size, qreal ratio);

    QList<std::optional<qint64>> delays_;
    NodePreviewStyle style_ = NodePreviewStyle::automatic;
    QPixmap picture_;
    bool stale_ = true;
    int renderCount_ = 0;
};

} // namespace tarnwick::dashboard::proxies
