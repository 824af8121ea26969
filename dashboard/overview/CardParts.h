#pragma once
// Small builders of the cards' columns: a label line over a value, the value inset to line up
// with the label's text.

#include "dashboard/overview/OverviewStyle.h"

#include <QVBoxLayout>

namespace tarnwick::dashboard::overview {

// A column with the label line and `value` under it, inset 18 px; at least `width` wide (0: free).
QWidget* metricColumn(const QString& symbol, const QColor& color, const QString& labelKey, QWidget* value,
                      int spacing, int width, QWidget* parent, int valueInset = 18);
// A plain-text label in `font` and `color`.
QLabel* plainLabel(const QFont& font, const QColor& color, QWidget* parent);
void setTextColor(QWidget* widget, const QColor& color);

} // namespace tarnwick::dashboard::overview
