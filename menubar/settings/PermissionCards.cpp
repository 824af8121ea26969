/*
 * Builds the cards that show whether a desktop permission or service is available: a shared frame
 * with icon, title, status and description, filled in by each subclass. The notification and
 * launch-at-login cards look their state up asynchronously, on every show and on the refresh
 * button; the result goes into a member, apply() turns it into text and colours, and
 * statusChecked() follows. The automation and system-proxy cards settle their status once, in the
 * constructor. A card can be destroyed while a lookup is pending, so the coroutines hold a
 * QPointer to it and test that after each wait.
 */
#include "menubar/settings/PermissionCards.h"

#include "common/async/DetachedTask.h"
#include "common/i18n/Localization.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/foundation/LaunchAtLoginManager.h"

#include <QHBoxLayout>
#include <QPointer>

namespace tarnwick::settings {

namespace {

// Wraps by default, which suits the descriptions; the one-line hints in the bottom rows switch it
// off again on the returned label.
QLabel* secondaryText(const QString& text, int pixelSize) {
    QLabel* label = textLabel(text, pixelSize);
    label->setWordWrap(true);
    setTextColor(label, colors::secondary());
    return label;
}

QPushButton* refreshButtonOf(QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("↻"), parent);
    button->setFlat(true);
    button->setObjectName(QStringLiteral("refresh"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(22, 22);
    return button;
}

} // namespace

// The two flags decide which parts exist: refresh_ is created only with refreshable, bottom_ only
// with bottomRow. A subclass that uses refreshButton() or bottom() therefore has to pass true for
// it, as nothing here creates them later.
PermissionCard::PermissionCard(const QString& symbol, const QString& titleKey, const QString& descriptionKey,
                               bool refreshable, bool bottomRow, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    tile_ = new SettingsIconContainer(symbol, colors::gray());
    header->addWidget(tile_);
    header->addWidget(rowTitle(i18n::localized(titleKey)));
    header->addStretch(1);
    // Stays empty until the subclass calls setStatus(), so each constructor ends up there,
    // directly or through apply().
    status_ = textLabel(QString(), 12);
    status_->setObjectName(QStringLiteral("status"));
    header->addWidget(status_);
    if (refreshable) {
        refresh_ = refreshButtonOf(this);
        header->addWidget(refresh_);
    }
    column->addLayout(header);
    column->addWidget(secondaryText(i18n::localized(descriptionKey), 12));
    if (bottomRow) {
        bottom_ = new QHBoxLayout;
        // This stretch is item 0 of the row and pushes whatever a subclass adds to the right edge.
        // SystemProxyPermissionCard removes it by that index, so nothing may be put in front of
        // it.
        bottom_->addStretch(1);
        column->addLayout(bottom_);
    }
}

// Tile and text take separate colours because a state may need a different emphasis on each: a
// disabled login item has a gray tile with secondary text, an available system proxy a blue tile
// with green text.
void PermissionCard::setStatus(const QString& text, const QColor& tileColor, const QColor& textColor) {
    status_->setText(text);
    setTextColor(status_, textColor);
    tile_->setColor(tileColor);
}

NotificationPermissionCard::NotificationPermissionCard(
    std::function<QCoro::Task<bool>()> servicePresent,
    const std::function<void(QObject*, std::function<void()>)>& followPosts, QWidget* parent)
    : PermissionCard("bell.fill", "settings.permissions.notification.title",
                     "settings.permissions.notification.description", true, true, parent)
    , servicePresent_(std::move(servicePresent)) {
    setObjectName(QStringLiteral("notificationCard"));
    request_ = new QPushButton(i18n::localized(QStringLiteral("settings.permissions.notification.request")));
    request_->setObjectName(QStringLiteral("request"));
    request_->setDefault(true);
    bottom()->addWidget(request_);
    // There is no settings pane to open for notifications here: the card says what it checks.
    QLabel* hint =
        secondaryText(i18n::localized(QStringLiteral("settings.permissions.notification.linux_hint")), 11);
    hint->setWordWrap(false);
    bottom()->addWidget(hint);
    connect(request_, &QPushButton::clicked, this, &NotificationPermissionCard::requestPermission);
    connect(refreshButton(), &QPushButton::clicked, this, [this] {
        async::runDetached(checkStatus(), QStringLiteral("Settings"), QStringLiteral("Permission check"),
                           controller::errorTextualForm);
    });
    // A post that fails (or succeeds again) while the page is open changes what the card says.
    if (followPosts) {
        // The callback is handed to code outside the card and may be kept there, so it holds a
        // guarded pointer instead of a bare this. A hidden card skips the check, since showEvent()
        // runs one when it appears again.
        const QPointer<NotificationPermissionCard> self(this);
        followPosts(this, [self] {
            if (self && self->isVisible())
                async::runDetached(self->checkStatus(), QStringLiteral("Settings"),
                                   QStringLiteral("Permission check"), controller::errorTextualForm);
        });
    }
    // Gives the card a status before the first check has finished. It has to come after request_
    // is created, because apply() uses that button.
    apply();
}

void NotificationPermissionCard::showEvent(QShowEvent* event) {
    PermissionCard::showEvent(event);
    async::runDetached(checkStatus(), QStringLiteral("Settings"), QStringLiteral("Permission check"),
                       controller::errorTextualForm);
}

// Without a servicePresent_ function the service counts as absent, giving Status::denied. The
// QPointer lives in the coroutine frame, so it is still valid after the wait even when the card is
// not; no member may be touched before it is tested. When checks overlap, the one that finishes
// last sets the status.
QCoro::Task<void> NotificationPermissionCard::checkStatus() {
    const QPointer<NotificationPermissionCard> self(this);
    bool present = false;
    if (servicePresent_)
        present = co_await servicePresent_();
    if (!self)
        co_return;
    status_ = present ? Status::authorized : Status::denied;
    apply();
    Q_EMIT statusChecked();
}

void NotificationPermissionCard::requestPermission() {
    // Nothing to grant on this desktop: asking means looking again for the service.
    isRequesting_ = true;
    // Disables the button before the check starts, so a second click cannot start another request
    // meanwhile.
    apply();
    const QPointer<NotificationPermissionCard> self(this);
    // The card is passed as a parameter, not captured: parameters are copied into the coroutine
    // frame, whereas the lambda object is gone at the end of this statement, while the coroutine
    // may still be waiting.
    async::runDetached(
        [](QPointer<NotificationPermissionCard> card) -> QCoro::Task<void> {
            if (!card)
                co_return;
            co_await card->checkStatus();
            // checkStatus() also returns normally when the card was destroyed during its wait, so
            // the pointer is tested again. The second apply() is what enables the button, as the
            // one inside checkStatus() still saw isRequesting_ set.
            if (card) {
                card->isRequesting_ = false;
                card->apply();
            }
        }(self),
        QStringLiteral("Settings"), QStringLiteral("Notification permission request"),
        controller::errorTextualForm);
}

// Denied and not yet determined look the same here, orange with the "not authorized" text; they
// differ only in whether the request button shows.
void NotificationPermissionCard::apply() {
    const bool authorized = status_ == Status::authorized;
    const QColor color = authorized ? colors::green() : colors::orange();
    setStatus(i18n::localized(
                  authorized ? QStringLiteral("settings.permissions.notification.status.authorized")
                             : QStringLiteral("settings.permissions.notification.status.not_authorized")),
              color, color);
    // checkStatus() sets only authorized or denied, so the first check to finish hides the button.
    request_->setVisible(status_ == Status::notDetermined);
    request_->setEnabled(!isRequesting_);
}

// The status is a fixed text asking for a manual check. With nothing to look up, the card has no
// refresh button and no checkStatus().
AutomationPermissionCard::AutomationPermissionCard(QWidget* parent)
    : PermissionCard("applescript.fill", "settings.permissions.automation.title",
                     "settings.permissions.automation.description", false, true, parent) {
    setObjectName(QStringLiteral("automationCard"));
    setStatus(i18n::localized(QStringLiteral("settings.permissions.automation.status.manual_check")),
              colors::orange(), colors::secondary());
    // The desktop has no list of apps allowed to control others; nothing to open.
    QLabel* hint =
        secondaryText(i18n::localized(QStringLiteral("settings.permissions.automation.not_applicable")), 11);
    hint->setObjectName(QStringLiteral("notApplicable"));
    hint->setWordWrap(false);
    bottom()->addWidget(hint);
}

LaunchAtLoginPermissionCard::LaunchAtLoginPermissionCard(LaunchAtLoginManager* manager, QWidget* parent)
    : PermissionCard("power", "settings.permissions.launch_at_login.title",
                     "settings.permissions.launch_at_login.description", true, true, parent)
    , manager_(manager) {
    setObjectName(QStringLiteral("launchAtLoginCard"));
    QLabel* hint =
        secondaryText(i18n::localized(QStringLiteral("settings.permissions.launch_at_login.hint")), 11);
    hint->setWordWrap(false);
    QFont font = hint->font();
    font.setItalic(true);
    hint->setFont(font);
    bottom()->addWidget(hint);
    connect(refreshButton(), &QPushButton::clicked, this, [this] {
        async::runDetached(checkStatus(), QStringLiteral("Settings"), QStringLiteral("Permission check"),
                           controller::errorTextualForm);
    });
    apply();
}

// Checking on each show picks up a login item that was changed elsewhere while the card was
// hidden.
void LaunchAtLoginPermissionCard::showEvent(QShowEvent* event) {
    PermissionCard::showEvent(event);
    async::runDetached(checkStatus(), QStringLiteral("Settings"), QStringLiteral("Permission check"),
                       controller::errorTextualForm);
}

// A null manager reads as disabled. The result is kept in a local until the card is known to
// exist, and only then written to enabled_.
QCoro::Task<void> LaunchAtLoginPermissionCard::checkStatus() {
    const QPointer<LaunchAtLoginPermissionCard> self(this);
    bool enabled = false;
    if (manager_)
        enabled = co_await manager_->isEnabled();
    if (!self)
        co_return;
    enabled_ = enabled;
    apply();
    Q_EMIT statusChecked();
}

// Disabled is shown in neutral colours, not the orange of the notification card: leaving launch at
// login off is an ordinary choice.
void LaunchAtLoginPermissionCard::apply() {
    setStatus(i18n::localized(enabled_
                                  ? QStringLiteral("settings.permissions.launch_at_login.status.enabled")
                                  : QStringLiteral("settings.permissions.launch_at_login.status.disabled")),
              enabled_ ? colors::green() : colors::gray(), enabled_ ? colors::green() : colors::secondary());
}

// Whether a reason is present decides everything, not its text: an empty string still means
// unavailable. The same test creates the bottom row, so bottom() may be used only past the early
// return below.
SystemProxyPermissionCard::SystemProxyPermissionCard(std::optional<QString> unavailableReason,
                                                     QWidget* parent)
    : PermissionCard("gear.circle.fill", "settings.permissions.system_proxy.title",
                     "settings.permissions.system_proxy.description", false, unavailableReason.has_value(),
                     parent) {
    setObjectName(QStringLiteral("systemProxyCard"));
    if (!unavailableReason) {
        setStatus(i18n::localized(QStringLiteral("settings.permissions.system_proxy.status.available")),
                  colors::blue(), colors::green());
        return;
    }
    setStatus(i18n::localized(QStringLiteral("settings.permissions.system_proxy.status.unavailable")),
              colors::orange(), colors::orange());
    QLabel* reason = secondaryText(*unavailableReason, 11);
    reason->setObjectName(QStringLiteral("unavailableReason"));
    // The reason takes the whole row, not the half the stretch would leave it.
    delete bottom()->takeAt(0);
    bottom()->addWidget(reason, 1);
}

} // namespace tarnwick::settings

#include "moc_PermissionCards.cpp"
