/*
 * Builds the modal forms that add a subscription, edit one or rename a local file, and passes the
 * checked input to the configuration manager. The base constructor lays out the frame with an
 * empty form_; each subclass then appends its rows, connects the confirm button and calls its own
 * refreshConfirm once to set the button's first state. Every edit of a checked field runs
 * refreshConfirm again, and a click on confirm runs the subclass's sending method, which repeats
 * the needed checks. The add sheet then waits for the manager's subscriptionAddFinished signal,
 * while the other two close without waiting.
 */
#include "dashboard/configs/ConfigSheets.h"

#include "common/i18n/Localization.h"
#include "common/log/ReportSink.h"
#include "common/palette/SystemColor.h"
#include "common/profiles/ProfileFileNames.h"
#include "common/subscriptions/SubscriptionUrl.h"
#include "dashboard/shell/state/DashboardBridge.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

namespace tarnwick::dashboard::configs {

namespace {

// For keys written as literals in this code; keys held in a QString go to i18n::localized
// directly.
QString loc(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

// QLabel guesses the format by default and would render markup found in a name, an address or an
// error message. Plain text shows it as it is written.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QColor secondaryText(const QWidget* widget) {
    QColor c = widget->palette().color(QPalette::WindowText);
    c.setAlphaF(0.55);
    return c;
}

} // namespace

// The address goes out trimmed, but a name that isn't blank is kept exactly as typed, outer spaces
// included. The request's name is never empty: a blank one falls back to the host, and failing
// that to a fixed text.
std::optional<AddSubscriptionRequest> addSubscriptionRequest(const QString& url, const QString& name,
                                                             UpdateInterval interval) {
    const QString trimmed = url.trimmed();
    const std::optional<QUrl> parsed = subscriptions::subscriptionUrl(trimmed);
    if (!parsed)
        return std::nullopt;
    AddSubscriptionRequest request;
    request.url = trimmed;
    request.name = name.trimmed().isEmpty() ? parsed->host() : name;
    if (request.name.isEmpty())
        request.name = QStringLiteral("New Subscription");
    request.updateInterval = updateIntervalSeconds(interval);
    return request;
}

bool isUsableSubscriptionName(const QString& name) {
    return !name.trimmed().isEmpty();
}

// With "home.yaml" as the old name, "work" becomes "work.yaml", "work.yaml" stays, and "work.json"
// becomes "work.json.yaml". The comparison is case-sensitive, so "work.YAML" gets a second ending
// too. An empty `typed` would give just ".yaml", so callers have to rule that out first.
QString renamedFileName(const QString& fileName, const QString& typed) {
    const QString trimmed = typed.trimmed();
    // Only what follows the last dot counts as the extension: "home.v2.yaml" keeps "yaml". Without
    // a dot there is nothing to keep and the typed name stands alone.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return trimmed;
    const QString extension = fileName.mid(dot + 1);
    if (trimmed.endsWith(QLatin1Char('.') + extension))
        return trimmed;
    return trimmed + QLatin1Char('.') + extension;
}

bool canRename(const ConfigItem& config, const QString& typed) {
    const QString trimmed = typed.trimmed();
    return !trimmed.isEmpty() && trimmed != config.displayName;
}

// The confirm button is created here but connected in the subclasses, since each sends something
// else. refreshConfirm can't be called from here either: it is pure virtual, and the subclass's
// fields don't exist yet.
ConfigSheet::ConfigSheet(const QString& titleKey, const QString& descriptionKey, const QString& confirmKey,
                         QWidget* parent)
    : QDialog(parent) {
    setModal(true);
    setWindowTitle(i18n::localized(titleKey));
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    QLabel* title = plainLabel(i18n::localized(titleKey), this);
    QFont headline = title->font();
    headline.setPointSizeF(headline.pointSizeF() + 2);
    headline.setBold(true);
    title->setFont(headline);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);

    QLabel* description = plainLabel(i18n::localized(descriptionKey), this);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignHCenter);
    QPalette pal = description->palette();
    pal.setColor(QPalette::WindowText, secondaryText(this));
    description->setPalette(pal);
    column->addWidget(description);

    // Placed between the description and the buttons while still empty, so rows added later by the
    // subclasses land there in the order of the calls.
    form_ = new QVBoxLayout;
    form_->setSpacing(16);
    column->addLayout(form_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    cancel_ = new QPushButton(loc("common.cancel"), this);
    // Buttons in a QDialog are auto-default, and Cancel would take over Enter once it had the
    // focus. Switching that off leaves Enter with the confirm button.
    cancel_->setAutoDefault(false);
    confirm_ = new QPushButton(i18n::localized(confirmKey), this);
    confirm_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);
    // Ties the dialog's size to its layout, so the sheet grows when the error row appears and
    // shrinks when it is hidden.
    column->setSizeConstraint(QLayout::SetFixedSize);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// An empty key still yields a label of full width, which keeps the control in its column. The
