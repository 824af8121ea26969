/*
 * Shows the most pressing obstacle as a strip with at most one button. bannerContent() chooses the
 * text from the tray flag and the mirror's core report, and refresh() puts that choice on the
 * widgets. Mirror changes, the end of a restart command and setTrayAppRunning() lead to refresh().
 * A click goes to act(), which asks for the start and sets starting_; that flag holds the button
 * disabled until the state changes, the command ends or startWait_ runs out.
 */
#include "dashboard/shell/window/AppStatusBanner.h"

#include "common/bus/DashboardNotifications.h"
#include "common/i18n/Localization.h"
#include "dashboard/shell/Palette.h"
#include "dashboard/shell/StateWidgets.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "dashboard/shell/state/TrayMirror.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tarnwick::dashboard {

namespace {

QString text(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

} // namespace

// The checks run in order of precedence and the first match wins. With trayAppRunning false and a
// status of error, the result is trayAppNotRunning and the core's message is not used.
BannerContent bannerContent(bool trayAppRunning, const std::optional<QString>& coreStatus,
                            const QString& coreMessage, const QString& missingProfile,
                            const QString& missingCorePath) {
    namespace status = bus::dashboard::coreStatus;
    if (!trayAppRunning)
        return {BannerContent::Kind::trayAppNotRunning, text("dashboard.banner.tray_not_running"),
                text("dashboard.banner.start_tray")};
    // An empty optional equals neither constant, so a missing report does not count as a stopped
    // core and falls through to the profile check.
    if (coreStatus == status::disconnected || coreStatus == status::error) {
        // Only the error status quotes the core's message. For disconnected, or an error with an
        // empty message, the plain sentence is used.
        QString reason = coreStatus == status::error && !coreMessage.isEmpty()
                             ? text("dashboard.banner.core_stopped_because").arg(coreMessage)
                             : text("dashboard.banner.core_stopped");
        if (!missingCorePath.isEmpty())
            reason += QLatin1Char('\n') + text("dashboard.banner.core_missing").arg(missingCorePath);
        return {BannerContent::Kind::coreStopped, reason, text("dashboard.banner.start_core")};
    }
    // The empty button text is what makes refresh() hide the button for this state.
    if (!missingProfile.isEmpty())
        return {BannerContent::Kind::profileMissing,
                text("dashboard.banner.profile_missing").arg(missingProfile), QString()};
    return {};
}

AppStatusBanner::AppStatusBanner(TrayMirror& mirror, DashboardBridge& bridge, TrayAppStarter startTrayApp,
                                 QWidget* parent)
    : QWidget(parent)
    , mirror_(mirror)
    , bridge_(bridge)
    , startTrayApp_(std::move(startTrayApp)) {
    setObjectName(QStringLiteral("appStatusBanner"));
    setAttribute(Qt::WA_StyledBackground, true);
    // The warning colours of the pages' error states, as a strip.
    setStyleSheet(QStringLiteral("#appStatusBanner { background: rgba(255, 149, 0, 0.16); "
                                 "border-bottom: 1px solid rgba(255, 149, 0, 0.55); }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(10);
    layout->addWidget(warningSymbol(this, 22), 0, Qt::AlignVCenter);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("appStatusText"));
    text_->setWordWrap(true);
    text_->setTextFormat(Qt::PlainText);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text_, 1);
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("appStatusButton"));
    layout->addWidget(button_, 0, Qt::AlignVCenter);
    connect(button_, &QPushButton::clicked, this, &AppStatusBanner::act);

    // Fallback for a start that brings no news: after kStartWait the button is enabled again with
    // its normal label, so the user can retry.
    startWait_.setSingleShot(true);
    startWait_.setInterval(kStartWait);
    connect(&startWait_, &QTimer::timeout, this, [this] {
        starting_ = false;
        refresh();
    });
    connect(&mirror_, &TrayMirror::trayCoreStatusChanged, this, &AppStatusBanner::refresh);
    // The tray app sends its list before this, so the state the start led to is already here: the
    // button says the start is over whether or not that state differs from the one before.
    connect(&bridge_, &DashboardBridge::commandEnded, this, [this](const CommandEnd& end) {
        // Other commands end here too, and a start of the tray app also sets starting_. Without
        // the check on the kind, a late restart result could end the wait for the tray app.
        if (end.command != QLatin1String("restartKernel") || !starting_ ||
            content_.kind != BannerContent::Kind::coreStopped)
            return;
        starting_ = false;
        startWait_.stop();
        refresh();
    });
    refresh();
}

void AppStatusBanner::setTrayAppRunning(bool running) {
    if (trayAppRunning_ == running)
        return;
    trayAppRunning_ = running;
    refresh();
}

// True means the action was refused and explained. The explanation stays in place of the general
// text until refresh() finds the tray app running.
bool AppStatusBanner::explainNeedsTrayApp(const QString& action) {
    if (trayAppRunning_)
        return false;
    needsTrayFor_ = action;
    refresh();
    return true;
}

void AppStatusBanner::refresh() {
    const std::optional<TrayMirror::TrayCoreStatus>& core = mirror_.trayCoreStatus();
    const BannerContent next =
        bannerContent(trayAppRunning_, core ? std::optional<QString>(core->status) : std::nullopt,
                      core ? core->message : QString(), core ? core->missingProfile : QString(),
                      core ? core->missingCorePath : QString());
    // Compared with the old content_, so this must come before content_ is overwritten below. A
    // new message within the same kind leaves a pending start alone.
    if (next.kind != content_.kind) {
        // Another state: a start asked for in the last one is over, one way or the other.
        starting_ = false;
        startWait_.stop();
    }
    // Dropped once the tray app is back, so that its next absence begins with the general text and
    // not with an old action's name.
    if (next.kind != BannerContent::Kind::trayAppNotRunning)
        needsTrayFor_.clear();
    content_ = next;
    setVisible(content_.kind != BannerContent::Kind::none);
    text_->setText(needsTrayFor_.isEmpty()
                       ? content_.text
                       : i18n::withArguments(text("dashboard.banner.needs_tray"), {needsTrayFor_}));
    button_->setText(starting_ ? text(content_.kind == BannerContent::Kind::trayAppNotRunning
                                          ? "dashboard.banner.starting_tray"
                                          : "dashboard.banner.starting_core")
                               : content_.buttonText);
    button_->setEnabled(!starting_);
    button_->setVisible(!content_.buttonText.isEmpty());
}

// Acts on the kind last shown. The kinds that have no button return before any start is recorded.
void AppStatusBanner::act() {
    switch (content_.kind) {
    case BannerContent::Kind::none:
    case BannerContent::Kind::profileMissing:
        return;
    case BannerContent::Kind::trayAppNotRunning:
        if (startTrayApp_) {
            if (const std::optional<QString> error = startTrayApp_()) {
                // A failed launch returns before starting_ is set, so the button stays enabled.
                // The error is written straight to the label and lasts until the next refresh()
                // replaces it.
                text_->setText(content_.text + QLatin1Char('\n') + *error);
                return;
            }
        }
        break;
    case BannerContent::Kind::coreStopped:
        bridge_.postRestartCore();
        break;
    }
    // Set before refresh(), which reads it to disable the button and choose the starting label.
    starting_ = true;
    startWait_.start();
    refresh();
}

} // namespace tarnwick::dashboard

#include "moc_AppStatusBanner.cpp"
