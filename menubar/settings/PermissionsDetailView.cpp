/*
 * Builds the permissions page and keeps it in step with the controller. The helper widgets redraw
 * in their apply methods, once at construction and again on helperChanged, and the exceptions
 * editor follows proxyExceptionsChanged in much the same way. Clicks go the other way: a button
 * starts a detached coroutine that runs the helper script and may then refresh the helper's
 * status, before the widget draws itself again. The controller and the widgets are reached through
 * QPointer in that work, since either may be gone when a coroutine resumes.
 */
#include "menubar/settings/PermissionsDetailView.h"
#include "menubar/settings/SettingsOpening.h"

#include "common/async/DetachedTask.h"
#include "common/i18n/Localization.h"
#include "menubar/controller/ErrorText.h"

#include <QHBoxLayout>
#include <QTimer>

namespace tarnwick::settings {

namespace {

// Shown only while the editor is empty, as an example of the format; it is never part of the text
// that gets applied.
const QString kPlaceholder = QStringLiteral("localhost, 127.0.0.1, *.local");

QLabel* progressLabel() {
    // A small busy mark in place of the button while the work runs.
    QLabel* label = textLabel(QStringLiteral("…"), 13, true);
    label->setObjectName(QStringLiteral("progress"));
    setTextColor(label, colors::secondary());
    // Hidden explicitly, so that showing the parent does not show it too; the owner's apply turns
    // it on while work runs.
    label->hide();
    return label;
}

// Without a tint the button keeps its native look, because a default QColor is invalid. A style
// sheet replaces the native drawing, so the tinted form has to set text colour, corners and
// padding as well as the background.
QPushButton* prominentButton(const QString& text, const QColor& tint = QColor()) {
    auto* button = new QPushButton(text);
    button->setDefault(true);
    if (tint.isValid()) {
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; "
                           "padding: 3px 10px; }")
                .arg(tint.name()));
    }
    return button;
}

} // namespace

// Installed is tested first, so running counts only for an installed helper: (false, true) still
// gives red and the not-installed key, (true, false) gives orange and (true, true) green.
HelperStatusLook helperStatusLook(bool installed, bool running) {
    if (!installed)
        return {colors::red(), QStringLiteral("settings.helper.status.not_installed")};
    if (!running)
        return {colors::orange(), QStringLiteral("settings.helper.status.installed")};
    return {colors::green(), QStringLiteral("settings.helper.status.running")};
}

// The build is only an addition to the version: "1.2.7" without a build gives "• v1.2.7", while
// build 14 without a version gives an empty string, which the status row takes as a sign to hide
// the label.
QString helperVersionText(const std::optional<QString>& version, const std::optional<int>& build) {
    if (!version)
        return {};
    QString text = QStringLiteral("• v") + *version;
    if (build)
        text += QStringLiteral(" (") + QString::number(*build) + QStringLiteral(")");
    return text;
}

// The two versions are not compared here: "1.2.7" and "1.2.7" would give "v1.2.7 → v1.2.7".
// Whether an update is due is decided by needsUpdate alone.
QString helperUpdateText(const std::optional<QString>& installed, const std::optional<QString>& bundled,
                         const std::optional<int>& build) {
    if (!installed || !bundled)
        return {};
    QString text = QStringLiteral("v") + *installed + QStringLiteral(" → v") + *bundled;
    if (build)
        text += QStringLiteral(" (") + QString::number(*build) + QStringLiteral(")");
    return text;
}

// --- status row ---

