/*
 * Shows the state an update checker holds in a small tool window and turns button clicks into
 * calls on that checker. The checker's changed signal runs refresh, which compares the new state
 * with copies of what is on show, updates a running download in place, otherwise replaces the
 * status and button areas on the left, and then brings the release list on the right up to date.
 * Downloads and page openings run as detached coroutines that hold window and checker through
 * QPointer, since either may go while they wait. Closing hides the window, so the end of an update
 * can bring it back.
 */
#include "menubar/dialogs/update/UpdateCheckWindow.h"

#include "common/async/DetachedTask.h"
#include "common/bytes/ByteCountText.h"
#include "common/i18n/Localization.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/dialogs/update/ReleaseNotes.h"
#include "menubar/dialogs/update/UpdateStyle.h"
#include "menubar/dialogs/update/UpdateWidgets.h"
#include "menubar/foundation/Logger.h"
#include "menubar/update/UpdateChecker.h"
#include "menubar/update/UpdateError.h"
#include "menubar/update/VersionRules.h"
#include "platform/opener/DesktopOpener.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#ifndef TARNWICK_BUILD_NUMBER
// Has to expand to a string literal, because appBuildNumber passes it to QStringLiteral.
#define TARNWICK_BUILD_NUMBER ""
#endif

namespace tarnwick::update {

namespace {

using Kind = UpdateCheckState::Kind;

// Keys are read as Latin-1, so a key written with other characters would not reach the lookup
// intact.
QString text(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

// Centred, wrapped within the left panel's 240 points, as tall as its lines need.

QPushButton* textButton(const QString& title, const QColor& color, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(systemFont(13, QFont::Medium));
    // HexArgb writes the colour as #AARRGGBB and so keeps the alpha of a translucent text colour;
    // plain name() would drop it.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                              .arg(color.name(QColor::HexArgb)));
    return button;
}

// A white-on-colour pill. The fill is written without its alpha, so a translucent accent comes out
// opaque behind the white text.
QLabel* badge(const QString& text, const QColor& fill, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(systemFont(11));
    label->setStyleSheet(QStringLiteral("QLabel { color: white; background-color: %1; border-radius: 9px; "
                                        "padding: 3px 8px; }")
                             .arg(fill.name()));
    return label;
}

// Builds one release: a header row with version, date and, for the running version, a second
// badge, then the notes. A release with an empty body gets the header alone. The entry belongs to
// the given parent, and link clicks in the notes go to openLink.
QWidget* releaseEntry(const ReleaseInfo& release, ColorScheme scheme, const QColor& accent, QWidget* parent,
                      const NoteLinkOpener& openLink) {
    auto* entry = new QWidget(parent);
    auto* layout = new QVBoxLayout(entry);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* version = new QLabel(formatVersion(release.version), entry);
    version->setFont(systemFont(14, QFont::Bold));
    QPalette palette = version->palette();
    palette.setColor(QPalette::WindowText, primaryTextColor(scheme));
    version->setPalette(palette);
    header->addWidget(version);
    // Converted to local time before the date is taken, so a release published at 23:30 UTC
    // carries the next day's date for a user at UTC+2. The date pattern is itself a localized
    // text.
    header->addWidget(
        badge(release.publishedAt.toLocalTime().date().toString(text("update.release_date_format")), accent,
              entry));
    if (release.isCurrentVersion)
        header->addWidget(badge(text("update.changelog.current_version"), NamedColors::purple(), entry));
    header->addStretch(1);
    layout->addLayout(header);
    if (!release.body.isEmpty())
        layout->addWidget(makeReleaseNotesView(release.body, scheme, accent, entry, openLink));
    return entry;
}

} // namespace

// The version set on the application object, or nothing when that is empty; versionLine then puts
// a localized "unknown" text in its place.
std::optional<QString> appShortVersion() {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? std::nullopt : std::optional<QString>(version);
}

// Nothing when the macro is empty, so the caller picks the substitute; versionLine uses 0.
std::optional<QString> appBuildNumber() {
    const QString build = QStringLiteral(TARNWICK_BUILD_NUMBER);
    return build.isEmpty() ? std::nullopt : std::optional<QString>(build);
}

// Builds the lasting frame of the window, then lets refresh fill it. The two holder layouts have
// to exist before that first refresh, because rebuildLeft adds the status and button areas to
// them. Without a checker nothing is connected and refresh returns at once, leaving both holders
// empty.
UpdateCheckWindow::UpdateCheckWindow(UpdateChecker* checker, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint)
    , checker_(checker) {
    // Closing by the title bar must only hide the window: runDownload may show the same object
    // again when the update ends.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QString());
    setAutoFillBackground(true);
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    left_ = new QWidget(this);
    // 300 wide less the margin of 30 on either side leaves 240 for the labels to wrap in.
    left_->setFixedWidth(300);
    auto* column = new QVBoxLayout(left_);
    column->setContentsMargins(30, 20, 30, 20);
    column->setSpacing(16);
    // This stretch and the equal one below the status share the spare height, so icon, name and
    // status sit in the middle of the room above the buttons.
    column->addStretch(1);
    column->addWidget(new AppIconView(left_), 0, Qt::AlignHCenter);
    const ColorScheme scheme = colorSchemeOf(palette());
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    names->addWidget(
        centredLabel(text("Tarnwick"), systemFont(20, QFont::Bold), primaryTextColor(scheme), left_));
    // Left empty here; refresh fills it from versionLine.
    versionLabel_ = centredLabel(QString(), systemFont(13), secondaryTextColor(scheme), left_);
    names->addWidget(versionLabel_);
    column->addLayout(names);
    statusHolder_ = new QVBoxLayout;
    column->addLayout(statusHolder_);
    column->addStretch(1);
    buttonHolder_ = new QVBoxLayout;
    buttonHolder_->setContentsMargins(0, 0, 0, 20);
    column->addLayout(buttonHolder_);
    root->addWidget(left_);

    // The size is set first because placing reads it. The first refresh asks for no other size, as
    // it has no earlier kind to compare with.
    resize(kSmallSize);
    placeWithinScreen(QRect());

    if (checker_)
        connect(checker_, &UpdateChecker::changed, this, &UpdateCheckWindow::refresh);
    refresh();
}

UpdateCheckWindow::~UpdateCheckWindow() = default;

// The panel is deleted, not hidden, when it is not wanted, so the pointer alone tells whether it
// is there.
bool UpdateCheckWindow::isRightPanelShown() const {
    return right_ != nullptr;
}

// Hides without destroying anything, so a click handler that calls this can finish and a running
// download goes on.
void UpdateCheckWindow::closeWindow() {
    hide();
}

// Changes the panel's size while the middle of its frame stays put, unless the edge of the screen
// pushes it. The layout is activated first because a pending minimum from panels already removed
// would make the resize stop short.
void UpdateCheckWindow::applySize(const QSize& size) {
    // The minimum the layout set for the panels shown before.
    layout()->activate();
    if (this->size() == size)
        return;
    // Around the same centre, within the screen.
    const QRect old = expectedFrame();
    // The bracket is what borders and title bar add around the panel; both parts are read before
    // the resize, while they still belong together. Without borders, a panel at x 500 growing from
    // 300 to 750 wide moves to 500 + (300 - 750) / 2 = 275.
    const QSize frame = size + (old.size() - this->size());
    resize(size);
    placeWithinScreen(QRect(
        QPoint(old.x() + (old.width() - frame.width()) / 2, old.y() + (old.height() - frame.height()) / 2),
        frame));
}

// The null rectangle asks for the centre, so where the user dragged the window lasts until it is
// hidden and shown again by the program.
void UpdateCheckWindow::showEvent(QShowEvent* event) {
    // Not when the window system shows it again (a desktop switched back to): it stays put then.
    if (!event->spontaneous())
        placeWithinScreen(QRect());
    QWidget::showEvent(event);
}

// Works out the point to move to, from numbers alone and without touching a window. A null frame
// is centred in the area; another keeps its top left corner, takes the new size and is pushed back
// inside. With an area of 1000 by 800 at the origin, a 300 by 400 panel, no border yet and 30 of
// title room, the frame is 300 by 430, its corner lands at (350, 185) and the result is (350,
// 215).
QPoint UpdateCheckWindow::placeWithin(const QRect& area, QRect frame, QSize panel, QSize border,
                                      int titleRoom) {
    // Until the window system has framed the panel, a move places the panel itself and the title
    // bar added later goes above it: room for one is kept all the same.
    const int unframedTitle = border.height() > 0 ? 0 : titleRoom;
    const QSize frameSize = panel + border + QSize(0, unframedTitle);
    if (frame.isNull()) {
        frame = QRect(QPoint(), frameSize);
        frame.moveCenter(area.center());
    } else {
        frame.setSize(frameSize);
    }
    // A frame larger than the area keeps its top left corner (the title bar) on the screen.
    const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
    // QRect's right() and bottom() name the last pixel inside, hence the + 1: in an area 800 high
    // from 0, bottom() is 799 and a frame 430 high may start at 370 at the lowest.
    const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
    // While unframed, the move positions the panel itself, so the room kept for the title bar is
    // added back on top.
    return {x, y + unframedTitle};
}

// The height to keep free above the panel for a title bar that is still to come, or 0 when a move
// already counts the frame.
int UpdateCheckWindow::unframedTitleRoom() const {
    // Before the native window exists a move places the frame, which Qt corrects once it is known;
    // after, and until the window system has framed it, a move places the panel itself.
    if (!testAttribute(Qt::WA_WState_Created) || frameGeometry().height() > height())
        return 0;
    // The figure comes from the Qt style, not from the window system, so it is an estimate that
    // the real title bar may differ from.
    return style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
}

// The frame as it will be once the title bar is there. Using it in applySize keeps the centre the
// same whether or not the window system has framed the panel yet.
QRect UpdateCheckWindow::expectedFrame() const {
    return frameGeometry().adjusted(0, -unframedTitleRoom(), 0, 0);
}

// Moves the window so that the given frame, or a centred one for a null rectangle, fits the free
// part of a screen. A visible window stays on the screen it is on; a hidden one goes to the
// primary screen. With no screen at all it is left where it is.
void UpdateCheckWindow::placeWithinScreen(QRect frame) {
    QScreen* screen = isVisible() && this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The title bar and borders around the panel, once the window system has given them.
    const QSize border = frameGeometry().size() - size();
    move(placeWithin(screen->availableGeometry(), frame, size(), border, unframedTitleRoom()));
}

// The flag is set first because makeButtonArea and rebuildRight both read it. The left side is
// rebuilt explicitly: the checker's state has not changed, so refresh would see no reason to, and
// the changelog button would stay after its click. When the history opens, the window grows before
// refresh adds the list.
void UpdateCheckWindow::setShowReleaseHistory(bool show) {
    if (showReleaseHistory_ == show)
        return;
    showReleaseHistory_ = show;
    applySize(show ? kLargeSize : kSmallSize);
    rebuildLeft();
    refresh();
}

// Picks the version that fits the state: the one the check reported when it has finished, the
// application's own while checking or after an error, and the version being fetched, without a
// build number, while downloading or installing. That last one is an empty text when the checker
// knows no latest version.
QString UpdateCheckWindow::versionLine() const {
    const UpdateCheckState state = checker_ ? checker_->checkState() : UpdateCheckState();
    const QString build = appBuildNumber().value_or(QStringLiteral("0"));
    switch (state.kind) {
    case Kind::upToDate:
    case Kind::updateAvailable:
        return formatVersion(state.currentVersion, build);
    case Kind::checking:
    case Kind::error:
        return formatVersion(appShortVersion().value_or(text("update.unknown_version")), build);
    case Kind::downloading:
    case Kind::installing:
        break;
    }
    const std::optional<QString> latest = checker_ ? checker_->latestVersion() : std::nullopt;
    return latest ? formatVersion(*latest) : QString();
}

// Brings the window in line with the checker. What is on show is kept in the shown fields, and
// they are overwritten after the comparison, so moving those assignments up would hide every
// change.
void UpdateCheckWindow::refresh() {
    if (!checker_)
        return;
    const UpdateCheckState state = checker_->checkState();
    // The first call counts as a change, which builds the left side, but previousKind is then
    // empty and no resize follows.
    const bool kindChanged = !shownKind_ || *shownKind_ != state.kind;
    const std::optional<Kind> previousKind = shownKind_;
    versionLabel_->setText(versionLine());
    // Progress changes only two widgets. Rebuilding for each step would also replace the Cancel
    // button, possibly between the press and the release of a click.
    if (!kindChanged && state.kind == Kind::downloading && byteText_ && progress_) {
        byteText_->setText(bytes::updateProgressText(state.downloadedBytes, state.totalBytes));
        // Progress is a fraction of 1 on a bar of 1000 steps: 0.4567 gives 456, the rest being cut
        // off.
        progress_->setValue(int(state.progress * 1000));
    } else if (kindChanged || !(state == shownState_) || shownReleases_ != checker_->recentReleases() ||
               shownInstallable_ != checker_->isInstallable() || !status_) {
        // The releases and the installable flag count too, since the changelog button and the
        // title of the download button depend on them while the state stays equal. shownReleases_
        // still holds the old list here; rebuildRight replaces it further down.
        rebuildLeft();
    }
    shownKind_ = state.kind;
    shownState_ = state;
    shownInstallable_ = checker_->isInstallable();
    // Stays empty, and the size as it is, when the kind did not change, on the first refresh, and
    // when the history is open and the new kind is not an available update.
    std::optional<QSize> target;
    if (kindChanged && previousKind) {
        if (state.kind == Kind::updateAvailable)
            target = kLargeSize;
        else if (!showReleaseHistory_)
            target = kSmallSize;
    }
    // Grow before the list comes and shrink after it went: the layout refuses a size below what
    // the panels need.
    if (target == kLargeSize)
        applySize(kLargeSize);
    rebuildRight();
    if (target == kSmallSize)
        applySize(kSmallSize);
}

// Replaces both left areas with new ones made from the current state. The checker must exist, as
// the two make methods read it without a test.
void UpdateCheckWindow::rebuildLeft() {
    // Later: a button of the old area may be running its click.
    for (QWidget* old : {status_, buttons_}) {
        if (old) {
            // The old area stays in its layout until the event loop deletes it; hidden, it takes
            // no room beside the new one.
            old->hide();
            old->deleteLater();
        }
    }
    // Both point into the old status area. makeStatusArea sets them again for a download, and in
    // other states null tells refresh that there is nothing to update in place.
    byteText_ = nullptr;
    progress_ = nullptr;
    status_ = makeStatusArea();
    statusHolder_->addWidget(status_);
    buttons_ = makeButtonArea();
    buttonHolder_->addWidget(buttons_);
    // A child made after its parent was shown starts hidden, and a hidden widget takes no room in
    // the layout.
    status_->show();
    buttons_->show();
}

// Builds the status widgets for the current kind as a child of the left panel. For a download it
// also stores the byte label and the bar in the members that refresh later updates.
QWidget* UpdateCheckWindow::makeStatusArea() {
    const UpdateCheckState state = checker_->checkState();
    const ColorScheme scheme = colorSchemeOf(palette());
    auto* area = new QWidget(left_);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->setAlignment(Qt::AlignHCenter);
    switch (state.kind) {
    case Kind::checking: {
        layout->addWidget(
            centredLabel(text("update.checking"), systemFont(15), secondaryTextColor(scheme), area));
        auto* bar = new IndeterminateProgressBar(area);
        bar->setFixedSize(200, 4);
        layout->addWidget(bar, 0, Qt::AlignHCenter);
        break;
    }
    case Kind::upToDate:
        layout->addWidget(
            centredLabel(text("update.up_to_date"), systemFont(15), secondaryTextColor(scheme), area));
        break;
    case Kind::updateAvailable: {
        layout->addWidget(centredLabel(text("update.new_version_available").arg(state.latestVersion),
                                       systemFont(14), secondaryTextColor(scheme), area));
        break;
    }
    case Kind::downloading: {
        byteText_ = centredLabel(bytes::updateProgressText(state.downloadedBytes, state.totalBytes),
                                 systemFont(15, QFont::Medium), primaryTextColor(scheme), area);
        layout->addWidget(byteText_);
        progress_ = new QProgressBar(area);
        // The scale that the fraction is multiplied by, here and in refresh; the two have to
        // change together.
        progress_->setRange(0, 1000);
        progress_->setValue(int(state.progress * 1000));
        progress_->setTextVisible(false);
        progress_->setFixedWidth(200);
        layout->addWidget(progress_, 0, Qt::AlignHCenter);
        break;
    }
    case Kind::installing: {
        layout->addWidget(centredLabel(state.status, systemFont(15), secondaryTextColor(scheme), area));
        auto* bar = new IndeterminateProgressBar(area);
        bar->setFixedSize(200, 4);
        layout->addWidget(bar, 0, Qt::AlignHCenter);
        break;
    }
    case Kind::error: {
        layout->setSpacing(8);
        auto* symbol = new QLabel(area);
        symbol->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
        symbol->setAlignment(Qt::AlignCenter);
        layout->addWidget(symbol);
        layout->addWidget(centredLabel(text("update.check_failed"), systemFont(15, QFont::Medium),
                                       primaryTextColor(scheme), area));
        // Room for a whole reason in plain words (what failed, why, what was kept); only a text
        // longer than that is shortened.
        QLabel* message = centredLabel(state.message, systemFont(12), secondaryTextColor(scheme), area, 6);
        // An address or a path in it can be copied.
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(message);
        break;
    }
    }
    return area;
}

// Builds the buttons the current kind allows. Handlers go through QPointer, and the cancel
// handlers test the window again after calling the checker, because that call runs other code
// before the window is touched.
QWidget* UpdateCheckWindow::makeButtonArea() {
    const UpdateCheckState state = checker_->checkState();
    const ColorScheme scheme = colorSchemeOf(palette());
    auto* area = new QWidget(left_);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignHCenter);
    const QPointer<UpdateCheckWindow> self(this);
    auto close = [self] {
        if (self)
            self->closeWindow();
    };
    switch (state.kind) {
    case Kind::checking: {
        // A feed that never finishes must not hold the window: the check ends, the window closes.
        auto* cancel = textButton(text("update.cancel"), secondaryTextColor(scheme), area);
        const QPointer<UpdateChecker> checker(checker_);
        connect(cancel, &QPushButton::clicked, this, [self, checker] {
            if (checker)
                checker->cancelCheck();
            if (self)
                self->closeWindow();
        });
        layout->addWidget(cancel, 0, Qt::AlignHCenter);
        break;
    }
    // No button is offered while installing: from here on the panel gives no way to cancel.
    case Kind::installing:
        break;
    case Kind::upToDate: {
        // Offered only when there is a list to show and it is not open yet; the click opens it,
        // and the rebuild that follows leaves this button out.
        if (!checker_->recentReleases().isEmpty() && !showReleaseHistory_) {
            auto* history = textButton(text("update.view_changelog"), accentColor(palette()), area);
            connect(history, &QPushButton::clicked, this, [self] {
                if (self)
                    self->setShowReleaseHistory(true);
            });
            layout->addWidget(history, 0, Qt::AlignHCenter);
        }
        auto* button = new PrimaryButton(text("update.close"), area);
        connect(button, &QPushButton::clicked, this, close);
        layout->addWidget(button, 0, Qt::AlignHCenter);
        break;
    }
    case Kind::updateAvailable: {
        // Only a file this build can check and install is downloaded; otherwise the release page.
        const bool installable = checker_->isInstallable();
        auto* button =
            new PrimaryButton(text(installable ? "update.download" : "update.open_release_page"), area);
        // startDownload asks again whether the file is installable, so the click follows the
        // checker's answer at that moment, not the one the title was made from.
        connect(button, &QPushButton::clicked, this, [self] {
            if (self)
                self->startDownload();
        });
        layout->addWidget(button, 0, Qt::AlignHCenter);
        auto* later = textButton(text("update.remind_later"), primaryTextColor(scheme), area);
        // Only hides the window; this handler stores no reminder and no skipped version.
        connect(later, &QPushButton::clicked, this, close);
        layout->addWidget(later, 0, Qt::AlignHCenter);
        break;
    }
    case Kind::downloading: {
        auto* cancel = textButton(text("update.cancel"), secondaryTextColor(scheme), area);
        const QPointer<UpdateChecker> checker(checker_);
        // Cancelling comes before hiding. When the download ends with the cancelled case,
        // runDownload returns early and so does not bring the hidden window back.
        connect(cancel, &QPushButton::clicked, this, [self, checker] {
            if (checker)
                checker->cancelDownload();
            if (self)
                self->closeWindow();
        });
        layout->addWidget(cancel, 0, Qt::AlignHCenter);
        break;
    }
    case Kind::error: {
        auto* button = new PrimaryButton(text("update.close"), area);
        connect(button, &QPushButton::clicked, this, close);
        layout->addWidget(button, 0, Qt::AlignHCenter);
        break;
    }
    }
    return area;
}

// Makes the release panel match the state: kept when the same list is already on show, otherwise
// deleted and, if it is due and there are releases, built anew.
void UpdateCheckWindow::rebuildRight() {
    const UpdateCheckState state = checker_->checkState();
    const bool due = state.kind == Kind::updateAvailable || showReleaseHistory_;
    const QList<ReleaseInfo> releases = checker_->recentReleases();
    const bool show = due && !releases.isEmpty();
    // Keeping the panel for an unchanged list keeps the user's scroll position through the
    // refreshes in between.
    if (show && right_ && shownReleases_ == releases)
        return;
    // Deleted at once, unlike the left areas, so its width is gone from the layout when refresh
    // shrinks the window right after.
    delete right_;
    right_ = nullptr;
    // The label was a child of the deleted panel; openWebPage and showOpenProblem test this
    // pointer before using it.
    noteLinkProblem_ = nullptr;
    // Stored even when no panel is shown: refresh compares against it, and a stale list would make
    // it rebuild the left side each time.
    shownReleases_ = releases;
    if (!show)
        return;

    const ColorScheme scheme = colorSchemeOf(palette());
    const QColor accent = accentColor(palette());
    right_ = new QWidget(this);
    right_->setFixedWidth(450);
    auto* outer = new QVBoxLayout(right_);
    outer->setContentsMargins(0, 8, 8, 8);
    auto* card = new QFrame(right_);
    card->setObjectName(QStringLiteral("releaseCard"));
    const QString fill = scheme == ColorScheme::dark ? QStringLiteral("#262626") : QStringLiteral("#ffffff");
    const QString stroke = scheme == ColorScheme::dark ? QStringLiteral("rgba(128,128,128,0.3)")
                                                       : QStringLiteral("rgba(128,128,128,0.15)");
    // The rule names the object because labels are QFrames too; a plain QFrame rule would draw the
    // border and fill around each text inside the card.
    card->setStyleSheet(QStringLiteral("QFrame#releaseCard { background-color: %1; border: 1px solid %2; "
                                       "border-radius: 12px; }")
                            .arg(fill, stroke));
    auto* cardLayout = new QVBoxLayout(card);
    // One pixel on each side keeps the scroll area off the card's border.
    cardLayout->setContentsMargins(1, 1, 1, 1);
    auto* scroll = new QScrollArea(card);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the viewport, so long lines have to wrap, as there is no
    // horizontal bar to reach them with.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Made without a parent; setWidget below hands it to the scroll area, which then owns it.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("releaseList"));
    content->setStyleSheet(QStringLiteral("QWidget#releaseList { background: transparent; }"));
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(20, 20, 20, 20);
    list->setSpacing(0);
    auto* heading = new QLabel(text("update.changelog.title"), content);
    heading->setFont(systemFont(14, QFont::DemiBold));
    QPalette palette = heading->palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor(scheme));
    heading->setPalette(palette);
    heading->setContentsMargins(0, 0, 0, 12);
    list->addWidget(heading);
    // A line above the releases for a note link that could not be opened, so that such a failure
    // leaves the state on the left alone. showOpenProblem fills it and openWebPage hides it before
    // the next try.
    noteLinkProblem_ = new QLabel(content);
    noteLinkProblem_->setObjectName(QStringLiteral("noteLinkProblem"));
    noteLinkProblem_->setFont(systemFont(12));
    noteLinkProblem_->setWordWrap(true);
    // The address can be copied into a browser by hand.
    noteLinkProblem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    noteLinkProblem_->setContentsMargins(0, 0, 0, 12);
    QPalette problemPalette = noteLinkProblem_->palette();
    problemPalette.setColor(QPalette::WindowText, NamedColors::orange());
    noteLinkProblem_->setPalette(problemPalette);
    noteLinkProblem_->hide();
    list->addWidget(noteLinkProblem_);
    for (qsizetype i = 0; i < releases.size(); ++i) {
        // The notes are the window's children: the window outlives their clicks.
        list->addWidget(releaseEntry(releases[i], scheme, accent, content, [this](const QString& link) {
            // StrictMode makes a malformed address an invalid URL, where the tolerant default
            // would try to repair it.
            openWebPage(QUrl(link, QUrl::StrictMode), PageOrigin::notes);
        }));
        // Dividers go between entries and not after the last: three releases get two.
        if (i + 1 < releases.size()) {
            list->addSpacing(12);
            auto* divider = new QFrame(content);
            divider->setFrameShape(QFrame::HLine);
            divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.3);"));
            list->addWidget(divider);
            list->addSpacing(12);
        }
    }
    // Takes up the spare height, so a short list stays at the top.
    list->addStretch(1);
    scroll->setWidget(content);
    cardLayout->addWidget(scroll);
    outer->addWidget(card);
    // The cast relies on the constructor having given the window a QHBoxLayout; the panel lands to
    // the right of the left one.
    static_cast<QHBoxLayout*>(layout())->addWidget(right_);
    right_->show();
}

