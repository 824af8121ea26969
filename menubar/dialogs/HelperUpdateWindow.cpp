/*
 * Shows a small window that offers a helper update, runs it and reports the outcome. One state
 * value drives everything: each change goes through setState(), which discards the content widget
 * and builds a new one with the texts and buttons of that state. The update button moves the
 * window to installing and starts a detached coroutine, which awaits the caller's update function
 * and then sets success or error. Success leads to a restart, where a waiter process is started
 * before the app quits; error leads only to closing.
 */
#include "menubar/dialogs/HelperUpdateWindow.h"

#include "common/async/DetachedTask.h"
#include "common/error/Error.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/dialogs/DialogHost.h"
#include "menubar/dialogs/update/UpdateStyle.h"
#include "menubar/dialogs/update/UpdateWidgets.h"
#include "menubar/foundation/Logger.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace tarnwick::dialogs {

namespace {

using Kind = HelperUpdateState::Kind;
using update::systemFont;

} // namespace

// The versions are kept twice: in the first state and, for the new one, in members of its own,
// because the later states are set without versions.
HelperUpdateWindow::HelperUpdateWindow(const QString& currentVersion, const QString& newVersion,
                                       std::optional<int> newBuild, Options options, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint)
    , options_(std::move(options))
    , newVersion_(newVersion)
    , newBuild_(newBuild) {
    state_ = {Kind::available, currentVersion, newVersion, newBuild, {}};
    setWindowTitle(QString());
    setFixedSize(300, 380);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    // Only a light palette gets its own background. This comes before rebuild(), which picks its
    // text colours from the window's palette.
    if (update::colorSchemeOf(palette) == update::ColorScheme::light) {
        palette.setColor(QPalette::Window, QColor::fromRgbF(0.98f, 0.98f, 0.98f));
        setPalette(palette);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without a primary screen the window stays where the system places it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    rebuild();
}

// While the update is on offer both versions are shown, as in v1.2 → v1.3 (45); afterwards only
// the new one, as in v1.3 (45). The build in brackets is left out when there is none.
QString HelperUpdateWindow::versionText() const {
    if (state_.kind == Kind::available) {
        QString text =
            QStringLiteral("v") + state_.currentVersion + QStringLiteral(" → v") + state_.newVersion;
        if (state_.newBuild)
            text += QStringLiteral(" (") + QString::number(*state_.newBuild) + ')';
        return text;
    }
    // Taken from the members, as state_ has empty versions once the update has started.
    QString text = QStringLiteral("v") + newVersion_;
    if (newBuild_)
        text += QStringLiteral(" (") + QString::number(*newBuild_) + ')';
    return text;
}

void HelperUpdateWindow::setState(const HelperUpdateState& state) {
    state_ = state;
    rebuild();
}

// Replaces the whole content for the current state. No pointer to a control inside it may be kept
// across a call, since the old widgets are on their way to deletion.
void HelperUpdateWindow::rebuild() {
    if (content_) {
        // Later: the pressed button may still be running its click.
        content_->hide();
        content_->deleteLater();
    }
    const update::ColorScheme scheme = update::colorSchemeOf(palette());
    const QColor secondary = update::secondaryTextColor(scheme);
    const QColor primary = update::primaryTextColor(scheme);
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(30, 20, 30, 20);
    column->setSpacing(16);
    // This stretch and the one after the status share the spare height, which centres the icon and
    // texts above the buttons.
    column->addStretch(1);
    column->addWidget(new update::AppIconView(content_), 0, Qt::AlignHCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    names->addWidget(update::centredLabel(localizedText("helper.update.title"), systemFont(20, QFont::Bold),
                                          primary, content_));
    names->addWidget(update::centredLabel(versionText(), systemFont(13), secondary, content_));
    column->addLayout(names);

    auto* status = new QVBoxLayout;
    status->setAlignment(Qt::AlignHCenter);
    // A second switch below picks the buttons for the same state, so a new kind needs a case in
    // both.
    switch (state_.kind) {
    case Kind::available:
        status->addWidget(update::centredLabel(localizedText("helper.update.description"), systemFont(14),
                                               secondary, content_));
        break;
    case Kind::installing: {
        status->setSpacing(12);
        status->addWidget(update::centredLabel(localizedText("helper.update.installing"), systemFont(15),
                                               secondary, content_));
        // The update function reports only a final result, so the bar shows activity and no
        // percentage.
        auto* bar = new update::IndeterminateProgressBar(content_);
        bar->setFixedSize(200, 4);
        status->addWidget(bar, 0, Qt::AlignHCenter);
        break;
    }
    case Kind::success: {
        status->setSpacing(8);
        auto* symbol = new QLabel(content_);
        symbol->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(32, 32));
        symbol->setAlignment(Qt::AlignCenter);
        status->addWidget(symbol);
        status->addWidget(update::centredLabel(localizedText("helper.update.success"),
                                               systemFont(15, QFont::Medium), primary, content_));
        break;
    }
    case Kind::error: {
        status->setSpacing(8);
        auto* symbol = new QLabel(content_);
        symbol->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
        symbol->setAlignment(Qt::AlignCenter);
        status->addWidget(symbol);
        status->addWidget(update::centredLabel(localizedText("helper.update.failed"),
                                               systemFont(15, QFont::Medium), primary, content_));
        status->addWidget(update::centredLabel(state_.message, systemFont(12), secondary, content_, 3));
        break;
    }
    }
    column->addLayout(status);
    column->addStretch(1);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(10);
    buttons->setContentsMargins(0, 0, 0, 20);
    // The click handlers hold the window weakly and test it before each use.
    const QPointer<HelperUpdateWindow> self(this);
    switch (state_.kind) {
    case Kind::available: {
        auto* update = new update::PrimaryButton(localizedText("helper.action.update_now"), content_);
        connect(update, &QPushButton::clicked, this, [self] {
            if (self)
                self->startUpdate();
        });
        buttons->addWidget(update, 0, Qt::AlignHCenter);
        auto* later = new QPushButton(localizedText("helper.action.remind_later"), content_);
        later->setFlat(true);
        later->setFont(systemFont(13, QFont::Medium));
        later->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
        connect(later, &QPushButton::clicked, this, [self] {
            if (self)
                self->closeWindow();
        });
        buttons->addWidget(later, 0, Qt::AlignHCenter);
        break;
    }
    // No button while installing, so the user can't start a second update from here.
    case Kind::installing:
        break;
    case Kind::success: {
        auto* restart = new update::PrimaryButton(localizedText("helper.action.restart_now"), content_);
        connect(restart, &QPushButton::clicked, this, [self] {
            if (self)
                self->relaunchApp();
        });
        buttons->addWidget(restart, 0, Qt::AlignHCenter);
        break;
    }
    case Kind::error: {
        auto* close = new update::PrimaryButton(localizedText("update.close"), content_);
        connect(close, &QPushButton::clicked, this, [self] {
            if (self)
                self->closeWindow();
        });
        buttons->addWidget(close, 0, Qt::AlignHCenter);
        break;
    }
    }
    column->addLayout(buttons);
    layout()->addWidget(content_);
    // A child added to a window that is already visible stays hidden until it is shown explicitly.
    content_->show();
}

// The state changes before the task starts, so that the update button is gone by then and a result
// that comes at once isn't overwritten by installing.
void HelperUpdateWindow::startUpdate() {
    setState({Kind::installing, {}, {}, std::nullopt, {}});
    async::runDetached(runUpdate(this), QStringLiteral("App"), QStringLiteral("Helper update"),
                       controller::errorTextualForm);
}

// Static and given a weak pointer, because the window may be destroyed while the update runs. The
// result starts as false, so a missing update function and an exception both end in the error
// state.
QCoro::Task<void> HelperUpdateWindow::runUpdate(QPointer<HelperUpdateWindow> self) {
    bool updated = false;
    if (self && self->options_.onUpdate) {
        // A copy in the coroutine's own frame: if the function is a coroutine lambda, its captures
        // must live until it finishes, even when the window and its options are gone.
        auto update = self->options_.onUpdate;
        try {
            auto task = update();
            updated = co_await std::move(task);
        } catch (const std::exception& e) {
            // The details go to the log alone; the window shows a general message.
            logWarning(QStringLiteral("Helper"),
                       QStringLiteral("Helper update failed: ") + QString::fromStdString(logTextOf(e)));
        }
    }
    // Tested again after the wait; with the window gone there is nobody to tell and the result is
    // dropped.
    if (!self)
        co_return;
    if (updated)
        self->setState({Kind::success, {}, {}, std::nullopt, {}});
    else
        self->setState({Kind::error, {}, {}, std::nullopt, localizedText("helper.update.error.unknown")});
}

// The caller's callback runs first, while the window is still open.
void HelperUpdateWindow::closeWindow() {
    if (options_.onClose)
        options_.onClose();
    close();
}

// Each option replaces one default: an empty program means this executable, a pid of zero or less
// means this process, and without a starter or quit function Qt's own are used.
void HelperUpdateWindow::relaunchApp() {
    const QString program =
        options_.program.isEmpty() ? QCoreApplication::applicationFilePath() : options_.program;
    // The waiter polls this id, so the program starts only after the process it names has ended.
    const qint64 pid = options_.pid > 0 ? options_.pid : QCoreApplication::applicationPid();
    const DetachedStarter start = options_.startDetached
                                      ? options_.startDetached
                                      : DetachedStarter([](const QString& p, const QStringList& a) {
                                            return QProcess::startDetached(p, a);
                                        });
    // The new instance starts once this one has quit the normal way.
    if (!startAfterExit(program, pid, start))
        logError(QStringLiteral("App"), QStringLiteral("Failed to restart: could not start ") + program);
    // Ending this process is what releases the waiter, so the quit has to follow its start.
    if (options_.quit)
        options_.quit();
    else
        QCoreApplication::quit();
}

} // namespace tarnwick::dialogs

#include "moc_HelperUpdateWindow.cpp"