PermHelperStatusRow::PermHelperStatusRow(SettingsControllerFacade* controller, QWidget* parent)
    : QWidget(parent)
    , controller_(controller) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The red is only a starting value; apply at the end of the constructor sets the colour that
    // fits the figures.
    tile_ = new SettingsIconContainer("puzzlepiece.extension.fill", colors::red());
    layout->addWidget(tile_);
    layout->addWidget(rowTitle(i18n::localized(QStringLiteral("settings.helper.title"))));
    layout->addStretch(1);
    // Status and version sit in a layout of their own, so they stay 4 pixels apart while the rest
    // of the row keeps its spacing of 12.
    auto* group = new QHBoxLayout;
    group->setSpacing(4);
    status_ = textLabel(QString(), 12);
    status_->setObjectName(QStringLiteral("helperStatus"));
    version_ = textLabel(QString(), 12);
    version_->setObjectName(QStringLiteral("helperVersion"));
    setTextColor(version_, colors::secondary());
    group->addWidget(status_);
    group->addWidget(version_);
    layout->addLayout(group);
    refresh_ = new QPushButton(QStringLiteral("↻"));
    refresh_->setFlat(true);
    refresh_->setFixedSize(22, 22);
    refresh_->setObjectName(QStringLiteral("refreshHelper"));
    layout->addWidget(refresh_);
    // The controller is tested at the click, not when connecting, because it can be destroyed
    // while the row lives on. The click changes nothing in the row itself; new figures reach it
    // through helperChanged.
    connect(refresh_, &QPushButton::clicked, this, [this] {
        if (controller_)
            async::runDetached(controller_->refreshHelperStatus(), QStringLiteral("Settings"),
                               QStringLiteral("Helper status refresh"), controller::errorTextualForm);
    });
    if (controller_)
        connect(controller_, &SettingsControllerFacade::helperChanged, this, &PermHelperStatusRow::apply);
    // The signal reports changes only, so the first state has to be drawn by hand. This must come
    // after the labels and the tile exist, as apply writes to them.
    apply();
}

QString PermHelperStatusRow::statusText() const {
    return status_->text();
}

QColor PermHelperStatusRow::statusColor() const {
    return tile_->color();
}

// Asks isHidden rather than isVisible: apply hides the label explicitly when there is no version,
// whereas isVisible would also be false while the window is not on screen.
QString PermHelperStatusRow::versionText() const {
    return version_->isHidden() ? QString() : version_->text();
}

// Redraws the whole row from the current figures, so it can be called at any time and any number
// of times. Without a controller the default figures apply, which read as not installed: red tile,
// no version.
void PermHelperStatusRow::apply() {
    const HelperFigures helper = controller_ ? controller_->helper() : HelperFigures();
    const HelperStatusLook look = helperStatusLook(helper.installed, helper.running);
    tile_->setColor(look.color);
    status_->setText(i18n::localized(look.key));
    setTextColor(status_, look.color);
    const QString version = controller_ ? helperVersionText(helper.version, helper.bundledBuild) : QString();
    version_->setText(version);
    version_->setVisible(!version.isEmpty());
}

// --- install and uninstall ---

PermHelperActionButtons::PermHelperActionButtons(SettingsControllerFacade* controller,
                                                 std::function<QCoro::Task<void>(QString)> runHelperScript,
                                                 QWidget* parent)
    : QWidget(parent)
    , controller_(controller)
    , runHelperScript_(std::move(runHelperScript)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    message_ = textLabel(QString(), 11);
    message_->setObjectName(QStringLiteral("helperMessage"));
    // The message takes the row's width (a wrapped sentence in a narrow column runs long); with
    // no message the stretch keeps the buttons at the right.
    layout->addWidget(message_, 1);
    layout->addStretch(0);
    progress_ = progressLabel();
    layout->addWidget(progress_);
    uninstall_ = prominentButton(i18n::localized(QStringLiteral("settings.helper.uninstall")), colors::red());
    uninstall_->setObjectName(QStringLiteral("uninstallHelper"));
    install_ = prominentButton(i18n::localized(QStringLiteral("settings.helper.install")));
    install_->setObjectName(QStringLiteral("installHelper"));
    layout->addWidget(uninstall_);
    layout->addWidget(install_);
    connect(install_, &QPushButton::clicked, this,
            [this] { performHelperAction(QStringLiteral("install")); });
    connect(uninstall_, &QPushButton::clicked, this,
            [this] { performHelperAction(QStringLiteral("uninstall")); });
    if (controller_)
        connect(controller_, &SettingsControllerFacade::helperChanged, this, &PermHelperActionButtons::apply);
    apply();
}

