/*
 * Shows the configurations as cards and turns clicks into commands. Data comes in from the mirror:
 * its signals run syncCards, which passes list and selection to showConfigs, and that reuses cards
 * by file name and calls layoutCards when the order changed. Control goes out from a card or
 * toolbar button through a request method, which checks or asks first where needed, then calls the
 * bridge or the config manager, or opens a sheet. The request methods never edit the cards
 * themselves; a change shows up when the mirror reports it.
 */
#include "dashboard/configs/ConfigsPage.h"

#include "common/i18n/Localization.h"
#include "common/log/ReportSink.h"
#include "common/names/ShownName.h"
#include "common/profiles/ImportedProfileName.h"
#include "common/profiles/ProfileFileNames.h"
#include "common/symbols/SymbolIcons.h"
#include "dashboard/configs/ConfigCard.h"
#include "dashboard/configs/ConfigSheets.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "dashboard/shell/state/TrayMirror.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tarnwick::dashboard::configs {

namespace {

// Keys are plain ASCII, so Latin-1 reads them exactly. A placeholder such as %1 is part of the key
// and is filled in by the caller after the lookup.
QString configsText(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

// Colour and pixel ratio are read from the widget at the time of the call, so the result is a
// fixed picture and has to be made again to follow a change in either.
QIcon buttonSymbolIcon(const QString& symbol, const QWidget* widget, qreal angle = 0) {
    QImage image = symbols::symbolImage(symbol, widget->palette().color(QPalette::ButtonText), QSizeF(16, 16),
                                        14, widget->devicePixelRatioF());
    // An upright icon skips the transform and keeps its sharp pixels; a null image has no size to
    // cut back to.
    if (angle != 0 && !image.isNull()) {
        const QSize size = image.size();
        // A 32 by 32 picture turned by 45 degrees grows to about 46 pixels a side, so about 7 come
        // off each edge below. Without that cut the icon would seem to shrink and swell during the
        // turn.
        image = image.transformed(QTransform().rotate(angle), Qt::SmoothTransformation);
        // Rotation grows the picture; keep its centre and size.
        image = image.copy((image.width() - size.width()) / 2, (image.height() - size.height()) / 2,
                           size.width(), size.height());
    }
    return QIcon(QPixmap::fromImage(image));
}

// The icon takes its colour from the parent, not from the button. The update button's turning
// frames are drawn from the same widget, so the tint does not jump when the turn starts.
QToolButton* toolbarButton(const char* titleKey, const char* helpKey, const QString& symbol,
                           QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(configsText(titleKey));
    button->setToolTip(configsText(helpKey));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setProperty("symbol", symbol);
    button->setIcon(buttonSymbolIcon(symbol, parent));
    return button;
}

} // namespace

// The pointer owns the dialog although it has a Qt parent as well: a deleted child leaves its
// parent's list, so it is freed once as long as the parent outlives the pointer.
std::unique_ptr<QFileDialog> makeImportDialog(QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent, configsText("configs.import"), QDir::homePath(),
                                                QStringLiteral("YAML (*.yaml *.yml)"));
    dialog->setObjectName(QStringLiteral("importDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return dialog;
}

QString chooseYamlFile(QWidget* parent) {
    const std::unique_ptr<QFileDialog> dialog = makeImportDialog(parent);
    // exec() runs a nested event loop, so signals and timers still reach the page while the dialog
    // is open. Acceptance without a selection counts as a cancel, which also keeps first() from
    // being called on an empty list.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return QString();
    return dialog->selectedFiles().first();
}

ConfigsPage::ConfigsPage(ConfigsPageServices services, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services)) {
    setObjectName(QStringLiteral("configsPage"));
    // Only missing hooks get a default. isMainAppRunning and explainNeedsTrayApp may stay empty,
    // and trayAppTakes tests both before calling them. The defaults must be in place before
    // syncCards runs at the end, because it gives services_.now to each new card.
    if (!services_.ask)
        services_.ask = [this](const ModalQuestion& question) { return askModally(this, question); };
    if (!services_.chooseFile)
        services_.chooseFile = &chooseYamlFile;
    if (!services_.now)
        services_.now = [] { return QDateTime::currentDateTime(); };
    if (!services_.alert)
        services_.alert = &showAlertBox;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(kMargin, 8, kMargin, 0);
    QLabel* title = new QLabel(configsText("dashboard.title"), this);
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() + 3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    toolbar->addWidget(title);
    toolbar->addStretch(1);
    import_ =
        toolbarButton("configs.import", "configs.import.help", QStringLiteral("square.and.arrow.down"), this);
    add_ = toolbarButton("configs.add_subscription", "configs.add_subscription.help",
                         QStringLiteral("plus.circle"), this);
    updateAll_ = toolbarButton("configs.update_all", "configs.update_all.help",
                               QStringLiteral("arrow.clockwise"), this);
    toolbar->addWidget(import_);
    toolbar->addWidget(add_);
    toolbar->addWidget(updateAll_);
    column->addLayout(toolbar);
    connect(import_, &QToolButton::clicked, this, &ConfigsPage::importConfig);
    connect(add_, &QToolButton::clicked, this, &ConfigsPage::showAddSubscription);
    connect(updateAll_, &QToolButton::clicked, this, &ConfigsPage::requestUpdateAll);

    // One turn forward when the update is asked for, one back when the flag clears.
    turn_ = new QVariantAnimation(this);
    // No start or end value is set here: setUpdatingAll chooses them for each turn, since the
    // direction differs.
    turn_->setDuration(600);
    turn_->setEasingCurve(QEasingCurve::Linear);
    // Each frame is drawn afresh from the symbol at the full angle. Turning the previous frame a
    // little further would blur it more with each step.
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& angle) {
        updateAll_->setIcon(buttonSymbolIcon(QStringLiteral("arrow.clockwise"), this, angle.toReal()));
    });

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // With the bar always there, the viewport width does not depend on the content height. A bar
    // that came and went could change the column count, and with it the height that decides
    // whether the bar is needed.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* body = new QWidget(scroll_);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    // The grid has no layout. layoutCards places the cards by hand and must also set the minimum
    // size, or the scroll area would not know how far to scroll.
    grid_ = new QWidget(body);
    bodyColumn->addWidget(grid_);

    empty_ = new QWidget(body);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(0, 40, 0, 40);
    emptyColumn->setSpacing(12);
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.55);
    auto* symbol = new QLabel(empty_);
    symbol->setPixmap(QPixmap::fromImage(symbols::symbolImage(QStringLiteral("doc.badge.plus"), secondary,
                                                              QSizeF(48, 48), 40, devicePixelRatioF())));
    symbol->setAlignment(Qt::AlignHCenter);
    // Both labels start without text: showConfigs fills them, as the wording depends on whether a
    // list has arrived.
    auto* emptyTitle = emptyTitle_ = new QLabel(empty_);
    emptyTitle->setObjectName(QStringLiteral("emptyTitle"));
    emptyTitle->setTextFormat(Qt::PlainText);
    QFont headline = emptyTitle->font();
    headline.setBold(true);
    emptyTitle->setFont(headline);
    emptyTitle->setAlignment(Qt::AlignHCenter);
    auto* emptyText = emptyText_ = new QLabel(empty_);
    emptyText->setObjectName(QStringLiteral("emptyText"));
    emptyText->setTextFormat(Qt::PlainText);
    emptyText->setWordWrap(true);
    emptyText->setAlignment(Qt::AlignHCenter);
    QPalette pal = emptyText->palette();
    pal.setColor(QPalette::WindowText, secondary);
    emptyText->setPalette(pal);
    QFont caption = emptyText->font();
    caption.setPointSizeF(caption.pointSizeF() - 1);
    emptyText->setFont(caption);
    emptyColumn->addWidget(symbol);
    emptyColumn->addWidget(emptyTitle);
    emptyColumn->addWidget(emptyText);
    bodyColumn->addWidget(empty_);
    // Takes up the spare height, so a short grid stays at the top.
    bodyColumn->addStretch(1);
    scroll_->setWidget(body);
    scroll_->viewport()->installEventFilter(this);
    column->addWidget(scroll_, 1);

    // Both signals lead to the same full sync. If one change raises both, the second run finds the
    // same cards in the same order and skips the layout.
    connect(&services_.mirror, &TrayMirror::configItemsChanged, this, &ConfigsPage::syncCards);
    connect(&services_.mirror, &TrayMirror::selectedConfigChanged, this, &ConfigsPage::syncCards);
    // Connecting does not replay earlier signals, so what the mirror already holds is read once
    // here.
    syncCards();
}

