/*
 * Keeps the full text apart from the shown one and shortens it anew whenever the text or the
 * label's width changes.
 */
#include "dashboard/shell/ElidedLabel.h"

#include <QResizeEvent>

#include <algorithm>

namespace tarnwick::dashboard {

ElidedLabel::ElidedLabel(Qt::TextElideMode elide, QWidget* parent)
    : QLabel(parent)
    , elide_(elide) {
    // Markup in a text from outside is shown as it is written.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    updateGeometry();
    refit();
}

QSize ElidedLabel::sizeHint() const {
    QString line = full_;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QMargins margins = contentsMargins();
    // One pixel more: the advance is rounded, the eliding measures exactly.
    return {fontMetrics().horizontalAdvance(line) + 1 + margins.left() + margins.right() + 2 * margin(),
            QLabel::sizeHint().height()};
}

void ElidedLabel::keepWholeUpTo(int width) {
    wholeUpTo_ = width;
    updateGeometry();
}

// With a limit of 120, a text needing 90 pixels gives a minimum of 90, while one needing 130 gives
// 0 and may be shortened to any width.
QSize ElidedLabel::minimumSizeHint() const {
    const int whole = sizeHint().width();
    return {whole <= wholeUpTo_ ? whole : 0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::refit() {
    // One line: line breaks of outside texts become spaces.
    QString line = full_;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString shown = fontMetrics().elidedText(line, elide_, std::max(width(), 1));
    // setText can set off another layout pass, so an unchanged text is not set again during
    // resizing.
    if (shown != text())
        setText(shown);
    setToolTip(QString());
}

} // namespace tarnwick::dashboard
