#pragma once
// One direction's figures on the traffic card: speed, a middle dot, total, and the direction's
// arrow in its colour.

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace tarnwick::settings {

class TrafficInfoCompact : public QWidget {
public:
    TrafficInfoCompact(qint64 speed, qint64 total, QColor color, bool isUpload, QWidget* parent = nullptr);

    // "512 KB/s · 1.5 MB".
    static QString text(qint64 speed, qint64 total);
    // The figures' font: the small system font.
    static QFont font();
    // Width of the whole group: text, spacing, arrow.
    static qreal width(qint64 speed, qint64 total);
    // Draws the group right-aligned in `row`, centred vertically.
    static void draw(QPainter& painter, const QRectF& row, qint64 speed, qint64 total, const QColor& color,
                     bool isUpload, const QColor& textColor);
    // A circle with an arrow up or down.
    static void drawArrowCircle(QPainter& painter, const QRectF& box, const QColor& color, bool up);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qint64 speed_;
    qint64 total_;
    QColor color_;
    bool isUpload_;
};

} // namespace tarnwick::settings