// Acts on the offer as it is now, not as it was when the button was made: once the state is no
// longer an available update, the click does nothing. A file that cannot be installed leads to the
// web page at the same address.
void UpdateCheckWindow::startDownload() {
    if (!checker_)
        return;
    const UpdateCheckState state = checker_->checkState();
    if (state.kind != Kind::updateAvailable)
        return;
    if (!checker_->isInstallable()) {
        openWebPage(QUrl(state.downloadURL, QUrl::StrictMode), PageOrigin::releasePage);
        return;
    }
    // The coroutine outlives this call, so it gets its own copy of the address and weak pointers
    // made from the two raw ones.
    async::runDetached(runDownload(this, checker_, state.downloadURL), QStringLiteral("Update"),
                       QStringLiteral("Update download"), controller::errorTextualForm);
}

// Hides an earlier problem, checks the address and hands it on. With openUrl_ set, the result is
// known at once; otherwise a coroutine asks the desktop and reports a failure later.
void UpdateCheckWindow::openWebPage(const QUrl& page, PageOrigin origin) {
    if (!checker_)
        return;
    if (noteLinkProblem_)
        noteLinkProblem_->hide();
    // The address comes from the feed: only a web page is handed to the desktop.
    if (!isOpenableWebLink(page)) {
        logWarning(QStringLiteral("Update"),
                   QStringLiteral("Release page refused, not an https address: ") + page.toDisplayString());
        showOpenProblem(text("update.release_page_invalid"), origin);
        return;
    }
    if (!openUrl_) {
        async::runDetached(openWithTheDesktop(this, checker_, page, origin), QStringLiteral("Update"),
                           QStringLiteral("Release page opening"), controller::errorTextualForm);
        return;
    }
    const bool opened = openUrl_(page);
    if (!opened) {
        // Nothing here opens web pages: the address is shown for the user to copy.
        logWarning(QStringLiteral("Update"), QStringLiteral("Open failed: ") + page.toDisplayString());
        showOpenProblem(text("update.release_page_not_opened").arg(page.toDisplayString()), origin);
    }
}

