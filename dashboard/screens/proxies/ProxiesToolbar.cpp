/*
 * Fills two toolbar blocks whose controls mirror values kept elsewhere. Clicks go out to
 * PageFilters or ProxiesPreferences, and the signals of those objects come back to refresh(),
 * which sets symbols, tooltips and the chosen segment from the current values. Each constructor
 * creates its controls before it calls refresh(), which dereferences them. Button clicks act at
 * once, while picker choices are stored one turn of the event loop later. The proxies block also
 * opens and closes the settings panel, tracked by showSettings_ and settings_.
 */
#include "dashboard/screens/proxies/ProxiesToolbar.h"

#include "common/i18n/Localization.h"
#include "dashboard/screens/proxies/ProxiesSettingsPopover.h"
#include "dashboard/shell/StateWidgets.h"
#include "dashboard/shell/state/PageFilters.h"
#include "dashboard/shell/state/ProxiesPreferences.h"
#include "dashboard/shell/window/PopupPlacement.h"
#include "dashboard/shell/window/SegmentedPicker.h"
#include "dashboard/shell/window/WindowSymbols.h"

#include <QTimer>

namespace tarnwick::dashboard::proxies {

namespace {

QString proxiesToolbarText(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

} // namespace

ProxiesToolbar::ProxiesToolbar(PageFilters& filters, ProxiesPreferences& preferences, QWidget* parent)
    : ToolbarBlock(QStringLiteral("toolbarBlock.Proxies"), parent)
    , filters_(filters)
    , preferences_(preferences) {
    category_ = new SegmentedPicker(
        QStringLiteral("proxiesCategoryPicker"),
        {{rawValue(ProxiesCategory::groups), title(ProxiesCategory::groups)},
         {rawValue(ProxiesCategory::subscriptions), title(ProxiesCategory::subscriptions)}},
        this);
    connect(category_, &SegmentedPicker::chosen, this, [this](const QString& raw) {
        // Stored after the current update, as the page reads it while redrawing.
        QTimer::singleShot(0, this, [this, raw] {
            // The timer holds its own copy of raw, since the signal passed only a reference. A
            // string that names no category changes nothing.
            if (std::optional<ProxiesCategory> category = proxiesCategoryFromRaw(raw))
                filters_.setProxiesCategory(*category);
        });
    });
    addControl(category_);

    expand_ = addToolButton(QStringLiteral("expandButton"));
    connect(expand_, &QToolButton::clicked, this,
            [this] { filters_.setProxiesExpandAll(!filters_.proxiesExpandAll); });

    layout_ = addToolButton(QStringLiteral("layoutButton"));
    // Mode 1 becomes 2, and any other mode goes back to 1, so the button swaps between one and two
    // columns.
    connect(layout_, &QToolButton::clicked, this,
            [this] { preferences_.setColumnMode(preferences_.columnMode() == 1 ? 2 : 1); });

    QToolButton* settings = addToolButton(QStringLiteral("proxiesSettingsButton"));
    setButtonSymbol(*settings, QStringLiteral("slider.horizontal.3"), plainColor());
    settings->setToolTip(proxiesToolbarText("proxies.settings"));
    connect(settings, &QToolButton::clicked, this, [this, settings] { toggleSettings(*settings); });

    connect(&filters_, &PageFilters::proxiesCategoryChanged, this, &ProxiesToolbar::refresh);
    connect(&filters_, &PageFilters::proxiesExpandAllChanged, this, &ProxiesToolbar::refresh);
    connect(&preferences_, &ProxiesPreferences::changed, this, &ProxiesToolbar::refresh);
    refresh();
}

// Reads each value afresh instead of taking it from a signal, so the same slot serves all three
// connections. The tooltips of the two buttons name what the next click does: with everything
// expanded the text is the one for collapsing all.
void ProxiesToolbar::refresh() {
    const QColor plain = plainColor();
    category_->setCurrent(rawValue(filters_.proxiesCategory));
    const bool expanded = filters_.proxiesExpandAll;
    setButtonSymbol(*expand_,
                    expanded ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                             : QStringLiteral("arrow.up.left.and.arrow.down.right"),
                    plain);
    expand_->setToolTip(proxiesToolbarText(expanded ? "proxies.collapse.all" : "proxies.expand.all"));
    const bool single = preferences_.columnMode() == 1;
    setButtonSymbol(*layout_,
                    single ? QStringLiteral("rectangle.grid.1x2") : QStringLiteral("square.grid.2x2"), plain);
    // The symbol follows the layout in use and the tooltip names the other one: in mode 1 the
    // symbol is the 1x2 grid and the text offers two columns.
    layout_->setToolTip(proxiesToolbarText(single ? "proxies.layout.double" : "proxies.layout.single"));
}

// The flag is flipped first, and its new value decides whether this click opens or closes the
// panel. A new panel is built for each opening.
void ProxiesToolbar::toggleSettings(QToolButton& button) {
    showSettings_ = !showSettings_;
    if (!showSettings_) {
        if (settings_)
            settings_->close();
        return;
    }
    // The window is the parent and WA_DeleteOnClose ends the panel's life at closing, so settings_
    // is a QPointer that turns null by itself.
    auto* popover = new ProxiesSettingsPopover(preferences_, window());
    popover->setObjectName(QStringLiteral("proxiesSettingsPopover"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    // Resets the flag however the panel went away, such as by a click outside the popup; otherwise
    // the next click on the button would count as a request to close. With the toolbar as context
    // the connection ends if the toolbar goes first.
    connect(popover, &QObject::destroyed, this, [this] { showSettings_ = false; });
    placePopup(*popover, button);
    popover->show();
    settings_ = popover;
}

ProvidersToolbar::ProvidersToolbar(PageFilters& filters, QWidget* parent)
    : ToolbarBlock(QStringLiteral("toolbarBlock.Providers"), parent)
    , filters_(filters) {
    refresh_ = addToolButton(QStringLiteral("providersRefreshButton"));
    refresh_->setToolTip(proxiesToolbarText("dashboard.common.refreshAll"));
    // Only passes the request on by emitting the signal of the filters. The button gives way to
    // the spinner later, when isRefreshingProviders is set and pageFlagsChanged arrives.
    connect(refresh_, &QToolButton::clicked, this,
            [this] { Q_EMIT filters_.refreshAllProvidersRequested(); });
    // While the providers refresh a small turning spinner stands where the button was.
    spinner_ = new BusySpinner(14, 2, 0.6, this);
    spinner_->setObjectName(QStringLiteral("providersRefreshSpinner"));
    // Takes the size hint of the button, as the two take turns in the row.
    spinner_->setFixedSize(refresh_->sizeHint());
    spinner_->hide();
    addControl(spinner_);
    category_ = new SegmentedPicker(QStringLiteral("providersCategoryPicker"),
                                    {{rawValue(ProvidersCategory::rule), title(ProvidersCategory::rule)},
                                     {rawValue(ProvidersCategory::geo), title(ProvidersCategory::geo)}},
                                    this);
    connect(category_, &SegmentedPicker::chosen, this, [this](const QString& raw) {
        // Deferred like the category of the proxies block. The timer is bound to this block, so a
        // choice still waiting when the block is deleted is dropped.
        QTimer::singleShot(0, this, [this, raw] {
            if (std::optional<ProvidersCategory> category = providersCategoryFromRaw(raw))
                filters_.setProvidersCategory(*category);
        });
    });
    addControl(category_);
    connect(&filters_, &PageFilters::pageFlagsChanged, this, &ProvidersToolbar::refresh);
    connect(&filters_, &PageFilters::providersCategoryChanged, this, &ProvidersToolbar::refresh);
    refresh();
}

void ProvidersToolbar::refresh() {
    // While the page refreshes its providers a spinner stands in for the button, which takes no
    // click.
    const bool refreshing = filters_.isRefreshingProviders;
    refresh_->setEnabled(!refreshing);
    refresh_->setVisible(!refreshing);
    spinner_->setVisible(refreshing);
    // Set again on each refresh, so the symbol takes the plain color current at that time.
    setButtonSymbol(*refresh_, QStringLiteral("arrow.clockwise"), plainColor());
    category_->setCurrent(rawValue(filters_.providersCategory));
}

} // namespace tarnwick::dashboard::proxies

#include "moc_ProxiesToolbar.cpp"
