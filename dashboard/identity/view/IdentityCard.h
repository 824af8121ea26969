#pragma once
// The membership card at the top of the identity sheet: 300 × 420, tinted by the sheet's hue,
// with the dot-matrix picture, the product name, the user's name (masked in privacy mode), the
// identity code, the rank and the first-launch date. A tap picks a new picture, except while a
// vision-test question is open, when the card shows the asked number.

#include "dashboard/identity/DotMatrix.h"
#include "dashboard/identity/RandomSource.h"

#include <QImage>
#include <QWidget>

namespace tarnwick::dashboard {
class PrivacyManager;
}

namespace tarnwick::dashboard::identity {

class IdentityDataService;
class NetworkNodeGraphic;

// The card's gradient with the prismatic layer added on, for a size, hue and pixel ratio.
QImage renderCardBackground(QSize size, double hue, double devicePixelRatio);

// The name line: the raw name, or in privacy mode its first character and "***".
QString visibleName(const QString& rawName, bool privacyOn);

class IdentityCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 420;
    static constexpr int kTapFadeMs = 200;
    static constexpr int kQuestionFadeMs = 300;

    IdentityCard(IdentityDataService& identity, PrivacyManager& privacy, double hue, RandomSource random = {},
                 QWidget* parent = nullptr);

    // The page's test values: a question is open, and the number it asks for.
    void setTestState(bool isTestMode, const QString& testAnswer);
    // The tap action.
    void randomizeMode();

    DotMatrixMode dotMatrixMode() const { return mode_; }
    DotMatrixMode effectiveMode() const;
    QString nameLine() const;
    double hue() const { return hue_; }
    NetworkNodeGraphic* graphic() const { return graphic_; }
    // Times the background was drawn afresh (it is kept per size, hue and pixel ratio).
    int backgroundRenderCount() const { return backgroundRenders_; }

    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh(int fadeMs);
    const QImage& background();

    IdentityDataService& identity_;
    PrivacyManager& privacy_;
    double hue_;
    RandomSource random_;
    bool isTestMode_ = false;
    QString testAnswer_;
    DotMatrixMode mode_ = DotMatrixMode::username;
    NetworkNodeGraphic* graphic_;
    QImage background_;
    int backgroundRenders_ = 0;
    bool pressed_ = false;
};

} // namespace tarnwick::dashboard::identity
