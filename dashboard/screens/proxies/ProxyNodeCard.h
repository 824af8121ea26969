#pragma once
// One proxy node in a card's grid: name, type and last delay, the selected and selecting looks,
// and whether a tap asks for its selection. Painted by the grid that holds it; no widget per node.

#include <QPainter>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwick::dashboard::proxies {

struct ProxyNodeCard {
    // A card and the row gap under it: 64 points per row of the grid.
    static constexpr qreal kHeight = 56;
    // The delay slot at the right of the type line.
    static constexpr qreal kDelaySlotWidth = 50;
    static constexpr qreal kDelaySlotHeight = 16;

    QString name;
    std::optional<QString> nodeType;
    std::optional<qint64> delay;
    bool isSelected = false;
    bool isSelectable = false;
    bool isTesting = false;
    bool isSelecting = false;

    // The type line: the node's type, "Proxy" when the owner has none.
    QString typeText() const;
    // A tap selects only a selectable node that is neither under test nor being selected.
    bool acceptsTap() const { return isSelectable && !isTesting && !isSelecting; }
    // What the delay slot shows.
    enum class Slot { spinner, badge, dash };
    Slot slot() const;
    // How wide the type may be on a line of `lineWidth`: all but what the delay slot shows (a
    // short badge leaves the type more than the slot's whole 50 points) and a gap before it.
    qreal typeWidth(qreal lineWidth) const;
    // The name on one line, whole, when a card at `rect` cuts it at the tail (for its tip); empty
    // when the card shows it whole.
    QString cutName(const QRectF& rect) const;
    // The width a card needs to show a long usual type ("Shadowsocks") whole beside a three-digit
    // delay: grids make no column narrower.
    static qreal usualWidth();

    void paint(QPainter& painter, const QRectF& rect, qreal spinnerPhase) const;

    bool operator==(const ProxyNodeCard&) const = default;
};

} // namespace tarnwick::dashboard::proxies
