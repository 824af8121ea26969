#pragma once
// What the overview's cards share: the card's frame (a header with symbol and title, a divider,
// then the card's rows, on a faint rounded surface), the number font, the label lines and the
// spinning refresh button. Texts from outside are set as plain text.

#include "dashboard/shell/ElidedLabel.h"
#include "dashboard/shell/Palette.h"

#include <QAbstractButton>
#include <QColor>
#include <QCoro/QCoroTask>
#include <QFont>
#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <functional>

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace tarnwick::async {
class Clock;
} // namespace tarnwick::async

namespace tarnwick::dashboard::overview {

// The label colour at 8 %, the cards' surface.
QColor overviewCardBackground();
// The large figures: DejaVu Sans Condensed Bold, 24 logical pixels.
QFont overviewNumberFont();
QColor indigoColor();
QColor cyanColor();
// The label colour at `alpha` (the secondary texts use 0.55).
QColor secondaryColor(qreal alpha = 0.55);

// Text styles by pixel size: body 13, callout 12, caption 11, second caption 10.
enum class TextStyle { body, callout, caption, caption2 };
QFont textFont(TextStyle style, QFont::Weight weight = QFont::Normal);

// A symbol drawn in one colour into a fixed frame.
class SymbolView : public QWidget {
public:
    SymbolView(QString symbol, QColor color, QSize frame, qreal glyph, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol, const QColor& color);
    const QString& symbol() const { return symbol_; }
    const QColor& symbolColor() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QColor color_;
    qreal glyph_;
};

// The 14-wide symbol and the localised label in the caption style, secondary colour.
QWidget* labelLine(const QString& symbol, const QColor& color, const QString& labelKey, QWidget* parent);
// A divider line; `length` 0 stretches.
QWidget* dividerLine(Qt::Orientation orientation, int length, QWidget* parent);

// The arrow that turns a full turn every `period` while spinning and settles back when stopped.
class RefreshButton : public QAbstractButton {
    Q_OBJECT
public:
    RefreshButton(std::chrono::milliseconds period, const QString& toolTipKey, QWidget* parent = nullptr);
    void setSpinning(bool spinning);
    bool isSpinning() const { return spinning_; }
    qreal angle() const { return angle_; }
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::chrono::milliseconds period_;
    QVariantAnimation animation_;
    bool spinning_ = false;
    qreal angle_ = 0;
};

// A refresh from a card's arrow. Nothing while the arrow turns or `isLoading()`; otherwise `load()`
// and a pause of `least` run side by side, so the arrow turns at least that long, and then it rests,
// clickable unless a load still runs. `card` owns the arrow and what the functions read; once it
// has gone nothing more is touched.
void refreshFromArrow(QWidget* card, RefreshButton* arrow, async::Clock& clock,
                      std::chrono::milliseconds least, std::function<QCoro::Task<void>()> load,
                      std::function<bool()> isLoading);

// The shared frame: `header()` holds symbol and title (add a stretch and buttons after them),
// `body()` the rows under the divider.
class OverviewCard : public QWidget {
public:
    OverviewCard(const QString& symbol, const QColor& accent, const QString& titleKey,
                 QWidget* parent = nullptr, int bottomInset = 12);
    QHBoxLayout* header() const { return header_; }
    QVBoxLayout* body() const { return body_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* header_;
    QVBoxLayout* body_;
};

} // namespace tarnwick::dashboard::overview