// control is forced to kFieldWidth, so a narrower one has to be wrapped, as makeIntervalPicker
// does.
void ConfigSheet::addRow(const QString& labelKey, QWidget* control, Qt::Alignment alignment) {
    auto* row = new QHBoxLayout;
    QLabel* label = plainLabel(labelKey.isEmpty() ? QString() : i18n::localized(labelKey), this);
    label->setFixedWidth(kLabelWidth);
    label->setAlignment(Qt::AlignRight | (alignment == Qt::AlignTop ? Qt::AlignTop : Qt::AlignVCenter));
    // Lowers the label a little so that it doesn't sit tight against the top edge of a control
    // that can span several lines.
    if (alignment == Qt::AlignTop)
        label->setContentsMargins(0, 4, 0, 0);
    row->addWidget(label, 0, alignment);
    control->setFixedWidth(kFieldWidth);
    row->addWidget(control, 0, alignment);
    row->addStretch(1);
    form_->addLayout(row);
}

// Call it after the last addRow, so the message appears below the fields. A sheet that leaves it
// out must not call showError, which uses both pointers unchecked; hideError and errorMessage cope
// without the row.
void ConfigSheet::addErrorRow() {
    error_ = plainLabel(QString(), this);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, palette::systemColor(palette::SystemColor::red));
    error_->setPalette(red);
    error_->setWordWrap(true);
    errorRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(errorRow_);
    row->setContentsMargins(0, 0, 0, 0);
    // Skips the label column and the gap after it, so the message lines up with the left edge of
    // the fields.
    row->addSpacing(kLabelWidth + row->spacing());
    error_->setFixedWidth(kFieldWidth);
    row->addWidget(error_);
    row->addStretch(1);
    form_->addWidget(errorRow_);
    errorRow_->hide();
}

void ConfigSheet::showError(const QString& message) {
    error_->setText(message);
    errorRow_->show();
}

void ConfigSheet::hideError() {
    if (errorRow_)
        errorRow_->hide();
}

QString ConfigSheet::errorMessage() const {
    // isHidden() asks whether the row itself was hidden. isVisible() would also be false while the
    // dialog as a whole isn't on screen, and the message would be lost.
    return !errorRow_ || errorRow_->isHidden() ? QString() : error_->text();
}

// Each entry carries its enum value as an int, which the sheets cast back from currentData() when
// they send. The entries follow allUpdateIntervals(), so an index in that list is also the index
// in the picker.
QComboBox* ConfigSheet::makeIntervalPicker(UpdateInterval selected) {
    auto* picker = new QComboBox(this);
    for (const UpdateInterval interval : allUpdateIntervals())
        picker->addItem(updateIntervalDisplayName(interval), int(interval));
    picker->setCurrentIndex(int(allUpdateIntervals().indexOf(selected)));
    // addRow widens whatever it is given to 280, so it gets the slot and the picker keeps its 140.
    picker->setFixedWidth(140);
    // The picker sits in a 280-point slot, left-aligned.
    auto* slot = new QWidget(this);
    auto* layout = new QHBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(picker);
    layout->addStretch(1);
    addRow(QStringLiteral("configs.subscription.update_interval"), slot);
    return picker;
}

AddSubscriptionSheet::AddSubscriptionSheet(DashboardConfigManager& configManager,
                                           MainAppCheck isMainAppRunning, QWidget* parent)
    : ConfigSheet(QStringLiteral("configs.add_subscription.title"),
                  QStringLiteral("configs.add_subscription.description"), QStringLiteral("common.confirm"),
                  parent)
    , configManager_(configManager)
    , isMainAppRunning_(std::move(isMainAppRunning)) {
    setObjectName(QStringLiteral("addSubscriptionSheet"));
    name_ = new QLineEdit(this);
    name_->setPlaceholderText(loc("configs.subscription.name.placeholder"));
    addRow(QStringLiteral("configs.subscription.name"), name_);
    url_ = new QLineEdit(this);
    url_->setPlaceholderText(loc("configs.subscription.url.placeholder"));
    addRow(QStringLiteral("configs.subscription.url"), url_);
    interval_ = makeIntervalPicker(UpdateInterval::oneDay);
    addErrorRow();
    connect(url_, &QLineEdit::textChanged, this, &AddSubscriptionSheet::refreshConfirm);
    connect(confirmButton(), &QPushButton::clicked, this, &AddSubscriptionSheet::addSubscription);
    // The signal reports on additions in general, not just this sheet's, which is why finishAdding
    // compares the address.
    connect(&configManager_, &DashboardConfigManager::subscriptionAddFinished, this,
            &AddSubscriptionSheet::finishAdding);
    refreshConfirm();
}

