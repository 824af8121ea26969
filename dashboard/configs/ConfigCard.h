#pragma once
// One configuration of the tray app's list as a card: name, source, a subscription's traffic,
// expiry and remaining quota, the current mark, a click to switch and the action menu. Drawn in
// one paint so a long list stays cheap; the texts are the item's as plain text.

#include "dashboard/shell/state/ToolbarTypes.h"

#include <QDateTime>
#include <QMenu>
#include <QWidget>

#include <functional>
#include <memory>

namespace tarnwick::dashboard::configs {

class ConfigCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardHeight = 100;

    // `now` gives the moment the time texts are measured against (the system's in the program).
    ConfigCard(ConfigItem item, bool isCurrent, std::function<QDateTime()> now, QWidget* parent = nullptr);

    const ConfigItem& item() const { return item_; }
    bool isCurrent() const { return isCurrent_; }
    // Repaints only when something shown changed.
    void setItem(const ConfigItem& item, bool isCurrent);

    // The entries behind the "ellipsis" button and the context menu, parented to `parent`.
    QMenu* makeActionMenu(QWidget* parent);
    // Where the "ellipsis" button is drawn.
    QRect menuButtonRect() const;

    // What the card shows, for tests and the paint.
    QString sourceLabel() const;
    QString relativeUpdateText() const;
    QString expiryLine() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void selectRequested();
    void deleteRequested();
    void openFileRequested();
    void updateSubscriptionRequested();
    void editSubscriptionRequested();
    void editLocalConfigRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void popUpMenu(const QPoint& globalPosition);

    ConfigItem item_;
    bool isCurrent_ = false;
    std::function<QDateTime()> now_;
    bool pressed_ = false;
};

} // namespace tarnwick::dashboard::configs