// Puts the message where the click came from. A link in the notes uses the line above the list; a
// release page, or a notes link whose panel has gone meanwhile, sets the checker's error state,
// which takes the place of the current offer.
void UpdateCheckWindow::showOpenProblem(const QString& message, PageOrigin origin) {
    if (origin == PageOrigin::notes && noteLinkProblem_) {
        noteLinkProblem_->setText(message);
        noteLinkProblem_->show();
        return;
    }
    if (checker_)
        checker_->setCheckState(UpdateCheckState::error(message));
}

namespace {

// The window that shows `checker` now, if any.
UpdateCheckWindow* windowOf(const UpdateChecker* checker) {
    // The list holds hidden windows as well, which is what lets runDownload find one to show
    // again. Other top-level widgets fail the cast and are passed over.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<UpdateCheckWindow*>(widget);
        if (window && window->checker() == checker)
            return window;
    }
    return nullptr;
}

} // namespace

// Takes its arguments by value because they are used after the wait, when the caller's are gone.
QCoro::Task<void> UpdateCheckWindow::openWithTheDesktop(QPointer<UpdateCheckWindow> window,
                                                        QPointer<UpdateChecker> checker, QUrl page,
                                                        PageOrigin origin) {
    // The opener's end counts: xdg-open ends with a status of its own when no browser is set.
    const std::optional<platform::OpenFailure> failure = co_await platform::openWithDesktop(page);
    // An empty result means the page was opened. If window or checker went during the wait, there
    // is nowhere left to show a failure.
    if (!failure || !checker || !window)
        co_return;
    logWarning(QStringLiteral("Update"), QStringLiteral("Open failed: ") + page.toDisplayString() +
                                             QStringLiteral(": ") +
                                             QString::fromStdString(failure->logText()));
    // Both values are filled in with one arg call: a chained second call would also replace a "%2"
    // inside the address, such as the one in "%2F".
    window->showOpenProblem(
        text("update.release_page_opener_failed").arg(page.toDisplayString(), failure->reason()), origin);
}

