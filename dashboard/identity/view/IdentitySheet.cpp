/*
 * Builds the dialog once and afterwards changes what its tiles show. The constructor draws one
 * hue, creates the widgets and ends with renderIdentity, which runs again when the identity data
 * or the privacy mode reports a change. The first show starts the statistics task, whose figures
 * reach the last four tiles through renderFigures. Both renderers find tiles by position in
 * stats_, so buildRightColumn has to run before either. The link buttons go through openAddress,
 * which checks the address and hands it to the coroutine openThenSay.
 */
#include "dashboard/identity/view/IdentitySheet.h"

#include "common/async/DetachedTask.h"
#include "common/boxes/WindowTitleRoom.h"
#include "common/i18n/Localization.h"
#include "common/log/ReportSink.h"
#include "common/symbols/SymbolIcons.h"
#include "dashboard/identity/IdentityDataService.h"
#include "dashboard/identity/VisionTest.h"
#include "dashboard/identity/view/IdentityCard.h"
#include "dashboard/identity/view/IdentityColors.h"
#include "dashboard/identity/view/IdentityTiles.h"
#include "dashboard/identity/view/VisionTestSection.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/traffic/TrafficStatsReader.h"
#include "platform/opener/DesktopOpener.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QSettings>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick::dashboard::identity {

namespace {

// Positions in stats_, which buildRightColumn fills in the order of kStats: the enumerators and
// the table's rows have to be reordered together. `years` belongs to the row titled
// identity.stat.badges and shows the number of anniversary badges.
enum StatPosition { user, title, days, years, launches, runTime, proxies, daily, thisMonth, lastMonth };

// Holds the translation key and not the text, so the title is looked up when the tile is built.
struct StatSpec {
    const char* titleKey;
    const char* icon;
};

constexpr StatSpec kStats[] = {
    {"identity.stat.user", "person.fill"},
    {"identity.stat.title", "star.fill"},
    {"identity.stat.days", "calendar"},
    {"identity.stat.badges", "medal.fill"},
    {"identity.stat.launches", "bolt.fill"},
    {"identity.stat.runtime", "clock.fill"},
    {"identity.stat.proxies", "point.3.connected.trianglepath.dotted"},
    {"identity.stat.dailyTraffic", "chart.bar.fill"},
    {"identity.stat.thisMonth", "arrow.up.arrow.down"},
    {"identity.stat.lastMonth", "calendar.badge.clock"},
};

// The button has no parent until buildHeader adds it to the bar's layout. Its icon box is the
// glyph size cut to a whole number plus 6: 13 gives 19 × 19 and 20 gives 26 × 26.
QToolButton* makeHeaderButton(const QString& symbol, double glyph, const QString& tooltip) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    const int size = static_cast<int>(glyph) + 6;
    button->setIconSize(QSize(size, size));
    button->setIcon(
        QPixmap::fromImage(symbols::symbolImage(symbol, secondaryLabel(), QSizeF(size, size), glyph, 0)));
    button->setProperty("symbol", symbol);
    if (!tooltip.isEmpty())
        button->setToolTip(tooltip);
    return button;
}

// Only web addresses leave the app; anything else in the setting is ignored.
std::optional<QUrl> webAddress(const QString& text) {
    // A bare host name parses as a relative path with neither scheme nor host, so it is refused
    // just as an ftp address is. Strict mode makes malformed text invalid instead of repairing it.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return std::nullopt;
    return url;
}

} // namespace

QString IdentitySheet::defaultSourcePage() {
    return QStringLiteral("https://github.com/Vandrel/Tarnwick");
}

QString IdentitySheet::defaultCommunityPage() {
    return QStringLiteral("https://t.me/tarnwick");
}

// Members are initialised in the order of their declaration: `services` is moved from first, so
// the later ones have to read services_. The hue drawn here is shared by the card, the vision test
// and the tiles.
IdentitySheet::IdentitySheet(IdentitySheetServices services, QWidget* parent)
    : QDialog(parent)
    , services_(std::move(services))
    , hue_(services_.random.unit())
    , test_(new VisionTest(services_.random, this)) {
    setFixedSize(kWidth, kHeight);
    setWindowTitle(i18n::localized(QStringLiteral("identity.title")));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The widgets are made without a parent; addWidget and setWidget put them into the dialog's
    // tree, which then deletes them.
    auto* bar = new QWidget;
    buildHeader(bar);
    layout->addWidget(bar);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.3);"));
    layout->addWidget(divider);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, as there is no sideways scroll bar. Of the 720
    // pixels, 48 go to margins, 300 to the card and 20 to the gap, which leaves 352 for the right
    // column, less any room the vertical scroll bar takes.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(20);

    auto* left = new QWidget;
    left->setFixedWidth(IdentityCard::kWidth);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(16);
    card_ = new IdentityCard(services_.identity, services_.privacy, hue_, services_.random);
    vision_ = new VisionTestSection(*test_, hue_);
    leftLayout->addWidget(card_);
    leftLayout->addWidget(vision_);
    leftLayout->addStretch();
    row->addWidget(left, 0, Qt::AlignTop);
    row->addWidget(buildRightColumn(), 1, Qt::AlignTop);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    // The lambda uses card_, so it is connected after the card exists. The card gets the
    // open-question flag and the asked number in one call, so the two stay in step.
    connect(test_, &VisionTest::changed, this,
            [this] { card_->setTestState(test_->isAsking(), test_->currentAnswer()); });
    connect(&services_.identity, &IdentityDataService::changed, this, &IdentitySheet::renderIdentity);
    connect(&services_.privacy, &PrivacyManager::enabledChanged, this, &IdentitySheet::renderIdentity);
    // The first fill is done by hand, without waiting for either signal.
    renderIdentity();
}

