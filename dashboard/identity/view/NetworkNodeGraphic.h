#pragma once
// The dot-matrix display: every dot keeps its identity, so a change of picture fades each dot
// from its old to its new opacity.

#include "dashboard/identity/DotMatrix.h"

#include <QVariantAnimation>
#include <QVector>
#include <QWidget>

namespace tarnwick::dashboard::identity {

// Draws the dots with the given opacities into `rect`.
void paintDotMatrix(QPainter& painter, const QRectF& rect, int rows, int cols,
                    const QVector<double>& opacities);

class NetworkNodeGraphic : public QWidget {
    Q_OBJECT
public:
    explicit NetworkNodeGraphic(QWidget* parent = nullptr);

    void setSeed(double seed);
    void setUsername(const QString& username);
    void setGrid(int rows, int cols);
    // `fadeMs` 0 shows the new picture at once; otherwise every dot fades ease-in-out.
    void setMode(DotMatrixMode mode, int fadeMs = 0);

    DotMatrixMode mode() const { return mode_; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // The opacity the dot has now (mid-fade it lies between the old and the new one).
    double dotOpacity(int index) const;
    // The opacities of the picture itself.
    QVector<double> targetOpacities() const;
    bool isFading() const { return fade_.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void retarget(int fadeMs);
    QVector<double> currentOpacities() const;

    double seed_ = 0;
    QString username_;
    int rows_ = 9;
    int cols_ = 12;
    DotMatrixMode mode_ = DotMatrixMode::username;
    QVector<double> from_;
    QVector<double> to_;
    double progress_ = 1.0;
    QVariantAnimation fade_;
};

} // namespace tarnwick::dashboard::identity