// Uses the same address check as addSubscriptionRequest, so an enabled button means a request can
// be built. The name plays no part, because a blank one has a fallback.
void AddSubscriptionSheet::refreshConfirm() {
    const bool valid = subscriptions::subscriptionUrl(url_->text().trimmed()).has_value();
    confirmButton()->setEnabled(valid && !isAdding_);
}

void AddSubscriptionSheet::addSubscription() {
    const auto interval = static_cast<UpdateInterval>(interval_->currentData().toInt());
    const std::optional<AddSubscriptionRequest> request =
        addSubscriptionRequest(url_->text(), name_->text(), interval);
    // A click should not get here in either state, as the button is disabled then; the test keeps
    // a second command from going out whatever the way in.
    if (!request || isAdding_)
        return;
    // Nobody would answer: say so here, with what was typed kept.
    if (isMainAppRunning_ && !isMainAppRunning_()) {
        log::report(log::Level::Warning, "Configs", "Add subscription not sent: Tarnwick is not running");
        showError(i18n::withArguments(loc("dashboard.banner.needs_tray"), {loc("configs.add_subscription")}));
        return;
    }
    // The flag and the address are set before the command is sent, so that even an answer arriving
    // during the call is recognised by finishAdding.
    isAdding_ = true;
    sentUrl_ = request->url;
    hideError();
    // The fields are locked so that the form keeps showing what was sent. Cancel stays enabled
    // during the wait, but closing the sheet doesn't call the command back.
    for (QWidget* field :
         {static_cast<QWidget*>(name_), static_cast<QWidget*>(url_), static_cast<QWidget*>(interval_)})
        field->setEnabled(false);
    refreshConfirm();
    configManager_.addSubscription(request->url, request->name, request->updateInterval);
}

void AddSubscriptionSheet::finishAdding(const QString& url, bool success, const QString& message) {
    // Drops answers for other addresses and any that come when nothing is pending. The comparison
    // is exact, against the trimmed address that was sent.
    if (!isAdding_ || url != sentUrl_)
        return;
    isAdding_ = false;
    if (success) {
        accept();
        return;
    }
    // Everything typed stays, to be corrected and confirmed again.
    for (QWidget* field :
         {static_cast<QWidget*>(name_), static_cast<QWidget*>(url_), static_cast<QWidget*>(interval_)})
        field->setEnabled(true);
    showError(message.isEmpty() ? loc("common.error") : message);
    // Must follow the reset of isAdding_, or confirm would stay disabled.
    refreshConfirm();
    // Works only after the fields are enabled again, as a disabled widget can't take the focus.
    url_->setFocus();
}

// Keeps its own copy of the item, so changes to the list don't reach an open sheet. There is no
// error row here: the name is the only input that can be wrong, and the disabled Save button
// covers that.
EditSubscriptionSheet::EditSubscriptionSheet(DashboardConfigManager& configManager, ConfigItem config,
                                             QWidget* parent)
    : ConfigSheet(QStringLiteral("configs.edit_subscription.title"),
                  QStringLiteral("configs.edit_subscription.description"), QStringLiteral("common.save"),
                  parent)
    , configManager_(configManager)
    , config_(std::move(config)) {
    setObjectName(QStringLiteral("editSubscriptionSheet"));
    name_ = new QLineEdit(config_.displayName, this);
    name_->setPlaceholderText(loc("configs.subscription.name.placeholder"));
    addRow(QStringLiteral("configs.subscription.name"), name_);
    url_ = plainLabel(config_.url.value_or(QString()), this);
    url_->setWordWrap(true);
    // Caps a long wrapped address at about two lines. The line height is measured before the
    // 12-pixel font is set.
    url_->setMaximumHeight(url_->fontMetrics().lineSpacing() * 2 + 2);
    QFont small = url_->font();
    small.setPixelSize(12);
    url_->setFont(small);
    QPalette pal = url_->palette();
    pal.setColor(QPalette::WindowText, secondaryText(this));
    url_->setPalette(pal);
    // The address can't be edited here, but it can be selected for copying.
    url_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addRow(QStringLiteral("configs.subscription.url"), url_, Qt::AlignTop);
    // An interval no case has (7200 s) shows one day; none at all starts there too.
    interval_ = makeIntervalPicker(config_.updateInterval ? updateIntervalFrom(*config_.updateInterval)
                                                          : UpdateInterval::oneDay);
    connect(name_, &QLineEdit::textChanged, this, &EditSubscriptionSheet::refreshConfirm);
    connect(confirmButton(), &QPushButton::clicked, this, &EditSubscriptionSheet::saveChanges);
    refreshConfirm();
}