IdentitySheet::~IdentitySheet() = default;

// show returns at once, unlike exec, so the caller gets the sheet while it is still open. The
// pointer is dead once the sheet has closed and been deleted; keep it in a QPointer if it has to
// last longer.
IdentitySheet* IdentitySheet::open(QWidget* parent, IdentitySheetServices services) {
    auto* sheet = new IdentitySheet(std::move(services), parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Window modality blocks the parent's window; with no parent there is none to block, so the
    // whole application is blocked instead.
    sheet->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    sheet->show();
    return sheet;
}

void IdentitySheet::buildHeader(QWidget* bar) {
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(24, 12, 24, 12);
    layout->setSpacing(12);
    auto* title = new QLabel(i18n::localized(QStringLiteral("identity.title")));
    title->setFont(systemFont(textStyle::title2, QFont::Bold));
    layout->addWidget(title);
    layout->addStretch();

    // The share button has nothing to share yet: it shows, and does nothing.
    QToolButton* share = makeHeaderButton(QStringLiteral("square.and.arrow.up"), textStyle::body,
                                          i18n::localized(QStringLiteral("identity.action.share")));
    QToolButton* source = makeHeaderButton(QStringLiteral("star"), textStyle::body,
                                           i18n::localized(QStringLiteral("identity.action.github")));
    QToolButton* community = makeHeaderButton(QStringLiteral("person.2"), textStyle::body,
                                              i18n::localized(QStringLiteral("identity.action.community")));
    QToolButton* close =
        makeHeaderButton(QStringLiteral("xmark.circle.fill"), textStyle::title2 + 3, QString());
    connect(source, &QToolButton::clicked, this, &IdentitySheet::openSourcePage);
    connect(community, &QToolButton::clicked, this, &IdentitySheet::openCommunityPage);
    connect(close, &QToolButton::clicked, this, &QDialog::close);
    // This order is both the order on the bar and the index headerButton takes: 0 share, 1 source,
    // 2 community, 3 close.
    header_ = {share, source, community, close};
    for (QToolButton* button : header_)
        layout->addWidget(button);
}

QWidget* IdentitySheet::buildRightColumn() {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QColor accent = accentColor(hue_);

    auto* statGrid = new QGridLayout;
    statGrid->setHorizontalSpacing(8);
    statGrid->setVerticalSpacing(12);
    for (int i = 0; i < int(std::size(kStats)); ++i) {
        auto* cell = new StatCell(i18n::localized(QString::fromLatin1(kStats[i].titleKey)),
                                  QString::fromLatin1(kStats[i].icon), accent);
        // Two tiles to a row: `proxies`, position 6, lands in row 3, column 0.
        statGrid->addWidget(cell, i / 2, i % 2);
        stats_.append(cell);
    }
    statGrid->setColumnStretch(0, 1);
    statGrid->setColumnStretch(1, 1);
    layout->addLayout(statGrid);
    layout->addSpacing(18);

    auto* badgeGrid = new QGridLayout;
    badgeGrid->setHorizontalSpacing(8);
    badgeGrid->setVerticalSpacing(12);
    for (int i = 0; i < badgeDisplayOrder().size(); ++i) {
        auto* cell = new BadgeCell(badgeDisplayOrder()[i], accent);
        // Three badges to a row: index 4 lands in row 1, column 1. The cell keeps its badge, so
        // renderIdentity needs no index to match them.
        badgeGrid->addWidget(cell, i / 3, i % 3);
        badges_.append(cell);
    }
    for (int c = 0; c < 3; ++c)
        badgeGrid->setColumnStretch(c, 1);
    layout->addLayout(badgeGrid);
    layout->addStretch();

    // Until the statistics task has run.
    stats_[proxies]->setValue(QStringLiteral("0"));
    // The dash is more than a filler: renderFigures reads the same text as "no daily average yet".
    for (const int position : {daily, thisMonth, lastMonth})
        stats_[position]->setValue(QStringLiteral("-"));
    return column;
}

void IdentitySheet::renderIdentity() {
    const IdentityDataService& identity = services_.identity;
    // This tile masks the name too, which is why a switch of the privacy mode leads here.
    stats_[user]->setValue(visibleName(identity.rawDisplayName(), services_.privacy.isEnabled()));
    stats_[title]->setValue(identity.userTitle());
    stats_[days]->setValue(QString::number(identity.daysSinceFirstLaunch()) + QLatin1Char(' ') +
                           i18n::localized(QStringLiteral("identity.unit.days")));
    stats_[years]->setValue(QString::number(identity.anniversaryBadges()));
    stats_[launches]->setValue(QString::number(identity.launchCount()));
    stats_[runTime]->setValue(identity.formattedTotalRunTime());
    for (BadgeCell* cell : std::as_const(badges_)) {
        const Badge badge = cell->badge();
        // A badge with no recorded time passes nullopt, which is not the same as a time of 0.
        const auto time = identity.badgeUnlockTimes().constFind(badge);
        cell->setState(identity.unlockedBadges().contains(badge), time == identity.badgeUnlockTimes().cend()
                                                                      ? std::nullopt
                                                                      : std::optional<double>(*time));
    }
    // The card is handed no values here, it is just asked to paint itself again.
    card_->update();
}

void IdentitySheet::renderFigures(const IdentityFigures& figures) {
    stats_[proxies]->setValue(QString::number(figures.proxyNodeCount));
    stats_[daily]->setValue(figures.dailyAverage);
    stats_[thisMonth]->setValue(figures.thisMonthTraffic);
    stats_[lastMonth]->setValue(figures.lastMonthTraffic);
    // A call whose daily average is still "-" fills the tiles but sends no signal. The other three
    // figures have no say in this.
    if (figures.dailyAverage != QLatin1String("-"))
        Q_EMIT statisticsLoaded();
}

void IdentitySheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored; they cause no new read.
    if (event->spontaneous())
        return;
    // Reads the file afresh and awards what has been earned since.
    services_.identity.loadData();
    // A sheet hidden and shown again by the program reloads the identity data each time but starts
    // no second statistics task.
    if (!statisticsStarted_) {
        statisticsStarted_ = true;
        // Runs on after this returns; stops quietly once the sheet is gone.
        loadIdentityStatistics(&services_.statistics, QPointer<QObject>(this),
                               [this](const IdentityFigures& figures) { renderFigures(figures); });
    }
}

