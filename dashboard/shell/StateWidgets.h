#pragma once
// The small widgets the dashboard's pages and cards show while loading, empty or failed.

#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QPixmap;
class QPushButton;

namespace tarnwick::dashboard {

// A turning arc of `diameter` centred in the widget, in the window text's colour at `alpha`;
// its timer runs only while it is shown.
class BusySpinner final : public QWidget {
public:
    BusySpinner(qreal diameter, qreal penWidth, qreal alpha, QWidget* parent);

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    QTimer timer_;
    qreal diameter_;
    qreal penWidth_;
    qreal alpha_;
    int angle_ = 0;
};

// Every page's loading state: a 24-pixel spinner in a 32-pixel square.
BusySpinner* pageSpinner(QWidget* parent);

// Every page's error symbol: the orange warning triangle with its white mark, `size` pixels
// square (the glyph 48/56 of it, centred).
QPixmap warningPixmap(int size = 56);
QLabel* warningSymbol(QWidget* parent, int size = 56);

// Makes `strip` a notice over a page (the window's notices, the map's missing outlines): the
// warning symbol beside a wrapping plain text, on the window's colour inside an orange rounded
// border, opaque so the page beneath does not show through. Its object name must be set; the
// label, named `textName`, is returned.
QLabel* makeNoticeStrip(QWidget* strip, const QString& textName);
inline constexpr int kNoticeSymbolSize = 20;

// A centred, wrapping label that shows its text literally.
QLabel* centredLabel(const QString& text, QWidget* parent);
// Bold, 15 % larger than the label's font.
void makeHeadline(QLabel* label);

// A page's error state: the warning symbol, `title` as a headline, the failure's own text in a
// caption and a Retry button that calls `retry`, centred.
class ErrorStateView final : public QWidget {
public:
    ErrorStateView(const QString& title, std::function<void()> retry, QWidget* parent);

    void setMessage(const QString& text);
    QString message() const;
    QPushButton* retryButton() const { return retryButton_; }

private:
    QLabel* message_;
    QPushButton* retryButton_;
};

} // namespace tarnwick::dashboard
