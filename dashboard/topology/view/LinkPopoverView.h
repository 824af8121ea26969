#pragma once
// The small card over a hovered link: its two ends, its connection count and bytes, and its top
// destination hosts. Every text from the core is shown as plain text. It takes no pointer events,
// so the diagram underneath keeps tracking the pointer.

#include "dashboard/topology/SankeyRecords.h"

#include <QFrame>

class QLabel;
class QVBoxLayout;

namespace tarnwick::dashboard::topology {

class LinkPopoverView final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 100;
    static constexpr int kMaxWidth = 150;

    explicit LinkPopoverView(QWidget* parent = nullptr);

    // Fills the card anew and sizes it to its content.
    void setLink(const LayoutLink& link);
    const LayoutLink& link() const { return link_; }

    // The texts shown, top to bottom.
    QString titleText() const;
    QString countText() const;
    QString bytesText() const;
    QStringList hostTexts() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void clearHosts();

    LayoutLink link_;
    QLabel* title_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* bytes_ = nullptr;
    QLabel* hostsHeading_ = nullptr;
    QVBoxLayout* hosts_ = nullptr;
    QStringList hostTexts_;
};

} // namespace tarnwick::dashboard::topology
