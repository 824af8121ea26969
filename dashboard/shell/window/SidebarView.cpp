/*
 * Builds the sidebar's rows and footer once, in the constructor, and turns clicks into a signal or
 * a bridge call. A page row emits itemClicked() and does not mark itself: its look changes only
 * through setSelection(), which goes over rows_. The settings row is not in rows_, so it is never
 * marked, and its click goes to the bridge unless the gate takes it. The page rows scroll, while
 * the footer stays in place below them.
 */
#include "dashboard/shell/window/SidebarView.h"

#include "common/i18n/Localization.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "dashboard/shell/window/WindowSymbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tarnwick::dashboard {

// The row is drawn by child labels in a layout, and the push button's own text and icon stay
// empty. That lets the title shorten by itself and puts the trailing icon at the far end.
SidebarButton::SidebarButton(const QString& title, const QString& icon, const QString& trailingIcon,
                             QWidget* parent)
    : QPushButton(parent)
    , icon_(new QLabel(this))
    , title_(new ElidedLabel(Qt::ElideRight, this))
    , iconName_(icon) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(8);
    // Frames as wide as the symbols (14 and 12): at the sidebar's narrowest the longest English
    // title, "App Settings", still fits beside them.
    icon_->setFixedSize(16, 20);
    icon_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    font.setPixelSize(13);
    title_->setFont(font);
    title_->setFullText(title);
    layout->addWidget(icon_);
    // The title takes the room between the icons.
    layout->addWidget(title_, 1);
    if (!trailingIcon.isEmpty()) {
        auto* trailing = new QLabel(this);
        trailing->setObjectName(QStringLiteral("trailingIcon"));
        trailing->setFixedSize(12, 20);
        trailing->setAlignment(Qt::AlignCenter);
        setLabelSymbol(*trailing, trailingIcon, secondaryColor(), 12);
        layout->addWidget(trailing);
    }
    // QPushButton takes its size hint from its own text and icon, not from the layout, so the
    // height is set by hand: 6 + 20 + 6 = 32, the margins and the icon frame.
    setMinimumHeight(32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A new row is already unselected, so setSelected(false) would return early and never give it
    // its first look.
    applyLook();
}

void SidebarButton::setSelected(bool selected) {
    if (selected == selected_)
        return;
    selected_ = selected;
    applyLook();
}

QString SidebarButton::title() const {
    return title_->fullText();
}

QString SidebarButton::shownTitle() const {
    return title_->text();
}

void SidebarButton::applyLook() {
    const QColor foreground = selected_ ? accentColor() : palette().color(QPalette::WindowText);
    setLabelSymbol(*icon_, iconName_, foreground, 14);
    // HexArgb keeps the colour's alpha in the style sheet; the default form of name() would drop
    // it.
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(foreground.name(QColor::HexArgb)));
    setStyleSheet(selected_ ? QStringLiteral("QPushButton { background: rgba(128,128,128,64); border: none; "
                                             "border-radius: 6px; }")
                            : QStringLiteral("QPushButton { background: transparent; border: none; "
                                             "border-radius: 6px; }"));
}

