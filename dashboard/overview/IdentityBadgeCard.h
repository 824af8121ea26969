#pragma once
// The small card at the foot of the sidebar: the user's name (masked in privacy mode), identity
// code and rank, with a drawn cat on its top edge that walks in once per run, stops and wiggles
// its head. A click opens the identity page through a hook.

#include "dashboard/overview/IdentityBadgeSource.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace tarnwick::dashboard {
class PrivacyManager;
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

    IdentityBadgeCard(IdentityBadgeSource& source, PrivacyManager& privacy, CatAnimationState& cat,
                      async::Clock& clock, QWidget* parent = nullptr);

    // What a click runs; by default a log line that the identity page is not available.
    void setOpenIdentity(std::function<void()> open) { openIdentity_ = std::move(open); }

    // Each showing: reloads the identity and places or walks in the cat. Public for tests.
    void startEntrance();

    QString shownName() const;
    const IdentityBadge& badge() const { return badge_; }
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

    IdentityBadgeSource& source_;
    PrivacyManager& privacy_;
    CatAnimationState& cat_;
    async::Clock& clock_;
    std::function<void()> openIdentity_;
    IdentityBadge badge_;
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
