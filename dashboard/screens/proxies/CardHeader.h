#pragma once
// The header row the group, local and provider cards share, painted in one widget: the icon,
// title, type and count, a second line (current node, or usage and expiry), and at the right
// either a test button (delay face) or an update control. A click on the enabled button runs the
// action; a click anywhere else in the header is a tap.

#include "common/async/Clock.h"
#include "common/images/ImageLoader.h"
#include "dashboard/screens/proxies/ProxyGroupIconView.h"
#include "dashboard/shell/Palette.h"

#include <QPointer>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <variant>

namespace tarnwick::dashboard::proxies {

struct HeaderIcon {
    enum class Kind { groupImage, builtinBadge, symbol, provider };
    Kind kind = Kind::builtinBadge;
    QString url;                        // groupImage
    QString symbol;                     // symbol, provider
    NamedColor tint = NamedColor::blue; // symbol, provider
    bool operator==(const HeaderIcon&) const = default;
};

struct CurrentNodeLine {
    // None: one blank line keeps the height.
    std::optional<QString> node;
    std::optional<QString> finalNode;
    bool operator==(const CurrentNodeLine&) const = default;
};

struct UsageLine {
    QString expiry;
    QString usage;
    bool operator==(const UsageLine&) const = default;
};

struct TestFace {
    bool isTesting = false;
    // The delay the face shows; none shows the "test" face.
    std::optional<qint64> delay;
    bool operator==(const TestFace&) const = default;
};

struct UpdateControl {
    bool isUpdating = false;
    std::optional<QString> updatedText;
    bool operator==(const UpdateControl&) const = default;
};

struct HeaderContent {
    HeaderIcon icon;
    QString title;
    QString typeText;
    qint64 count = 0;
    std::variant<std::monostate, CurrentNodeLine, UsageLine> secondLine;
    std::variant<TestFace, UpdateControl> trailing;
    bool operator==(const HeaderContent&) const = default;
};

class CardHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kIconSize = 28;

    CardHeader(ImageLoader& images, async::Clock& clock, QSizeF faceSize, QWidget* parent = nullptr);

    void setContent(HeaderContent content);
    const HeaderContent& content() const { return content_; }
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
    void setOnAction(std::function<void()> onAction) { onAction_ = std::move(onAction); }

    // The button's rectangle, and whether it takes a press now.
    QRectF buttonRect() const;
    bool isButtonEnabled() const;
    // The group icon while the header shows one.
    ProxyGroupIconView* groupIcon() const { return groupIcon_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void syncIconWidget();
    void syncSpinnerTimer();
    bool isBusy() const;
    QRectF iconRect() const;

    ImageLoader& images_;
    async::Clock& clock_;
    QSizeF faceSize_;
    HeaderContent content_;
    std::function<void()> onTap_;
    std::function<void()> onAction_;
    QPointer<ProxyGroupIconView> groupIcon_;
    QPointer<QWidget> providerIcon_;
    QTimer spinnerTimer_;
};

} // namespace tarnwick::dashboard::proxies
