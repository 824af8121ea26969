#pragma once
// The small widgets the dashboard's pages and cards show while loading, empty or failed.

#include <QTimer>
#include <QWidget>

class QLabel;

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

// A centred, wrapping label that shows its text literally.
QLabel* centredLabel(const QString& text, QWidget* parent);
// Bold, 15 % larger than the label's font.
void makeHeadline(QLabel* label);

} // namespace tarnwick::dashboard