// Starts one action and ignores further calls until it ends. The old message and error flag are
// cleared first and apply hides both buttons, so a second click cannot start the script again. The
// action is handed to the runner as it is; for the messages, whatever is not "install" counts as
// an uninstall.
void PermHelperActionButtons::performHelperAction(const QString& action) {
    if (isProcessing_)
        return;
    isProcessing_ = true;
    statusMessage_.clear();
    isError_ = false;
    apply();
    async::runDetached(run(QPointer<PermHelperActionButtons>(this), action), QStringLiteral("Settings"),
                       QStringLiteral("Helper action"), controller::errorTextualForm);
}

// Static, with its arguments taken by value: the coroutine frame then owns the guarded pointer and
// the action text, and nothing relies on an implicit this that could dangle after a suspension.
QCoro::Task<void> PermHelperActionButtons::run(QPointer<PermHelperActionButtons> self, QString action) {
    const bool install = action == QLatin1String("install");
    bool failed = false;
    try {
        // A missing runner is thrown into the same catch as a script that fails, so the user sees
        // the failure message instead of a button that does nothing.
        if (!self->runHelperScript_)
            throw std::runtime_error("no helper script runner");
        auto script = self->runHelperScript_(action);
        co_await std::move(script);
    } catch (const std::exception&) {
        // The page shows that it failed; the runner has logged why.
        failed = true;
    }
    // The widget may have been destroyed while the script ran, for instance with the settings
    // window. This test has to come before the failed branch, since both outcomes write to
    // members.
    if (!self)
        co_return;
    // A failure skips the status refresh and starts no timer for its message. The flag is needed
    // because C++ does not allow co_await inside a catch handler, so the handler only records the
    // outcome and the work goes on out here.
    if (failed) {
        self->statusMessage_ = i18n::localized(install ? QStringLiteral("settings.helper.install_failed")
                                                       : QStringLiteral("settings.helper.uninstall_failed"));
        self->isError_ = true;
        self->isProcessing_ = false;
        self->apply();
        Q_EMIT self->actionFinished();
        co_return;
    }
    // The refresh comes before isProcessing_ is dropped, so the buttons stay hidden until the
    // figures are up to date. After an install, apply can then offer uninstall straight away
    // instead of briefly showing install again.
    if (self->controller_)
        co_await self->controller_->refreshHelperStatus();
    // The refresh is another suspension, so the earlier test no longer holds and the widget has to
    // be checked again.
    if (!self)
        co_return;
    self->statusMessage_ = i18n::localized(install ? QStringLiteral("settings.helper.install_success")
                                                   : QStringLiteral("settings.helper.uninstall_success"));
    self->isProcessing_ = false;
    self->apply();
    // The widget is the timer's context object, so Qt drops the call if the widget is destroyed
    // within the three seconds. Clearing the text lets apply hide the label, or show the blocker
    // if there is one.
    QTimer::singleShot(kMessageDuration, self.data(), [self] {
        if (!self)
            return;
        self->statusMessage_.clear();
        self->apply();
    });
    Q_EMIT self->actionFinished();
}

// Derives everything visible from the helper figures and the three state members. While
// processing, only the busy mark shows; otherwise an installed helper gets uninstall, a missing
// one gets install, and a missing one with a blocker gets neither button. Without a controller the
// helper counts as not installed and no blocker is known, so install is offered.
void PermHelperActionButtons::apply() {
    const bool installed = controller_ && controller_->helper().installed;
    // Where the install cannot work, the page says what installs the helper instead of offering it.
    const std::optional<QString> blocker =
        !installed && controller_ ? controller_->helperInstallBlocker() : std::nullopt;
    // The outcome of an action wins over the blocker, which fills the label only while there is no
    // such message.
    const QString message = statusMessage_.isEmpty() && blocker ? *blocker : statusMessage_;
    message_->setText(message);
    message_->setVisible(!message.isEmpty());
    message_->setWordWrap(true);
    // The order of the tests matters: an error is red, then an empty statusMessage_ means the
    // label can only hold the blocker, in the secondary colour, and what remains is a success in
    // green.
    setTextColor(message_, isError_                   ? colors::red()
                           : statusMessage_.isEmpty() ? colors::secondary()
                                                      : colors::green());
    progress_->setVisible(isProcessing_);
    uninstall_->setVisible(!isProcessing_ && installed);
    install_->setVisible(!isProcessing_ && !installed && !blocker);
}

