/*
 * Shows the app's general settings and stores each change as it is made. The constructor builds
 * the controls with default values and connects their handlers; the first show starts load(),
 * which puts the stored values in while those handlers are live. Most handlers go through
 * storeField(), which rewrites one field of the settings record; when that fails, the control is
 * set back with its signals blocked and a red message appears. Language, launch at login and the
 * beta choice go to their own services instead. After a successful save, optional callbacks let
 * the rest of the app follow.
 */
#include "menubar/settings/GeneralSettingsDetailView.h"
#include "menubar/settings/SettingsOpening.h"

#include "common/async/DetachedTask.h"
#include "common/i18n/Localization.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/foundation/AppSettingsStore.h"
#include "menubar/foundation/LanguageManager.h"
#include "menubar/foundation/LaunchAtLoginManager.h"
#include "menubar/foundation/Logger.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QSettings>
#include <QVBoxLayout>

namespace tarnwick::settings {

namespace {

const QString kSettings = QStringLiteral("Settings");
// Read in the constructor and written by onIncludeBetaChanged(). It lives in the preferences,
// apart from the settings record, so load() does not touch it.
const QString kIncludeBetaKey = QStringLiteral("update.includeBeta");

QString boolText(bool on) {
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// Each option pairs a localisation key with the value kept as item data. The handlers read that
// data, so neither the translation nor the position of an item matters to what is stored. With
// `fixed`, the width given is exact and not a minimum.
QComboBox* picker(const QList<std::pair<QString, QVariant>>& options, int minimumWidth, bool fixed) {
    auto* box = new QComboBox;
    for (const auto& [key, value] : options)
        box->addItem(i18n::localized(key), value);
    if (fixed)
        box->setFixedWidth(minimumWidth);
    else
        box->setMinimumWidth(minimumWidth);
    return box;
}

// A value that no item holds leaves the selection alone: a stored log level "verbose" matches none
// of the four items, so the picker stays on "info". Selecting the item that is already current
// emits no signal.
void selectData(QComboBox* box, const QVariant& value) {
    const int index = box->findData(value);
    if (index >= 0)
        box->setCurrentIndex(index);
}

} // namespace

// The single table behind the menu section: the constructor makes a switch for each entry, and
// load() and onVisibilityChanged() reach the record through the entry's member pointer. A new
// entry therefore needs no further code here to be shown, loaded and saved. The order is that of
// the rows.
QList<MenuVisibilityToggle> menuVisibilityToggles() {
    return {
        {"chart.bar.xaxis", colors::blue(), "settings.menu_visibility.statistics",
         &MenuItemVisibility::showStatistics},
        {"airplane.departure", colors::cyan(), "settings.menu_visibility.subscription_traffic",
         &MenuItemVisibility::showSubscriptionTraffic},
        {"terminal", colors::indigo(), "settings.menu_visibility.copy_proxy_command",
         &MenuItemVisibility::showCopyProxyCommand},
        {"plus.rectangle.on.rectangle", colors::mint(), "settings.menu_visibility.add_rule_for_website",
         &MenuItemVisibility::showAddRuleForWebsite},
        {"list.bullet", colors::purple(), "settings.menu_visibility.proxy_groups",
         &MenuItemVisibility::showProxyGroups},
        {"square.stack.3d.up", colors::orange(), "settings.menu_visibility.config_switch",
         &MenuItemVisibility::showConfigSwitch},
        {"gauge", colors::green(), "settings.menu_visibility.dashboard", &MenuItemVisibility::showDashboard},
        {"cpu", colors::green(), "settings.menu_visibility.kernel_management",
         &MenuItemVisibility::showKernelManagement},
        {"folder", colors::gray(), "settings.menu_visibility.directory_locations",
         &MenuItemVisibility::showDirectoryLocations},
        {"arrow.triangle.2.circlepath", colors::teal(), "settings.menu_visibility.check_update",
         &MenuItemVisibility::showCheckUpdate},
    };
}

GeneralSettingsDetailView::GeneralSettingsDetailView(SettingsServices services, QWidget* parent)
    : SettingsPage(i18n::localized(QStringLiteral("settings.category.settings")), parent)
    , services_(std::move(services)) {
    setObjectName(QStringLiteral("generalPage"));
    SettingsSection* general = addSection(i18n::localized(QStringLiteral("settings.general.title")));

    launchAtLogin_ = new SettingsSwitch;
    launchAtLogin_->setObjectName(QStringLiteral("launchAtLogin"));
    general->addRow(settingsRow(new SettingsIconContainer("power", colors::green()),
                                rowTitle(i18n::localized(QStringLiteral("settings.general.launch_at_login"))),
                                launchAtLogin_));

    language_ = picker({{QStringLiteral("settings.general.language_system"),
                         QVariant::fromValue(int(LanguageManager::Language::system))},
                        {QStringLiteral("settings.general.language_chinese"),
                         QVariant::fromValue(int(LanguageManager::Language::chinese))},
                        {QStringLiteral("settings.general.language_english"),
                         QVariant::fromValue(int(LanguageManager::Language::english))}},
                       150, false);
    language_->setObjectName(QStringLiteral("language"));
    // Runs before the picker is connected, so showing the current language does not set it again.
    // The items hold plain ints, hence the cast of the enum to the same type.
    if (services_.language)
        selectData(language_, int(services_.language->selectedLanguage()));
    {
        // The language row with, under it, the offer to restart into the chosen language.
        auto* languageRows = new QWidget;
        auto* rows = new QVBoxLayout(languageRows);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(8);
        rows->addWidget(settingsRow(
            new SettingsIconContainer("globe", colors::blue()),
            rowTitle(i18n::localized(QStringLiteral("settings.general.language_with_hint"))), language_));
        restartNotice_ = new QWidget;
        restartNotice_->setObjectName(QStringLiteral("languageRestart"));
        auto* notice = new QHBoxLayout(restartNotice_);
        // Lined up with the row's title, past the icon tile.
        notice->setContentsMargins(40, 0, 0, 0);
        notice->setSpacing(12);
        QLabel* hint =
            textLabel(i18n::localized(QStringLiteral("settings.general.language_restart_hint")), 11);
        hint->setWordWrap(true);
        setTextColor(hint, colors::secondary());
        notice->addWidget(hint, 1);
        restartButton_ = new QPushButton(i18n::localized(QStringLiteral("settings.general.restart_now")));
        restartButton_->setObjectName(QStringLiteral("restartNow"));
        notice->addWidget(restartButton_, 0, Qt::AlignVCenter);
        rows->addWidget(restartNotice_);
        general->addRow(languageRows);
        // Called only after the notice has been put into the row's layout. Making a widget without
        // a parent visible would open it as a window of its own.
        showRestartNotice();
    }

    displayMode_ = picker({{QStringLiteral("settings.statusbar.icon_and_speed"),
                            statusBarDisplayModeRawValue(StatusBarDisplayMode::iconAndSpeed)},
                           {QStringLiteral("settings.statusbar.icon_only"),
                            statusBarDisplayModeRawValue(StatusBarDisplayMode::iconOnly)},
                           {QStringLiteral("settings.statusbar.speed_only"),
                            statusBarDisplayModeRawValue(StatusBarDisplayMode::speedOnly)}},
                          150, false);
    displayMode_->setObjectName(QStringLiteral("displayMode"));
    // A starting value until load() has run. If the stored mode is the same, load() changes
    // nothing here and the handler stays quiet.
    selectData(displayMode_, statusBarDisplayModeRawValue(StatusBarDisplayMode::iconOnly));
    general->addRow(settingsRow(new SettingsIconContainer("menubar.rectangle", colors::orange()),
                                rowTitle(i18n::localized(QStringLiteral("settings.statusbar.display_mode"))),
                                displayMode_));

    logLevel_ = picker({{QStringLiteral("settings.general.log_level_debug"), QStringLiteral("debug")},
                        {QStringLiteral("settings.general.log_level_info"), QStringLiteral("info")},
                        {QStringLiteral("settings.general.log_level_warning"), QStringLiteral("warning")},
                        {QStringLiteral("settings.general.log_level_error"), QStringLiteral("error")}},
                       120, true);
    logLevel_->setObjectName(QStringLiteral("logLevel"));
    selectData(logLevel_, QStringLiteral("info"));
    general->addRow(settingsRow(new SettingsIconContainer("slider.horizontal.3", colors::purple()),
                                rowTitle(i18n::localized(QStringLiteral("settings.general.app_log_level"))),
                                logLevel_));

    viewLogs_ = new ClickableRow(true);
    viewLogs_->setObjectName(QStringLiteral("viewLogs"));
    {
        auto* layout = new QHBoxLayout(viewLogs_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        layout->addWidget(new SettingsIconContainer("doc.text.magnifyingglass", colors::blue()));
        layout->addWidget(rowTitle(i18n::localized(QStringLiteral("settings.general.view_app_logs"))));
        layout->addStretch(1);
        QLabel* arrow = textLabel(QStringLiteral("↗"), 12);
        setTextColor(arrow, colors::secondary());
        layout->addWidget(arrow);
    }
    general->addRow(viewLogs_);

    includeBeta_ = new SettingsSwitch;
    includeBeta_->setObjectName(QStringLiteral("includeBeta"));
    // Set before the signal is connected, so building the page neither logs a toggle nor starts a
    // release check. Without preferences the switch stays off.
    if (services_.preferences)
        includeBeta_->setChecked(services_.preferences->value(kIncludeBetaKey, false).toBool());
    general->addRow(settingsRow(new SettingsIconContainer("testtube.2", colors::orange()),
                                rowTitle(i18n::localized(QStringLiteral("settings.general.include_beta"))),
                                includeBeta_));

    autoStop_ = new SettingsSwitch;
    autoStop_->setObjectName(QStringLiteral("autoStopKernelOnDisconnect"));
    general->addRow(settingsRow(
        new SettingsIconContainer("wifi.slash", colors::red()),
        rowTitle(i18n::localized(QStringLiteral("settings.general.auto_stop_kernel_on_disconnect"))),
        autoStop_));

    // One message label serves the whole page. It is added to the column between the two sections,
    // and starts hidden.
    failure_ = textLabel(QString(), 11);
    failure_->setObjectName(QStringLiteral("generalFailure"));
    failure_->setWordWrap(true);
    setTextColor(failure_, colors::red());
    failure_->hide();
    column()->addWidget(failure_);

    SettingsSection* menu = addSection(i18n::localized(QStringLiteral("settings.menu_visibility.title")));
    for (const MenuVisibilityToggle& toggle : menuVisibilityToggles()) {
        auto* control = new SettingsSwitch;
        // Turned on before the connection below is made, so this starting value is not stored as
        // if the user had chosen it.
        control->setChecked(true);
        menu->addRow(settingsRow(new SettingsIconContainer(toggle.icon, toggle.iconColor),
                                 rowTitle(i18n::localized(toggle.title)), control));
        visibility_.append({toggle.keyPath, control});
        // keyPath is copied into the lambda because `toggle` refers to an entry of a temporary
        // list that is gone after the loop. The control is passed along so that the shared handler
        // knows which switch to set back.
        connect(control, &QAbstractButton::toggled, this, [this, keyPath = toggle.keyPath, control](bool on) {
            onVisibilityChanged(keyPath, control, on);
        });
    }
    finish();

    // Connected last, after the starting values are in place, so that building the page runs none
    // of these handlers. load() runs later and does reach them.
    connect(launchAtLogin_, &QAbstractButton::toggled, this,
            &GeneralSettingsDetailView::onLaunchAtLoginChanged);
    // The choice is handed over first, because the notice compares the language that is then in
    // effect with the one shown.
    connect(language_, &QComboBox::currentIndexChanged, this, [this] {
        if (services_.language)
            services_.language->setSelectedLanguage(
                static_cast<LanguageManager::Language>(language_->currentData().toInt()));
        showRestartNotice();
    });
    connect(restartButton_, &QPushButton::clicked, this, [this] {
        // Keeps a second click from asking for another restart. The language service and
        // restartApp are used without a test, since the notice holding this button is visible only
        // when both are set.
        restartButton_->setEnabled(false);
        logInfo(kSettings,
                QStringLiteral("Restart for the language ") + services_.language->effectiveLanguageCode());
        services_.restartApp();
    });
    connect(displayMode_, &QComboBox::currentIndexChanged, this,
            &GeneralSettingsDetailView::onDisplayModeChanged);
    connect(logLevel_, &QComboBox::currentIndexChanged, this, &GeneralSettingsDetailView::onLogLevelChanged);
    connect(viewLogs_, &ClickableRow::clicked, this, &GeneralSettingsDetailView::openLatestLog);
    connect(includeBeta_, &QAbstractButton::toggled, this, &GeneralSettingsDetailView::onIncludeBetaChanged);
    connect(autoStop_, &QAbstractButton::toggled, this, &GeneralSettingsDetailView::onAutoStopChanged);
}

// The texts are chosen when the app starts, so a language other than the one shown needs a restart.
void GeneralSettingsDetailView::showRestartNotice() {
    // Compares language codes, not choices: a different choice that leads to the language already
    // shown needs no restart. Going back to the first choice hides the notice again.
    const bool pending = services_.language && services_.restartApp &&
                         services_.language->effectiveLanguageCode() != i18n::currentLanguage();
    restartNotice_->setVisible(pending);
}

// Finds a switch by the record field it stands for. The result is null for a field that has no
// entry in menuVisibilityToggles().
SettingsSwitch* GeneralSettingsDetailView::visibilitySwitch(bool MenuItemVisibility::*keyPath) const {
    for (const auto& [path, control] : visibility_) {
        if (path == keyPath)
            return control;
    }
    return nullptr;
}

QString GeneralSettingsDetailView::failureText() const {
    // isVisible() is false while the page itself is off screen, even after a message was set.
    // isHidden() looks at the label's own state, so the message is still reported then.
    return failure_->isVisible() || !failure_->isHidden() ? failure_->text() : QString();
}

void GeneralSettingsDetailView::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    // Only the first show loads; coming back to the page keeps the controls as they are. load()
    // sets the same flag, so calling it directly before the first show prevents a second load.
    if (loadStarted_)
        return;
    loadStarted_ = true;
    // An event handler cannot wait for a coroutine, so the load runs detached. It may outlive the
    // page, which load() allows for.
    async::runDetached(load(), QStringLiteral("Settings"), QStringLiteral("General settings load"),
                       controller::errorTextualForm);
}

QCoro::Task<void> GeneralSettingsDetailView::load() {
    // The page can be destroyed while the coroutine is suspended. The guard lives in the
    // coroutine's own frame, so it can still be tested afterwards; when it is null, no member may
    // be touched.
    const QPointer<GeneralSettingsDetailView> self(this);
    loadStarted_ = true;
    bool enabled = false;
    if (services_.launchAtLogin)
        enabled = co_await services_.launchAtLogin->isEnabled();
    if (!self)
        co_return;
    // Read after the wait, so a change stored in the meantime is included. Without a store the
    // defaults are shown.
    const AppSettings record = services_.settingsStore ? services_.settingsStore->load() : AppSettings{};
    // The change handlers run for every value that differs from what the page started with, as
    // when the user changed it (storing the same value again).
    launchAtLogin_->setChecked(enabled);
    selectData(displayMode_, statusBarDisplayModeRawValue(record.statusBarDisplayMode));
    selectData(logLevel_, record.logLevel);
    // The switches start on, so only fields stored as false emit a signal here. Each of those runs
    // onVisibilityChanged(), which saves the same false again and rebuilds the menu.
    for (const auto& [keyPath, control] : visibility_)
        control->setChecked(record.menuItemVisibility.*keyPath);
    autoStop_->setChecked(record.autoStopKernelOnDisconnect);
    // Sent once all controls hold their values; a page destroyed during the wait does not send it.
    Q_EMIT loaded();
}

// Returns false when there is no store, just as when saving fails. The callers therefore treat
// both alike: they set the control back and show the message.
bool GeneralSettingsDetailView::storeField(const std::function<void(AppSettings&)>& change) {
    if (!services_.settingsStore)
        return false;
    // Loads the record afresh for each change instead of keeping a copy, so that fields changed
    // elsewhere since the page was loaded are not overwritten with old values.
    AppSettings record = services_.settingsStore->load();
    change(record);
    return services_.settingsStore->save(record);
}

void GeneralSettingsDetailView::showFailure(const QString& key) {
    failure_->setText(i18n::localized(key));
    failure_->show();
}

// setEnabled() reports whether the change worked. Without the service nothing is attempted and the
// switch stays where the user put it.
void GeneralSettingsDetailView::onLaunchAtLoginChanged(bool on) {
    if (!services_.launchAtLogin)
        return;
    if (services_.launchAtLogin->setEnabled(on))
        return;
    // The autostart entry did not change: the switch shows what holds.
    const QSignalBlocker quiet(launchAtLogin_);
    // The blocker has to be in place first: otherwise setting the switch back would call this
    // handler again with the opposite value. A failed switch to on, for example, goes quietly back
    // to off.
    launchAtLogin_->setChecked(!on);
    showFailure(QStringLiteral("settings.general.launch_at_login_failed"));
}

void GeneralSettingsDetailView::onDisplayModeChanged() {
    // The item data is the mode's stored text. A text that names no mode ends the handler before
    // anything is saved.
    const std::optional<StatusBarDisplayMode> mode =
        statusBarDisplayModeFromRawValue(displayMode_->currentData().toString());
    if (!mode)
        return;
    if (!storeField([mode](AppSettings& record) { record.statusBarDisplayMode = *mode; })) {
        const QSignalBlocker quiet(displayMode_);
        // The signal does not tell which mode was selected before, so the one to return to is read
        // from the store. Without a store it is the picker's starting value.
        selectData(displayMode_,
                   statusBarDisplayModeRawValue(services_.settingsStore
                                                    ? services_.settingsStore->load().statusBarDisplayMode
                                                    : StatusBarDisplayMode::iconOnly));
        showFailure(QStringLiteral("settings.general.save_failed"));
        return;
    }
    // Reached only after a successful save, so the status item is not asked to follow a mode that
    // was rejected. The callback is optional.
    if (services_.updateStatusItem)
        services_.updateStatusItem();
}

void GeneralSettingsDetailView::onLogLevelChanged() {
    const QString level = logLevel_->currentData().toString();
    if (!storeField([level](AppSettings& record) { record.logLevel = level; })) {
        const QSignalBlocker quiet(logLevel_);
        // Goes back to the stored level, or to the picker's starting "info" without a store.
        // Signals are blocked so that this does not try to save again.
        selectData(logLevel_, services_.settingsStore ? services_.settingsStore->load().logLevel
                                                      : QStringLiteral("info"));
        showFailure(QStringLiteral("settings.general.save_failed"));
        return;
    }
    // The saved level is applied right away through the callback, when there is one.
    if (services_.applyLogLevel)
        services_.applyLogLevel();
}

void GeneralSettingsDetailView::onAutoStopChanged(bool on) {
    if (!storeField([on](AppSettings& record) { record.autoStopKernelOnDisconnect = on; })) {
        const QSignalBlocker quiet(autoStop_);
        // A switch has two states, so the previous one is simply the opposite and the store need
        // not be read.
        autoStop_->setChecked(!on);
        showFailure(QStringLiteral("settings.general.save_failed"));
        return;
    }
    logInfo(kSettings, QStringLiteral("Auto stop kernel on disconnect: ") + boolText(on));
}

// Differs from the other handlers: the value goes to the preferences, and there is no save result
// to act on. setValue() and sync() come before the release check, so the new choice is already
// stored when it starts. The log entry and the check happen even without preferences.
void GeneralSettingsDetailView::onIncludeBetaChanged(bool on) {
    if (services_.preferences) {
        services_.preferences->setValue(kIncludeBetaKey, on);
        services_.preferences->sync();
    }
    logInfo(kSettings, QStringLiteral("Beta testing toggled: ") + boolText(on));
    if (services_.checkRecentReleases)
        services_.checkRecentReleases();
}

// Shared by all the menu switches. The member pointer picks the field: turning the statistics row
// off arrives as showStatistics with false and changes that field alone.
void GeneralSettingsDetailView::onVisibilityChanged(bool MenuItemVisibility::*keyPath, SettingsSwitch* toggle,
                                                    bool on) {
    if (!storeField([keyPath, on](AppSettings& record) { record.menuItemVisibility.*keyPath = on; })) {
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(!on);
        showFailure(QStringLiteral("settings.general.save_failed"));
        return;
    }
    // The menu is rebuilt only after the save succeeded; a rejected change leaves it as it was.
    if (services_.rebuildMenu)
        services_.rebuildMenu();
}

void GeneralSettingsDetailView::openLatestLog() {
    // Both callbacks are needed, one to find the file and one to open it. When no log file is
    // found the click does nothing.
    if (!services_.latestLogFile || !services_.openUrl)
        return;
    if (const std::optional<QString> path = services_.latestLogFile())
        settingsOpener(services_)(QUrl::fromLocalFile(*path));
}

} // namespace tarnwick::settings

#include "moc_GeneralSettingsDetailView.cpp"