// Runs one download to its end and shows the outcome. The checker is used without a test at the
// start, so the caller has to pass a live one; after the wait it may be gone and is tested before
// use.
QCoro::Task<void> UpdateCheckWindow::runDownload(QPointer<UpdateCheckWindow> window,
                                                 QPointer<UpdateChecker> checker, QString address) {
    // The checker gets this to close the window when it sees fit; by then the window may no longer
    // exist.
    std::function<void()> closeWindow = [window] {
        if (window)
            window->closeWindow();
    };
    try {
        auto task = checker->downloadAndInstall(address, std::move(closeWindow));
        co_await std::move(task);
    } catch (const UpdateError& e) {
        // The user's own cancel is no failure: the offer is back.
        if (e.errorCase() == UpdateError::Case::cancelled || !checker)
            co_return;
        checker->setCheckState(UpdateCheckState::error(e.text()));
    } catch (const std::exception& e) {
        if (!checker)
            co_return;
        checker->setCheckState(UpdateCheckState::error(QString::fromUtf8(e.what())));
    }
    // The update went on after its window closed: its end is shown, not left for a later check
    // to overwrite unseen. A later opening of the window may have replaced the one that started it.
    UpdateCheckWindow* shown = window ? window.data() : windowOf(checker);
    // Reached after success and after a failure, but not after a cancel. A window already on
    // screen is left alone, so it is not pulled in front of the user's work; a hidden one is
    // shown, raised and given the focus.
    if (shown && !shown->isVisible()) {
        shown->show();
        shown->raise();
        shown->activateWindow();
    }
}

} // namespace tarnwick::update

#include "moc_UpdateCheckWindow.cpp"