// --- update notice ---

PermHelperUpdateNotice::PermHelperUpdateNotice(SettingsControllerFacade* controller,
                                               std::function<QCoro::Task<void>(QString)> runHelperScript,
                                               QWidget* parent)
    : QWidget(parent)
    , controller_(controller)
    , runHelperScript_(std::move(runHelperScript)) {
    setObjectName(QStringLiteral("helperUpdateNotice"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(divider());
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    QLabel* symbol = textLabel(QStringLiteral("⟳"), 16, true);
    setTextColor(symbol, colors::orange());
    row->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(rowTitle(i18n::localized(QStringLiteral("settings.helper.update_notice"))));
    detail_ = textLabel(QString(), 11);
    detail_->setObjectName(QStringLiteral("updateDetail"));
    setTextColor(detail_, colors::secondary());
    texts->addWidget(detail_);
    row->addLayout(texts);
    row->addStretch(1);
    progress_ = progressLabel();
    row->addWidget(progress_);
    update_ = prominentButton(i18n::localized(QStringLiteral("settings.helper.update_button")));
    update_->setObjectName(QStringLiteral("updateHelper"));
    row->addWidget(update_);
    column->addLayout(row);
    connect(update_, &QPushButton::clicked, this, &PermHelperUpdateNotice::updateHelper);
    if (controller_)
        connect(controller_, &SettingsControllerFacade::helperChanged, this, &PermHelperUpdateNotice::apply);
    apply();
}

// Follows the explicit hiding done in apply, so the answer does not depend on whether the page is
// on screen.
QString PermHelperUpdateNotice::detailText() const {
    return detail_->isHidden() ? QString() : detail_->text();
}

// An update is the install action run over the existing helper. The flag is set and drawn before
// the coroutine starts, so the button is already gone while the script runs.
void PermHelperUpdateNotice::updateHelper() {
    if (isProcessing_)
        return;
    isProcessing_ = true;
    apply();
    async::runDetached(run(QPointer<PermHelperUpdateNotice>(this)), QStringLiteral("Settings"),
                       QStringLiteral("Helper update"), controller::errorTextualForm);
}

QCoro::Task<void> PermHelperUpdateNotice::run(QPointer<PermHelperUpdateNotice> self) {
    // Every failure is quiet here: the status refreshed afterwards shows the outcome.
    try {
        // Without a runner the script step is skipped, and the status is still refreshed below.
        if (self->runHelperScript_) {
            auto script = self->runHelperScript_(QStringLiteral("install"));
            co_await std::move(script);
        }
    } catch (const std::exception&) {
    }
    // Both awaits can outlive the notice, so the pointer is tested after each of them before a
    // member is touched.
    if (!self)
        co_return;
    if (self->controller_)
        co_await self->controller_->refreshHelperStatus();
    if (!self)
        co_return;
    self->isProcessing_ = false;
    self->apply();
    Q_EMIT self->updateFinished();
}

// The notice hides itself as a whole when no update is needed, so a successful update makes it
// vanish once the refreshed figures arrive. After a failure needsUpdate stays as the controller
// reports it, and the button comes back for another try.
void PermHelperUpdateNotice::apply() {
    const HelperFigures helper = controller_ ? controller_->helper() : HelperFigures();
    setVisible(helper.needsUpdate);
    const QString detail = controller_
                               ? helperUpdateText(helper.version, helper.bundledVersion, helper.bundledBuild)
                               : QString();
    detail_->setText(detail);
    detail_->setVisible(!detail.isEmpty());
    progress_->setVisible(isProcessing_);
    update_->setVisible(!isProcessing_);
}

// --- the page ---

PermissionsDetailView::PermissionsDetailView(SettingsServices services, QWidget* parent)
    : SettingsPage(i18n::localized(QStringLiteral("settings.category.permissions")), parent)
    , services_(std::move(services))
    , controller_(services_.controller) {
    setObjectName(QStringLiteral("permissionsPage"));
    notificationCard_ = new NotificationPermissionCard(services_.notificationServicePresent,
                                                       services_.followNotificationPosts);
    addSection(i18n::localized(QStringLiteral("settings.permissions.notification.title")))
        ->addRow(notificationCard_);
    addSection(i18n::localized(QStringLiteral("settings.permissions.automation.title")))
        ->addRow(new AutomationPermissionCard);
    launchAtLoginCard_ = new LaunchAtLoginPermissionCard(services_.launchAtLogin);
    addSection(i18n::localized(QStringLiteral("settings.permissions.launch_at_login.title")))
        ->addRow(launchAtLoginCard_);

    // The system proxy: its card, then the exceptions editor.
    SettingsSection* proxy = addSection(i18n::localized(QStringLiteral("System Proxy")));
    auto* proxyColumn = new QWidget;
    auto* proxyLayout = new QVBoxLayout(proxyColumn);
    proxyLayout->setContentsMargins(0, 0, 0, 0);
    proxyLayout->setSpacing(12);
    // The reason is read once, while the page is built; the card does not follow later changes of
    // it.
    proxyLayout->addWidget(new SystemProxyPermissionCard(
        services_.controller ? services_.controller->systemProxyUnavailableReason() : std::nullopt));
    proxyLayout->addWidget(divider());
    proxyLayout->addWidget(settingsRow(
        new SettingsIconContainer("list.bullet.rectangle", colors::purple()),
        [] {
            QLabel* title = textLabel(i18n::localized(QStringLiteral("settings.proxy_exceptions.title")), 13);
            // font() gives a const reference, so the weight is changed on a copy that then has to
            // be set back on the label.
            QFont font = title->font();
            font.setWeight(QFont::DemiBold);
            title->setFont(font);
            return title;
        }(),
        nullptr));
    QLabel* hint = textLabel(i18n::localized(QStringLiteral("settings.proxy_exceptions.hint")), 12);
    hint->setWordWrap(true);
    setTextColor(hint, colors::secondary());
    proxyLayout->addWidget(hint);
    editor_ = new QPlainTextEdit;
    editor_->setObjectName(QStringLiteral("proxyExceptions"));
    QFont mono(QStringLiteral("monospace"));
    // The hint lets Qt pick another fixed-width font where no family of that name exists.
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    editor_->setFont(mono);
    editor_->setFixedHeight(80);
    editor_->setPlaceholderText(kPlaceholder);
    proxyLayout->addWidget(editor_);
    auto* applyRow = new QHBoxLayout;
    exceptionsStatus_ = textLabel(QString(), 11);
    exceptionsStatus_->setObjectName(QStringLiteral("exceptionsStatus"));
    applyRow->addWidget(exceptionsStatus_);
    applyRow->addStretch(1);
    apply_ = prominentButton(i18n::localized(QStringLiteral("settings.proxy_exceptions.apply")));
    apply_->setObjectName(QStringLiteral("applyExceptions"));
    applyRow->addWidget(apply_);
    proxyLayout->addLayout(applyRow);
    proxy->addRow(proxyColumn);

    // The helper.
    SettingsSection* helper = addSection(i18n::localized(QStringLiteral("settings.helper.title")));
    auto* helperColumn = new QWidget;
    auto* helperLayout = new QVBoxLayout(helperColumn);
    helperLayout->setContentsMargins(0, 0, 0, 0);
    helperLayout->setSpacing(12);
    statusRow_ = new PermHelperStatusRow(controller_);
    helperLayout->addWidget(statusRow_);
    QLabel* description = textLabel(i18n::localized(QStringLiteral("settings.helper.description")), 12);
    description->setWordWrap(true);
    setTextColor(description, colors::secondary());
    helperLayout->addWidget(description);
    auto* actionsRow = new QHBoxLayout;
    actionsRow->setSpacing(8);
    // The runner is copied into this widget and again into the update notice below, so each can
    // start a script without going through the page.
    actions_ = new PermHelperActionButtons(controller_, services_.runHelperScript);
    actionsRow->addWidget(actions_, 1);
    auto* viewLogs = new QPushButton(i18n::localized(QStringLiteral("settings.helper.view_logs")));
    viewLogs->setObjectName(QStringLiteral("viewHelperLogs"));
    actionsRow->addWidget(viewLogs);
    helperLayout->addLayout(actionsRow);
    notice_ = new PermHelperUpdateNotice(controller_, services_.runHelperScript);
    helperLayout->addWidget(notice_);
    helper->addRow(helperColumn);
    finish();

    connect(viewLogs, &QPushButton::clicked, this, &PermissionsDetailView::openHelperLog);
    connect(apply_, &QPushButton::clicked, this, &PermissionsDetailView::applyProxyExceptions);
    if (controller_) {
        // Editor and remembered text start out equal, before the signal is connected, so the first
        // signal with an unchanged text does not touch the editor.
        shownSavedExceptions_ = controller_->proxyExceptions().text;
        editor_->setPlainText(shownSavedExceptions_);
        // What is typed stays in the editor until the apply button stores it: a refused text
        // stays there with its reason, and a status alone leaves it alone.
        connect(controller_, &SettingsControllerFacade::proxyExceptionsChanged, this, [this] {
            if (!controller_)
                return;
            // Compares with the last saved text, not with the editor. With "a" saved and "a, b"
            // typed, a signal that only changes the status still carries "a" and leaves the typing
            // alone.
            if (const QString text = controller_->proxyExceptions().text; text != shownSavedExceptions_) {
                shownSavedExceptions_ = text;
                // After a successful apply the editor usually holds the new text already. Setting
                // it again would reset the cursor and the undo history, so it is skipped.
                if (editor_->toPlainText() != text)
                    editor_->setPlainText(text);
            }
            applyExceptionsState();
        });
    }
    applyExceptionsState();
}

// Making a file URL of the path lets a failed opening be reported as a file or folder, not as a
// web page.
void PermissionsDetailView::openHelperLog() {
    settingsOpener(services_)(QUrl::fromLocalFile(services_.helperLogPath));
}

// Passes the text on unchanged, without trimming or checking it. Nothing is returned: progress and
// outcome come back through proxyExceptionsChanged and are drawn by applyExceptionsState.
void PermissionsDetailView::applyProxyExceptions() {
    if (controller_)
        controller_->applyProxyExceptions(editor_->toPlainText());
}

// Draws the status and the busy state but never writes the editor's text. Without a controller the
// default figures leave the status hidden and the editor enabled.
void PermissionsDetailView::applyExceptionsState() {
    const ProxyExceptionsFigures exceptions =
        controller_ ? controller_->proxyExceptions() : ProxyExceptionsFigures();
    const QString& status = exceptions.status;
    const bool updating = exceptions.updating;
    exceptionsStatus_->setText(status);
    exceptionsStatus_->setVisible(!status.isEmpty());
    // The figures carry no separate success flag, so the check mark in the text decides: with it
    // the status is green, without it orange. A reworded success status has to keep the mark.
    setTextColor(exceptionsStatus_,
                 status.contains(QStringLiteral("✓")) ? colors::green() : colors::orange());
    // Editor and button are locked together while an update runs, so the text cannot drift from
    // the one being applied and a second apply cannot be clicked.
    editor_->setEnabled(!updating);
    apply_->setEnabled(!updating);
    apply_->setText(updating ? QStringLiteral("…")
                             : i18n::localized(QStringLiteral("settings.proxy_exceptions.apply")));
}

} // namespace tarnwick::settings

#include "moc_PermissionsDetailView.cpp"