ConfigsPage::~ConfigsPage() = default;

QList<ConfigCard*> ConfigsPage::cards() const {
    return order_;
}

// Asks for the explicit hidden flag, not for visibility, so the answer is also right while the
// page itself is not on screen.
bool ConfigsPage::isShowingEmptyState() const {
    return !empty_->isHidden();
}

// n cards need only n - 1 gaps, so one gap is added to the width before dividing. A viewport of
// 840 leaves 800 between the margins: (800 + 16) / 266 gives 3 columns, which need 782. A viewport
// too narrow for one card still counts as one column.
int ConfigsPage::columnCount() const {
    const int available = scroll_->viewport()->width() - 2 * kMargin;
    return std::max(1, (available + kSpacing) / (kCardMinWidth + kSpacing));
}

void ConfigsPage::syncCards() {
    showConfigs(services_.mirror.configItems(), services_.mirror.selectedConfig());
}

// Works by moving cards from the old map to a new one. Each card still in the list is taken out of
// byFileName_, so what remains there after the loop is exactly the cards whose files have gone.
void ConfigsPage::showConfigs(const QList<ConfigItem>& items, const QString& selected) {
    QHash<QString, ConfigCard*> kept;
    QList<ConfigCard*> order;
    order.reserve(items.size());
    for (const ConfigItem& item : items) {
        // The list is keyed by file name; a repeated name shows once.
        if (kept.contains(item.fileName))
            continue;
        const bool current = item.fileName == selected;
        // take() removes a known card from the old map and gives null for an unknown name, so one
        // call answers both whether to reuse and what to discard.
        ConfigCard* card = byFileName_.take(item.fileName);
        if (card) {
            card->setItem(item, current);
        } else {
            card = new ConfigCard(item, current, services_.now, grid_);
            ++cardsBuilt_;
            // Each action reads the card's item as it is when the user acts.
            connect(card, &ConfigCard::selectRequested, this, [this, card] { requestSwitch(card->item()); });
            connect(card, &ConfigCard::deleteRequested, this, [this, card] { requestDelete(card->item()); });
            connect(card, &ConfigCard::openFileRequested, this, [this, card] { openFile(card->item()); });
            connect(card, &ConfigCard::updateSubscriptionRequested, this,
                    [this, card] { requestSubscriptionUpdate(card->item()); });
            connect(card, &ConfigCard::editSubscriptionRequested, this,
                    [this, card] { requestSubscriptionEdit(card->item()); });
            connect(card, &ConfigCard::editLocalConfigRequested, this,
                    [this, card] { requestLocalConfigEdit(card->item()); });
            // A child added to a parent that is already visible stays hidden until it is shown.
            // Its position comes from layoutCards, which is sure to run because a new card makes
            // the order differ.
            card->show();
        }
        kept.insert(item.fileName, card);
        order.append(card);
    }
    // Later: the card may be inside its own signal (a question open over a click on it).
    for (ConfigCard* gone : std::as_const(byFileName_)) {
        // Deletion waits for the event loop, so the card is hidden now to keep it from being seen
        // or clicked in the meantime.
        gone->hide();
        gone->deleteLater();
    }
    byFileName_ = std::move(kept);
    // Compares card pointers, not contents: a new name or selection mark on the same cards moves
    // nothing. This has to come before order_ is overwritten.
    const bool layoutChanged = order != order_;
    order_ = std::move(order);
    // Before the tray app has sent its list there may well be profiles: none are shown, and the
    // page says where they come from.
    const bool listed = services_.mirror.hasConfigList();
    emptyTitle_->setText(configsText(listed ? "configs.empty.title" : "configs.waiting.title"));
    emptyText_->setText(configsText(listed ? "configs.empty.description" : "configs.waiting.description"));
    empty_->setHidden(!order_.isEmpty());
    grid_->setHidden(order_.isEmpty());
    if (layoutChanged)
        layoutCards();
}

