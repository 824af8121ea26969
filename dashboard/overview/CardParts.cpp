/*
 * Assembles a label line and a value widget into one column, and colours text through a widget's
 * palette.
 */
#include "dashboard/overview/CardParts.h"

namespace tarnwick::dashboard::overview {

QWidget* metricColumn(const QString& symbol, const QColor& color, const QString& labelKey, QWidget* value,
                      int spacing, int width, QWidget* parent, int valueInset) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(labelLine(symbol, color, labelKey, column));
    auto* row = new QHBoxLayout();
    row->setContentsMargins(valueInset, 0, 0, 0);
    // The column takes over the value widget, whatever its parent was, and deletes it with itself.
    value->setParent(column);
    row->addWidget(value, 1);
    layout->addLayout(row);
    // At least `width`, wider for a figure that needs it (an uptime of days, a slow delay).
    if (width > 0) {
        column->setMinimumWidth(width);
        // Fixed holds the column at its size hint, or at the minimum width if that is larger, so
        // spare room in the row goes to others.
        column->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }
    return column;
}

QLabel* plainLabel(const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    // Labels draw with WindowText and some other widgets with Text, so both roles are set.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace tarnwick::dashboard::overview