SidebarView::SidebarView(DashboardBridge& bridge, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(kMinimumWidth);
    setMaximumWidth(kMaximumWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sidebarRows"));
    // The content follows the width of the scroll area, so with the horizontal bar off a narrow
    // sidebar shortens the titles instead of cutting the rows.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    auto* main = new QWidget(content);
    auto* mainLayout = new QVBoxLayout(main);
    mainLayout->setContentsMargins(0, 8, 0, 8);
    mainLayout->setSpacing(0);
    // This group has no heading, so it is built here and not by section(). Its rows are set up by
    // the same steps as there, and a change to one loop usually belongs in the other.
    for (SidebarItem item :
         {SidebarItem::overview, SidebarItem::trafficStats, SidebarItem::connections, SidebarItem::logs}) {
        auto* button = new SidebarButton(dashboard::title(item), icon(item), {}, main);
        button->setObjectName(QStringLiteral("sidebarRow.") + rawValue(item));
        connect(button, &QPushButton::clicked, this, [this, item] { Q_EMIT itemClicked(item); });
        // Only rows entered here can be found by row() or marked by setSelection().
        rows_.insert(item, button);
        auto* inset = new QHBoxLayout;
        inset->setContentsMargins(8, 0, 8, 0);
        inset->addWidget(button);
        mainLayout->addLayout(inset);
    }
    rows->addWidget(main);
    rows->addWidget(section(QStringLiteral("dashboard.sidebar.section.visualization"),
                            {SidebarItem::topology, SidebarItem::routeMap}));
    rows->addWidget(section(QStringLiteral("dashboard.sidebar.section.proxy"),
                            {SidebarItem::proxies, SidebarItem::rules, SidebarItem::providers}));
    rows->addWidget(section(QStringLiteral("dashboard.sidebar.section.settings"),
                            {SidebarItem::configs, SidebarItem::advanced}));
    // Takes the spare height, so the rows stay together at the top of a tall window.
    rows->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("sidebarFooter"));
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(0, 8, 0, 8);
    footerLayout->setSpacing(0);
    badgeSlot_ = new QWidget(footer);
    badgeSlot_->setObjectName(QStringLiteral("identityBadgeSlot"));
    auto* badgeLayout = new QVBoxLayout(badgeSlot_);
    badgeLayout->setContentsMargins(0, 0, 0, 8);
    footerLayout->addWidget(badgeSlot_);
    auto* settings =
        new SidebarButton(i18n::localized(QStringLiteral("dashboard.sidebar.appSettings")),
                          QStringLiteral("gearshape"), QStringLiteral("arrow.up.right.square"), footer);
    settings->setObjectName(QStringLiteral("sidebarAppSettings"));
    // The bridge is the context object, so the connection ends with it and the captured reference
    // is not used afterwards. The gate is looked up at each click and may be set after
    // construction; with no gate, or when it returns false, the request is posted.
    connect(settings, &QPushButton::clicked, &bridge, [this, &bridge] {
        if (!settingsGate_ || !settingsGate_())
            bridge.postOpenSettings();
    });
    auto* inset = new QHBoxLayout;
    inset->setContentsMargins(8, 0, 8, 0);
    inset->addWidget(settings);
    footerLayout->addLayout(inset);
    outer->addWidget(footer);
}

QWidget* SidebarView::section(const QString& titleKey, const QList<SidebarItem>& items) {
    auto* box = new QWidget(this);
    // QString::section() with -1 takes the last part of the key: "dashboard.sidebar.section.proxy"
    // names the box "sidebarSection.proxy".
    box->setObjectName(QStringLiteral("sidebarSection.") + titleKey.section(QLatin1Char('.'), -1));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
    auto* heading = new QLabel(i18n::localized(titleKey), box);
    heading->setObjectName(QStringLiteral("sectionTitle"));
    heading->setTextFormat(Qt::PlainText);
    // The left 20 lines the heading up with the icon frames of the rows: 8 from their inset plus
    // 12 from the button's own margin.
    heading->setContentsMargins(20, 8, 20, 4);
    QFont font = heading->font();
    font.setPixelSize(11);
    heading->setFont(font);
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(secondaryColor().name(QColor::HexArgb)));
    layout->addWidget(heading);
    for (SidebarItem item : items) {
        auto* button = new SidebarButton(dashboard::title(item), icon(item), {}, box);
        button->setObjectName(QStringLiteral("sidebarRow.") + rawValue(item));
        connect(button, &QPushButton::clicked, this, [this, item] { Q_EMIT itemClicked(item); });
        rows_.insert(item, button);
        auto* inset = new QHBoxLayout;
        inset->setContentsMargins(8, 0, 8, 0);
        inset->addWidget(button);
        layout->addLayout(inset);
    }
    return box;
}

void SidebarView::setSelection(std::optional<SidebarItem> item) {
    // Goes over all rows, so the old one is unmarked without remembering which it was. Rows whose
    // state stays the same return early: a move from overview to logs redraws just those two.
    for (auto it = rows_.cbegin(); it != rows_.cend(); ++it)
        it.value()->setSelected(item && *item == it.key());
}

} // namespace tarnwick::dashboard

#include "moc_SidebarView.cpp"
