#pragma once
// Small views the update and helper windows share: the primary button, the sliding progress bar
// and the app icon.

#include <QPushButton>
#include <QString>
#include <QWidget>

class QColor;
class QFont;
class QLabel;
class QVariantAnimation;

namespace tarnwick::update {

// A centred, wrapping label 240 wide in the given colour. With `maxLines` set, a longer text is
// shortened to that many lines, the last one ending in "…", and shown whole as the tooltip.
QLabel* centredLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                     int maxLines = 0);

// 140 by 36, semibold 14 on the control background, rounded by 8, a grey hairline and a soft shadow.
class PrimaryButton : public QPushButton {
    Q_OBJECT
public:
    explicit PrimaryButton(const QString& title, QWidget* parent = nullptr);
};

// A blue segment, 30 % of the width, sliding from one end of a grey track to the other and back,
// once a second each way.
class IndeterminateProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit IndeterminateProgressBar(QWidget* parent = nullptr);
    double animationOffset() const { return offset_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QVariantAnimation* animation_ = nullptr;
    double offset_ = 0;
};

// The app's icon, 80 by 80, rounded by 16, with a shadow; empty when the app has no icon.
class AppIconView : public QWidget {
    Q_OBJECT
public:
    explicit AppIconView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tarnwick::update
