/*
 * Fills the toolbar block with a range picker, a theme menu, a music button and a privacy button,
 * and turns their use into calls on the shared filter, theme and audio objects. For range, theme
 * and music the block holds no copy of the choice: a click changes the shared object, its change
 * signal runs refresh(), and refresh() writes the current state back into the controls. A change
 * made elsewhere therefore shows up here by the same path.
 */
#include "dashboard/routemap/page/RouteMapToolbar.h"

#include "common/i18n/Localization.h"
#include "dashboard/routemap/RouteMapAudioManager.h"
#include "dashboard/routemap/RouteMapTheme.h"
#include "dashboard/shell/state/PageFilters.h"
#include "dashboard/shell/window/SegmentedPicker.h"
#include "dashboard/shell/window/WindowSymbols.h"

#include <QMenu>
#include <QTimer>

namespace tarnwick::routemap {

using dashboard::accentColor;
using dashboard::secondaryColor;
using dashboard::setButtonSymbol;

RouteMapToolbar::RouteMapToolbar(dashboard::PageFilters& filters, RouteMapAudioManager& audio,
                                 RouteMapThemeManager& themes, dashboard::PrivacyManager& privacy,
                                 QWidget* parent)
    : ToolbarBlock(QStringLiteral("toolbarBlock.RouteMap"), parent)
    , filters_(filters)
    , audio_(audio)
    , themes_(themes) {
    QList<QPair<QString, QString>> ranges;
    for (dashboard::RouteMapTimeRange range : dashboard::allRouteMapTimeRanges())
        ranges.append({rawValue(range), title(range)});
    range_ = new dashboard::SegmentedPicker(QStringLiteral("routeMapRangePicker"), ranges, this);
    connect(range_, &dashboard::SegmentedPicker::chosen, this, [this](const QString& raw) {
        // The filter changes on the next turn of the event loop, after the picker's own signal
        // handling has ended. With the toolbar as context, the call is dropped if the toolbar is
        // destroyed first.
        QTimer::singleShot(0, this, [this, raw] {
            // A raw value that matches no range is ignored, and the filter keeps the one it has.
            if (std::optional<dashboard::RouteMapTimeRange> range = dashboard::routeMapTimeRangeFromRaw(raw))
                filters_.setRouteMapTimeRange(*range);
        });
    });
    addControl(range_);

    theme_ = addToolButton(QStringLiteral("themeMenuButton"));
    theme_->setToolTip(i18n::localized(QStringLiteral("routeMap.theme.title")));
    theme_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(theme_);
    menu->setObjectName(QStringLiteral("themeMenu"));
    // Refilled at each opening, so the check mark and the icon colour are current without
    // refresh() having to touch the menu.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        const RouteMapTheme& current = themes_.currentTheme();
        for (const RouteMapTheme& theme : themes_.builtinThemes()) {
            QAction* entry = menu->addAction(dashboard::windowSymbolIcon(theme.icon, plainColor()),
                                             i18n::localized(theme.nameKey));
            entry->setData(theme.id);
            entry->setCheckable(true);
            entry->setChecked(theme.id == current.id);
            // The lambda captures a copy of the theme, so the entry does not depend on the list it
            // was read from.
            connect(entry, &QAction::triggered, this, [this, theme] { themes_.setCurrentTheme(theme); });
        }
    });
    theme_->setMenu(menu);

    music_ = addToolButton(QStringLiteral("musicButton"));
    connect(music_, &QToolButton::clicked, this, [this] {
        if (audio_.isPlaying())
            audio_.pause();
        else
            audio_.play();
    });
    addControl(new dashboard::PrivacyButton(privacy, this));

    connect(&filters_, &dashboard::PageFilters::routeMapTimeRangeChanged, this, &RouteMapToolbar::refresh);
    connect(&audio_, &RouteMapAudioManager::changed, this, &RouteMapToolbar::refresh);
    connect(&themes_, &RouteMapThemeManager::currentThemeChanged, this, &RouteMapToolbar::refresh);
    // The signals report only later changes, so the first state is filled in here.
    refresh();
}

void RouteMapToolbar::pageSelected(bool selected) {
    // Page switches leave the music choice alone; only the music button changes it.
    if (selected)
        audio_.resume();
    else
        audio_.suspend();
}

void RouteMapToolbar::refresh() {
    range_->setCurrent(rawValue(filters_.routeMapTimeRange));
    setButtonSymbol(*theme_, themes_.currentTheme().icon, plainColor());
    const bool playing = audio_.isPlaying();
    setButtonSymbol(*music_, playing ? QStringLiteral("music.note") : QStringLiteral("music.note.slash"),
                    playing ? accentColor() : secondaryColor());
    // The tooltip names what a click will do, while the symbol shows the present state: during
    // playback it offers to pause.
    music_->setToolTip(i18n::localized(playing ? QStringLiteral("routeMap.music.pause")
                                               : QStringLiteral("routeMap.music.play")));
}

} // namespace tarnwick::routemap

#include "moc_RouteMapToolbar.cpp"
