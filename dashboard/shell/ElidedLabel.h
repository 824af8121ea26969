#pragma once
// A plain-text label of one line (line breaks of outside texts become spaces), shortened by its
// elide mode where it does not fit. It asks for the width of its whole text and takes less; by
// default its size policy ignores that width.

#include <QLabel>

namespace tarnwick::dashboard {

class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(Qt::TextElideMode elide = Qt::ElideRight, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    // A text up to `width` wide is never shortened: the label does not shrink below it.
    void keepWholeUpTo(int width);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refit();
    QString full_;
    Qt::TextElideMode elide_;
    int wholeUpTo_ = 0;
};

} // namespace tarnwick::dashboard