// Shares the width out evenly among the columns. With a viewport of 840 and 3 columns, a card is
// (800 - 32) / 3 = 256 wide; the card at index 4 lands in row 1, column 1, at x = 20 + 272 = 292.
// It reads only the current width and order_, so it can be called at any time and repeated freely.
void ConfigsPage::layoutCards() {
    const int columns = columnCount();
    const int width = scroll_->viewport()->width() - 2 * kMargin;
    // The lower bound matters only in a narrow window: a viewport of 240 leaves 200, yet the card
    // stays 250 wide.
    const int cardWidth = std::max(kCardMinWidth, (width - (columns - 1) * kSpacing) / columns);
    int index = 0;
    for (ConfigCard* card : std::as_const(order_)) {
        const int row = index / columns;
        const int col = index % columns;
        card->setGeometry(kMargin + col * (cardWidth + kSpacing),
                          kMargin + row * (ConfigCard::kCardHeight + kSpacing), cardWidth,
                          ConfigCard::kCardHeight);
        ++index;
    }
    // Division rounded up: 7 cards in 3 columns give (7 + 2) / 3 = 3 rows.
    const int rows = (int(order_.size()) + columns - 1) / columns;
    // No rows is its own case, as the formula would otherwise count -1 gaps and leave the margins
    // standing.
    grid_->setMinimumHeight(rows == 0 ? 0
                                      : 2 * kMargin + rows * ConfigCard::kCardHeight + (rows - 1) * kSpacing);
    // Room for one column of the smallest cards. Below that width the scroll area scrolls sideways
    // instead of squeezing the grid.
    grid_->setMinimumWidth(kCardMinWidth + 2 * kMargin);
}

void ConfigsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutCards();
}

// While the page is hidden its inner widgets may not have been given their sizes yet, so the cards
// are placed again once it is shown.
void ConfigsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layoutCards();
}

bool ConfigsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize)
        layoutCards();
    // The event is passed on, not consumed, so the scroll area still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// The name is stored before the question opens, and the check and both calls after it read that
// copy instead of the item.
void ConfigsPage::requestSwitch(const ConfigItem& item) {
    pendingConfigSwitch_ = item.fileName;
    const bool confirmed = services_.ask(
        ModalQuestion{QStringLiteral("configs.switchQuestion"), configsText("overview.config.switch.title"),
                      configsText("common.restart.kernel.message"),
                      configsText("overview.config.switch.confirm"), QMessageBox::DestructiveRole});
    // A name that does not pass as a profile file name ends here without a message, even after a
    // yes.
    if (!confirmed || !profiles::isProfileFileName(pendingConfigSwitch_))
        return;
    // Marked at once; the tray app's next list has the last word.
    services_.mirror.setSelectedConfig(pendingConfigSwitch_);
    services_.bridge.postSwitchConfig(pendingConfigSwitch_);
}

void ConfigsPage::requestDelete(const ConfigItem& item) {
    // The display name serves the question only; the command uses the file name. The translated
    // text must keep its %1, or the name would be missing from it. With a single arg() call, a
    // percent sign in the name is not expanded again.
    const QString message = configsText("configs.delete.message %1").arg(names::shownName(item.displayName));
    const bool confirmed = services_.ask(
        ModalQuestion{QStringLiteral("configs.deleteQuestion"), configsText("configs.delete.title"), message,
                      configsText("common.delete"), QMessageBox::DestructiveRole});
    if (!confirmed || !profiles::isProfileFileName(item.fileName))
        return;
    services_.configManager.deleteConfig(item.fileName);
}

void ConfigsPage::openFile(const ConfigItem& item) {
    if (profiles::isProfileFileName(item.fileName))
        services_.configManager.openConfigFile(item.fileName);
}

void ConfigsPage::requestSubscriptionUpdate(const ConfigItem& item) {
    // An absent and an empty id are treated alike, as nothing to update.
    if (item.subscriptionId && !item.subscriptionId->isEmpty())
        services_.configManager.updateSubscription(*item.subscriptionId);
}

void ConfigsPage::requestSubscriptionEdit(const ConfigItem& item) {
    present(new EditSubscriptionSheet(services_.configManager, item, this));
}

void ConfigsPage::requestLocalConfigEdit(const ConfigItem& item) {
    present(new EditLocalConfigSheet(services_.configManager, item, this));
}

void ConfigsPage::showAddSubscription() {
    present(new AddSubscriptionSheet(services_.configManager, services_.isMainAppRunning, this));
}