void IdentitySheet::openAddress(const char* key, const QString& fallback) {
    const QString text = services_.preferences
                             ? services_.preferences->value(QLatin1String(key), fallback).toString()
                             : fallback;
    // The fallback stands in for a missing setting, not for a bad one: a value that is set but is
    // no web address, even an empty one, is logged by its key and nothing opens.
    const std::optional<QUrl> url = webAddress(text);
    if (!url) {
        log::report(log::Level::Warning, "Identity",
                    std::string("Link not opened: the setting ") + key + " is not an http(s) address");
        return;
    }
    // A copy, so that the coroutine can own its opener; an empty function is replaced by the
    // shared opener.
    std::function<QCoro::Task<bool>(QUrl)> open = services_.openUrl;
    if (!open)
        open = [](QUrl address) { return platform::openWithDesktopOrLog(std::move(address)); };
    async::runDetached(openThenSay(std::move(open), QPointer<IdentitySheet>(this), *url),
                       QStringLiteral("Identity"), QStringLiteral("Open"));
}

// Static and with its parameters by value: they are kept in the coroutine's frame, so the opener
// and the address outlast openAddress and even the sheet while the wait goes on.
QCoro::Task<void> IdentitySheet::openThenSay(std::function<QCoro::Task<bool>(QUrl)> open,
                                             QPointer<IdentitySheet> sheet, QUrl url) {
    // Named, not a temporary of the co_await: the compiler destroys such temporaries twice.
    QCoro::Task<bool> opening = open(url);
    const bool opened = co_await std::move(opening);
    // The sheet can close during the wait, so the guarded pointer is tested after it, not before.
    // With no sheet left a failure shows no box.
    if (opened || !sheet)
        co_return;
    auto* box = new QMessageBox(sheet);
    box->setObjectName(QStringLiteral("linkNotOpened"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    const QString title = i18n::localized(QStringLiteral("settings.open_failed.page.title"));
    box->setWindowTitle(title);
    box->setText(title);
    // The address is shown without user name, password, query and fragment.
    box->setInformativeText(
        i18n::localized(QStringLiteral("settings.open_failed.page"))
            .arg(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)));
    box->addButton(i18n::localized(QStringLiteral("common.ok")), QMessageBox::AcceptRole);
    boxes::fitWindowTitle(box);
    // Unlike exec, open does not wait for the answer: the coroutine ends here and the box deletes
    // itself when closed.
    box->open();
}

void IdentitySheet::openSourcePage() {
    openAddress(kSourcePageKey, defaultSourcePage());
}

void IdentitySheet::openCommunityPage() {
    openAddress(kCommunityKey, defaultCommunityPage());
}

} // namespace tarnwick::dashboard::identity

#include "moc_IdentitySheet.cpp"
