#pragma once
// The small card at the foot of the sidebar: the user's name (masked in privacy mode), identity
// code and rank, with a drawn cat on its top edge that walks in once per run, stops and wiggles
// its head. Shows what the identity service publishes, the same service the identity sheet
// refreshes, and refreshes it (awarding badges) each time it is shown. A click opens the identity
// sheet through a hook.

#include "common/async/Clock.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace tarnwick::dashboard {
class PrivacyManager;
}
namespace tarnwick::dashboard::identity {
class IdentityDataService;
}

namespace tarnwick::dashboard::overview {

// Where the cat comes from and rests, once per run of the dashboard.
class CatAnimationState {
public:
    // A uniform random integer in [0, bound); the system's generator unless a test gives one.
    using RandomBelow = std::function<int(int bound)>;
    explicit CatAnimationState(RandomBelow random = {});
    static CatAnimationState& shared();

    bool hasPlayedEntrance = false;
    double currentOffset = 0;
    double initialOffset() const { return initialOffset_; }
    double targetOffset() const { return targetOffset_; }
    // Always the middle or past it, never the half the cat came in from.
    double walkTarget();

private:
    RandomBelow random_;
    double initialOffset_ = 40;
    double targetOffset_ = 0;
};

struct CatPose {
    double offsetX = 0;
    double rotation = 0;
    double pawOffsetY = 0;
    bool isWalking = false;
};

class IdentityBadgeCard : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kWalkDelay{5000};
    static constexpr std::chrono::milliseconds kWalkDuration{5000};

    IdentityBadgeCard(identity::IdentityDataService& identity, PrivacyManager& privacy,
                      CatAnimationState& cat, async::Clock& clock, QWidget* parent = nullptr);

    // What a click runs.
    void setOpenIdentity(std::function<void()> open) { openIdentity_ = std::move(open); }

    // Each showing: refreshes the identity and places or walks in the cat. Public for tests.
    void startEntrance();

    // The name, masked in privacy mode; the code and the rank title as the service has them.
    QString shownName() const;
    QString identityCode() const;
    QString rankTitle() const;
    const CatPose& pose() const { return pose_; }
    bool isHovered() const { return hovered_; }
    // The card's rounded surface, below the cat's body.
    QRectF cardRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {120, sizeHint().height()}; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void animateOffset(double to, std::chrono::milliseconds duration);
    void setPawsBobbing(bool bobbing);
    static QCoro::Task<void> entrance(QPointer<IdentityBadgeCard> self, CatAnimationState* cat,
                                      async::Clock* clock);
    static QCoro::Task<void> wiggle(QPointer<IdentityBadgeCard> self, async::Clock* clock);
    void paintGlow(QPainter& painter, const QRectF& card) const;

    identity::IdentityDataService& identity_;
    PrivacyManager& privacy_;
    CatAnimationState& cat_;
    async::Clock& clock_;
    std::function<void()> openIdentity_;
    CatPose pose_;
    double shownOffset_ = 0;
    bool hovered_ = false;
    bool pressed_ = false;
    QVariantAnimation slide_;
    QVariantAnimation paws_;
    // 0 at rest, 1 under the pointer: the surface's fill eases between the two.
    QVariantAnimation hover_;
    double hoverAmount_ = 0;
};

} // namespace tarnwick::dashboard::overview