// Takes over a sheet made with new: it is freed when closed, so it must not live on the stack. The
// page tracks one sheet at a time, and a former one is deleted later because it may still be
// handling an event. sheet_ is a QPointer and becomes null by itself once its sheet is gone.
void ConfigsPage::present(ConfigSheet* sheet) {
    if (sheet_)
        sheet_->deleteLater();
    sheet_ = sheet;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

// The user gets one message at most: explainNeedsTrayApp is tried first, and the alert follows
// only if that hook is unset or returns false. The log line is written in both cases.
bool ConfigsPage::trayAppTakes(const char* actionKey, std::string_view logLine) {
    if (!services_.isMainAppRunning || services_.isMainAppRunning())
        return true;
    log::report(log::Level::Warning, "Configs", logLine);
    const QString action = configsText(actionKey);
    if (services_.explainNeedsTrayApp && services_.explainNeedsTrayApp(action))
        return false;
    services_.alert(this, action, i18n::withArguments(configsText("dashboard.banner.needs_tray"), {action}));
    return false;
}

void ConfigsPage::importConfig() {
    // Nobody would copy the file in: said before a file is chosen for nothing.
    if (!trayAppTakes("configs.import", "Import not sent: Tarnwick is not running"))
        return;
    const QString path = services_.chooseFile(this);
    if (path.isEmpty())
        return;
    // isFile() looks through a link at its target, so links need a test of their own. The name is
    // checked in the form it would be stored under, not as it was chosen.
    const QFileInfo file(path);
    // The tray app copies what it is given: only a plain YAML file, never a link or a device.
    // The dialog offers ".YAML" as well; the tray app stores it under ".yaml".
    if (file.isSymLink() || !file.isFile() ||
        !profiles::isProfileFileName(profiles::importedProfileName(file.fileName())))
        return;
    // The tray app may have gone while the dialog was open.
    if (!trayAppTakes("configs.import", "Import not sent: Tarnwick is not running"))
        return;
    // Sent as an absolute path, because another process would resolve a relative one against its
    // own working folder.
    services_.configManager.importConfig(file.absoluteFilePath());
}

void ConfigsPage::requestUpdateAll() {
    // The flag is tested first, so a repeated request during the feedback time is dropped without
    // a log line or an alert.
    if (isUpdatingAll_ || !trayAppTakes("configs.update_all", "Update all not sent: Tarnwick is not running"))
        return;
    const bool confirmed = services_.ask(ModalQuestion{
        QStringLiteral("configs.updateAllQuestion"), configsText("configs.update_all.confirm.title"),
        configsText("configs.update_all.confirm.message"), configsText("configs.update_all.confirm"),
        QMessageBox::DestructiveRole});
    // Asked again, since the tray app may have quit while the question was open.
    if (!confirmed || !trayAppTakes("configs.update_all", "Update all not sent: Tarnwick is not running"))
        return;
    setUpdatingAll(true);
    services_.bridge.postUpdateAllSubs();
    async::Clock* clock = &services_.clock;
    // The wait may end after the page has gone, so the task gets a QPointer and the clock's
    // address instead of the page itself. The clock has to outlive the wait.
    QPointer<ConfigsPage> self(this);
    updateAllReset_.replace([clock, self](async::CancellationToken token) {
        return clearUpdatingAllLater(clock, kUpdateAllFeedback, self, token);
    });
}

// A static function with its arguments by value: the coroutine frame holds its own copies, so it
// needs neither the lambda that started it nor a living page when it resumes.
QCoro::Task<void> ConfigsPage::clearUpdatingAllLater(async::Clock* clock, std::chrono::milliseconds delay,
                                                     QPointer<ConfigsPage> self,
                                                     async::CancellationToken token) {
    auto waiting = clock->sleepFor(delay);
    co_await std::move(waiting);
    if (token.isCancelled() || !self)
        co_return;
    // Time alone clears the flag, 1000 ms after the request. It does not mean that the updates
    // have finished.
    self->setUpdatingAll(false);
}

// Flag, button and animation change together here. The forward turn takes 600 ms, so the icon
// rests at 360 degrees for about 400 ms before the turn back. That one ends at 0, where
// buttonSymbolIcon draws the plain picture again.
void ConfigsPage::setUpdatingAll(bool updating) {
    isUpdatingAll_ = updating;
    updateAll_->setEnabled(!updating);
    turn_->stop();
    turn_->setStartValue(updating ? 0.0 : 360.0);
    turn_->setEndValue(updating ? 360.0 : 0.0);
    turn_->start();
}

} // namespace tarnwick::dashboard::configs

#include "moc_ConfigsPage.cpp"
