#pragma once
// The one-line delay picture under a collapsed card: a dot per node in the nodes' order, or one
// bar of segments sorted fastest first. The picture is kept and drawn again only when the delays,
// the style or the width change.

#include "dashboard/shell/state/ToolbarTypes.h"

#include <QList>
#include <QPixmap>
#include <QWidget>

#include <functional>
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
    // The delays are asked for only when the picture is next drawn (a card out of sight never
    // asks); equal delays keep the picture.
    using DelaySource = std::function<QList<std::optional<qint64>>()>;
    void setSource(DelaySource delays, NodePreviewStyle style);
    const QList<std::optional<qint64>>& delays() const;
    // The picture is drawn at this opacity (the card fades it in and out).
    void setContentOpacity(qreal opacity);
    qreal contentOpacity() const { return opacity_; }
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
    void takePending() const;

    mutable QList<std::optional<qint64>> delays_;
    mutable DelaySource pending_;
    mutable bool stale_ = true;
    qreal opacity_ = 1;
    NodePreviewStyle style_ = NodePreviewStyle::automatic;
    QPixmap picture_;
    int renderCount_ = 0;
};

} // namespace tarnwick::dashboard::proxies
