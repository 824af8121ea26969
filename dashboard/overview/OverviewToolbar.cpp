/*
 * Builds the overview's toolbar controls and keeps them in step with the mirror, the event manager
 * and the privacy manager. A click first asks or explains where that is needed, then writes to the
 * mirror; a change of configuration or of one of the two switches is also posted to the bridge.
 * Change signals from the services run the refresh methods, which set the controls anew from what
 * the services hold. The refresh methods can therefore run at any time once the constructor has
 * made the controls.
 */
#include "dashboard/overview/OverviewToolbar.h"

#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "dashboard/shell/Palette.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "dashboard/shell/state/EventLog.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/shell/state/TrayMirror.h"
#include "dashboard/shell/window/EventPopover.h"
#include "dashboard/shell/window/PopupPlacement.h"
#include "dashboard/shell/window/SegmentedPicker.h"
#include "dashboard/shell/window/WindowSymbols.h"

#include <QComboBox>

namespace tarnwick::dashboard::overview {

namespace {

QString overviewToolbarText(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

} // namespace

// Carries the same kernel-restart message as the enhanced-mode question, and like it gives the
// confirming button the destructive role.
ModalQuestion configSwitchQuestion() {
    return {QStringLiteral("configSwitchConfirm"), overviewToolbarText("overview.config.switch.title"),
            overviewToolbarText("common.restart.kernel.message"),
            overviewToolbarText("overview.config.switch.confirm"), QMessageBox::DestructiveRole};
}

// enabledNow is the state before the click, so the wording offers the opposite: true picks the
// disable title and button, false the enable ones.
ModalQuestion systemProxyQuestion(bool enabledNow) {
    return {QStringLiteral("systemProxyConfirm"),
            overviewToolbarText(enabledNow ? "overview.systemProxy.disable.title"
                                           : "overview.systemProxy.enable.title"),
            overviewToolbarText("overview.systemProxy.message"),
            overviewToolbarText(enabledNow ? "overview.systemProxy.disable" : "overview.systemProxy.enable"),
            QMessageBox::AcceptRole};
}

ModalQuestion enhancedModeQuestion(bool enabledNow) {
    return {
        QStringLiteral("enhancedModeConfirm"),
        overviewToolbarText(enabledNow ? "overview.enhancedMode.disable.title"
                                       : "overview.enhancedMode.enable.title"),
        overviewToolbarText("common.restart.kernel.message"),
        overviewToolbarText(enabledNow ? "overview.enhancedMode.disable" : "overview.enhancedMode.enable"),
        QMessageBox::DestructiveRole};
}

OverviewToolbar::OverviewToolbar(OverviewToolbarServices services, ToolbarHost host, QWidget* parent)
    : ToolbarBlock(QStringLiteral("toolbarBlock.Overview"), parent)
    , services_(services)
    , host_(std::move(host)) {
    events_ = addToolButton(QStringLiteral("eventsButton"));
    events_->setToolTip(overviewToolbarText("overview.noEvents"));
    connect(events_, &QToolButton::clicked, this, &OverviewToolbar::toggleEventsPopover);

    configSwitcher_ = new QComboBox(this);
    configSwitcher_->setObjectName(QStringLiteral("configSwitcher"));
    configSwitcher_->setFixedWidth(100);
    // activated fires only when the user picks an entry. currentIndexChanged would also fire while
    // refreshConfigSwitcher clears and refills the box, and so run chooseConfig for a choice
    // nobody made.
    connect(configSwitcher_, &QComboBox::activated, this, &OverviewToolbar::chooseConfig);
    addControl(configSwitcher_);

    QList<QPair<QString, QString>> modes;
    for (ProxyMode mode : allProxyModes())
        modes.append({rawValue(mode), title(mode)});
    modePicker_ = new SegmentedPicker(QStringLiteral("modePicker"), modes, this);
    // A raw value that names no mode writes nothing; the last line then puts the segment back to
    // the mirror's mode. Picking the mode already in force skips the explanation. If the host
    // supplies no callback, or the callback returns false, the choice goes to the mirror.
    connect(modePicker_, &SegmentedPicker::chosen, this, [this](const QString& raw) {
        TrayMirror& mirror = services_.mirror;
        const std::optional<ProxyMode> mode = proxyModeFromRaw(raw);
        // Modes are the tray app's to keep: without it the banner says so.
        if (mode && *mode != mirror.proxyMode() && host_.explainNeedsTrayApp &&
            host_.explainNeedsTrayApp(title(*mode)))
            modePicker_->setCurrent(rawValue(mirror.proxyMode()));
        else if (mode)
            mirror.setProxyMode(*mode);
        // The click checked its segment; a choice dropped while another is pending must not
        // stay shown.
        modePicker_->setCurrent(rawValue(mirror.proxyMode()));
    });
    addControl(modePicker_);

    systemProxy_ = addToolButton(QStringLiteral("systemProxyButton"));
    systemProxy_->setToolTip(overviewToolbarText("overview.systemProxy"));
    // The question is built at the click rather than when connecting, so its wording follows the
    // mirror's state at that moment. A refusal leaves both mirror and bridge untouched.
    connect(systemProxy_, &QToolButton::clicked, this, [this] {
        if (host_.ask(systemProxyQuestion(services_.mirror.systemProxyEnabled())))
            toggleAndPost(true);
    });

    enhancedMode_ = addToolButton(QStringLiteral("enhancedModeButton"));
    enhancedMode_->setToolTip(overviewToolbarText("overview.enhancedMode"));
    connect(enhancedMode_, &QToolButton::clicked, this, [this] {
        if (host_.ask(enhancedModeQuestion(services_.mirror.enhancedModeEnabled())))
            toggleAndPost(false);
    });
    addControl(new PrivacyButton(services_.privacy, this));

    TrayMirror* mirror = &services_.mirror;
    connect(mirror, &TrayMirror::proxyModeChanged, this, &OverviewToolbar::refreshControls);
    connect(mirror, &TrayMirror::isUpdatingModeChanged, this, &OverviewToolbar::refreshControls);
    connect(mirror, &TrayMirror::switchesChanged, this, &OverviewToolbar::refreshControls);
    connect(mirror, &TrayMirror::configItemsChanged, this, &OverviewToolbar::refreshConfigSwitcher);
    connect(mirror, &TrayMirror::selectedConfigChanged, this, &OverviewToolbar::refreshConfigSwitcher);
    // Privacy mode changes only the names listed in the switcher, so of the refresh methods only
    // this one needs to run.
    connect(&services_.privacy, &PrivacyManager::enabledChanged, this,
            &OverviewToolbar::refreshConfigSwitcher);
    connect(&services_.events, &EventManager::eventsChanged, this, &OverviewToolbar::refreshEventsButton);
    // The signals report later changes only, so the first state is read here. This has to come
    // after all the controls exist, because the refresh methods use their pointers unchecked.
    refreshControls();
    refreshConfigSwitcher();
    refreshEventsButton();
}

// Serves three different signals and reads everything again each time, so it need not know which
// of them fired.
void OverviewToolbar::refreshControls() {
    const TrayMirror& mirror = services_.mirror;
    modePicker_->setCurrent(rawValue(mirror.proxyMode()));
    setButtonSymbol(*systemProxy_, QStringLiteral("network"),
                    mirror.systemProxyEnabled() ? dashboard::accentColor() : dashboard::secondaryColor());
    setButtonSymbol(*enhancedMode_, QStringLiteral("bolt.shield"),
                    mirror.enhancedModeEnabled() ? color(NamedColor::green) : dashboard::secondaryColor());
}

void OverviewToolbar::refreshEventsButton() {
    // No level at all compares unequal to each of the three below, which leaves the secondary
    // tint.
    const std::optional<EventLevel> level = services_.events.highestLevel();
    QColor tint = dashboard::secondaryColor();
    if (level == EventLevel::info)
        tint = color(NamedColor::blue);
    else if (level == EventLevel::warning)
        tint = color(NamedColor::orange);
    else if (level == EventLevel::error)
        tint = color(NamedColor::red);
    setButtonSymbol(
        *events_, services_.events.events().isEmpty() ? QStringLiteral("bell") : QStringLiteral("bell.badge"),
        tint);
}

// Rebuilds the whole list. In privacy mode each entry shows the same substitute name, but its data
// is still the real file name, so choosing and finding entries goes by the data and never by the
// text.
void OverviewToolbar::refreshConfigSwitcher() {
    const bool privacy = services_.privacy.isEnabled();
    configSwitcher_->clear();
    for (const ConfigItem& item : services_.mirror.configItems())
        configSwitcher_->addItem(privacy ? services_.privacy.currentConfigName()
                                         : names::shownName(item.displayName),
                                 item.fileName);
    // findData gives -1 when the selected configuration is not among the items, and the box then
    // shows no entry as current.
    configSwitcher_->setCurrentIndex(configSwitcher_->findData(services_.mirror.selectedConfig()));
}

void OverviewToolbar::toggleEventsPopover() {
    // showEvents_ holds the wanted state: the first click turns it true and opens a popover, the
    // next turns it false and closes that one.
    showEvents_ = !showEvents_;
    if (!showEvents_) {
        if (popover_)
            popover_->close();
        return;
    }
    auto* popover = new EventPopover(services_.events, true, window());
    popover->setAttribute(Qt::WA_DeleteOnClose);
    // The popover can also close without the bell being clicked. Resetting the flag here makes the
    // next click open a new one instead of being spent on closing nothing.
    connect(popover, &EventPopover::closed, this, [this] { showEvents_ = false; });
    placePopup(*popover, *events_);
    popover->show();
    // The popover deletes itself on closing, and the QPointer then becomes null, so
    // eventsPopover() returns no dangling pointer.
    popover_ = popover;
}

void OverviewToolbar::chooseConfig(int index) {
    // Read before the refresh below, which clears the items: afterwards the index may no longer
    // lead to the chosen entry.
    const QString fileName = configSwitcher_->itemData(index).toString();
    // The switcher goes on showing the active profile until a switch is confirmed.
    refreshConfigSwitcher();
    // An index without data gives an empty name. Choosing the active configuration again ends here
    // too, without a question.
    if (fileName.isEmpty() || fileName == services_.mirror.selectedConfig())
        return;
    if (!host_.ask(configSwitchQuestion()))
        return;
    services_.mirror.setSelectedConfig(fileName);
    services_.bridge.postSwitchConfig(fileName);
}

// Flips one switch after its question was accepted: true means the system proxy, false the
// enhanced mode.
void OverviewToolbar::toggleAndPost(bool systemProxy) {
    TrayMirror& mirror = services_.mirror;
    if (systemProxy) {
        // The new value is worked out once, from the mirror, and handed to both sides. With the
        // proxy off, enabled becomes true, the mirror stores true and the bridge posts true.
        const bool enabled = !mirror.systemProxyEnabled();
        mirror.setSystemProxyEnabled(enabled);
        services_.bridge.postToggleSystemProxy(enabled);
    } else {
        const bool enabled = !mirror.enhancedModeEnabled();
        mirror.setEnhancedModeEnabled(enabled);
        services_.bridge.postToggleEnhancedMode(enabled);
    }
}

} // namespace tarnwick::dashboard::overview

#include "moc_OverviewToolbar.cpp"