void EditSubscriptionSheet::refreshConfirm() {
    confirmButton()->setEnabled(isUsableSubscriptionName(name_->text()) && !isSaving_);
}

// The flag is raised before anything is sent, so a repeated click can't send the change twice. The
// name goes out as typed; only the check looks at a trimmed copy.
void EditSubscriptionSheet::saveChanges() {
    if (isSaving_ || !isUsableSubscriptionName(name_->text()))
        return;
    isSaving_ = true;
    refreshConfirm();
    // Only a subscription's own id goes out; anything else in the list is not one.
    const QString id = config_.subscriptionId.value_or(QString());
    // A missing id parses to a null QUuid just like a malformed one. In both cases no command is
    // sent and the sheet still closes.
    if (!QUuid::fromString(id).isNull()) {
        const auto interval = static_cast<UpdateInterval>(interval_->currentData().toInt());
        configManager_.editSubscription(id, name_->text(), updateIntervalSeconds(interval));
    }
    accept();
}

// The new-name field starts with the display name, which canRename counts as no change, so Save
// stays disabled until something else is typed.
EditLocalConfigSheet::EditLocalConfigSheet(DashboardConfigManager& configManager, ConfigItem config,
                                           QWidget* parent)
    : ConfigSheet(QStringLiteral("configs.edit_local.title"),
                  QStringLiteral("configs.edit_local.description"), QStringLiteral("common.save"), parent)
    , configManager_(configManager)
    , config_(std::move(config)) {
    setObjectName(QStringLiteral("editLocalConfigSheet"));
    QLabel* original = plainLabel(config_.fileName, this);
    QFont small = original->font();
    small.setPixelSize(12);
    original->setFont(small);
    QPalette pal = original->palette();
    pal.setColor(QPalette::WindowText, secondaryText(this));
    original->setPalette(pal);
    addRow(QStringLiteral("configs.edit_local.original_name"), original);
    newName_ = new QLineEdit(config_.displayName, this);
    newName_->setPlaceholderText(loc("configs.edit_local.new_name.placeholder"));
    addRow(QStringLiteral("configs.edit_local.new_name"), newName_);

    addErrorRow();

    connect(newName_, &QLineEdit::textChanged, this, &EditLocalConfigSheet::refreshConfirm);
    connect(confirmButton(), &QPushButton::clicked, this, &EditLocalConfigSheet::saveChanges);
    refreshConfirm();
}

void EditLocalConfigSheet::refreshConfirm() {
    confirmButton()->setEnabled(canRename(config_, newName_->text()) && !isSaving_);
}

// With "home.yaml" and " work " typed, the text is trimmed to "work", completed to "work.yaml",
// checked and sent as a rename from the old file name. The sheet closes without waiting for the
// outcome.
void EditLocalConfigSheet::saveChanges() {
    if (isSaving_)
        return;
    const QString trimmed = newName_->text().trimmed();
    if (trimmed.isEmpty()) {
        showError(loc("configs.edit_local.error.empty"));
        return;
    }
    const QString newFileName = renamedFileName(config_.fileName, trimmed);
    // The tray app would refuse it silently: say so here instead.
    if (!profiles::isProfileFileName(newFileName) || !profiles::isProfileFileName(config_.fileName)) {
        showError(loc("configs.edit_local.error.invalid"));
        return;
    }
    // Set only after all the checks, so a refused name leaves the sheet open and Save usable for
    // another try.
    isSaving_ = true;
    hideError();
    refreshConfirm();
    configManager_.renameLocalConfig(config_.fileName, newFileName);
    accept();
}

} // namespace tarnwick::dashboard::configs

#include "moc_ConfigSheets.cpp"
