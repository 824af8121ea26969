/*
 * Turns an address into a rule of kind, value and policy, previews it, and stores it for the
 * running configuration or in the selected profile's file. An edit of the address derives the two
 * domains, which fill the value according to the chosen kind, and that refreshes the preview and
 * the add button. The temporary flag, kept in step with two radio buttons by hand, decides which
 * of two stores takes the rule on acceptance. After either store succeeds, a detached task
 * rewrites the runtime configuration and asks the core to load it.
 */
#include "menubar/dialogs/AddRuleAlert.h"

#include "common/async/DetachedTask.h"
#include "common/error/Error.h"
#include "common/names/ShownName.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/rules/BrowserAddress.h"
#include "menubar/profiles/rules/RuleInjection.h"
#include "menubar/profiles/rules/RuleInjectionError.h"
#include "menubar/profiles/rules/RuleText.h"
#include "menubar/profiles/rules/TemporaryRuleManager.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tarnwick::dialogs {

namespace {

const QString kRule = QStringLiteral("Rule");
// Both strings are shown in the popup and also used as the rule's kind in the preview and in
// stored rules, so they must not be translated.
const QString kSuffixKind = QStringLiteral("DOMAIN-SUFFIX");
const QString kExactKind = QStringLiteral("DOMAIN");

QLabel* formLabel(const char* key, QWidget* parent, bool secondary = false) {
    auto* label = new QLabel(localizedText(key), parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// Builds the controls first, connects them next and fills in the state last, because the slots
// touch nearly every control. A null host is accepted: the popup then offers only DIRECT and
// REJECT, and the profile counts as not remote.
AddRuleAlert::AddRuleAlert(const QString& address, DialogHost* host, AlertPresenter alerts, QWidget* parent)
    : QDialog(parent)
    , host_(host)
    , alerts_(std::move(alerts))
    , address_(address.trimmed()) {
    setWindowTitle(localizedText("add_rule.title"));
    setWindowIcon(QApplication::windowIcon());
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(localizedText("add_rule.title"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    informative_ = new QLabel(this);
    layout->addWidget(informative_);

    auto* form = new QGridLayout;
    form->setColumnMinimumWidth(0, 60);
    form->setHorizontalSpacing(8);
    addressField_ = new QLineEdit(address_, this);
    addressField_->setPlaceholderText(localizedText("add_rule.address_placeholder"));
    form->addWidget(formLabel("add_rule.address", this), 0, 0);
    form->addWidget(addressField_, 0, 1);
    ruleTypePopup_ = new QComboBox(this);
    // ruleTypeChanged() goes by position, so the exact kind has to stay at index 1.
    ruleTypePopup_->addItems({kSuffixKind, kExactKind});
    ruleTypePopup_->setFixedWidth(160);
    form->addWidget(formLabel("add_rule.rule_type", this), 1, 0);
    form->addWidget(ruleTypePopup_, 1, 1, Qt::AlignLeft);
    valueTextField_ = new QLineEdit(this);
    valueTextField_->setPlaceholderText(localizedText("add_rule.value_placeholder"));
    form->addWidget(formLabel("add_rule.value", this), 2, 0);
    form->addWidget(valueTextField_, 2, 1);
    policyPopup_ = new QComboBox(this);
    // The policy is read back from the item's data, not its label, so the two fixed policies need
    // data as well.
    policyPopup_->addItem(QStringLiteral("DIRECT"), QStringLiteral("DIRECT"));
    policyPopup_->addItem(QStringLiteral("REJECT"), QStringLiteral("REJECT"));
    if (host_) {
        // Shown isolated on one line; the rule names the group itself.
        for (const api::ProxyGroup& group : host_->proxyGroups())
            policyPopup_->addItem(names::shownName(group.name), group.name);
    }
    policyPopup_->setMinimumWidth(160);
    form->addWidget(formLabel("add_rule.policy", this), 3, 0);
    form->addWidget(policyPopup_, 3, 1, Qt::AlignLeft);
    temporaryRadio_ = new QRadioButton(localizedText("add_rule.temporary"), this);
    permanentRadio_ = new QRadioButton(localizedText("add_rule.permanent"), this);
    // The two are kept apart by hand: a subscription's profile must not switch to permanent.
    temporaryRadio_->setAutoExclusive(false);
    permanentRadio_->setAutoExclusive(false);
    form->addWidget(temporaryRadio_, 4, 1);
    form->addWidget(permanentRadio_, 5, 1);
    hintLabel_ = new QLabel(this);
    hintLabel_->setWordWrap(true);
    QFont small = hintLabel_->font();
    small.setPixelSize(11);
    hintLabel_->setFont(small);
    hintLabel_->setForegroundRole(QPalette::PlaceholderText);
    form->addWidget(hintLabel_, 6, 1);
    previewLabel_ = new QLabel(this);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    previewLabel_->setFont(mono);
    previewLabel_->setForegroundRole(QPalette::PlaceholderText);
    previewLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addWidget(formLabel("add_rule.preview", this, true), 7, 0);
    form->addWidget(previewLabel_, 7, 1);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(this);
    addButton_ = buttons->addButton(localizedText("add_rule.add"), QDialogButtonBox::AcceptRole);
    buttons->addButton(localizedText("common.cancel"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // accept() hides the dialog before it emits accepted, so applyRule() runs with the dialog
    // already closed and its errors need a message box of their own.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(this, &QDialog::accepted, this, &AddRuleAlert::applyRule);

    // Connected only after the popups are filled, as adding the first item already changes the
    // current index, when the preview label and the add button don't exist yet.
    connect(ruleTypePopup_, &QComboBox::currentIndexChanged, this, &AddRuleAlert::ruleTypeChanged);
    connect(valueTextField_, &QLineEdit::textChanged, this, &AddRuleAlert::updatePreview);
    connect(policyPopup_, &QComboBox::currentIndexChanged, this, &AddRuleAlert::updatePreview);
    connect(temporaryRadio_, &QRadioButton::clicked, this, &AddRuleAlert::temporaryRadioClicked);
    connect(permanentRadio_, &QRadioButton::clicked, this, &AddRuleAlert::permanentRadioClicked);
    // textEdited reports typing only, not setText(), which is why the constructor calls
    // addressChanged() itself for the address it was given.
    connect(addressField_, &QLineEdit::textEdited, this, &AddRuleAlert::addressChanged);

    // setChecked() doesn't emit clicked, so the flag is set here along with the buttons. A
    // subscription's profile starts as temporary with the permanent button disabled; any other
    // starts as permanent.
    const bool remote = isRemoteProfile();
    temporaryRadio_->setChecked(remote);
    permanentRadio_->setChecked(!remote);
    permanentRadio_->setEnabled(!remote);
    isTemporary_ = remote;
    addressChanged();
    updateHint();
    setFixedWidth(420);
}

// Exactly 40 characters are shown whole; 41 become the first 40 and three dots.
QString AddRuleAlert::informativeText() const {
    return address_.size() <= kInformativeLength ? address_
                                                 : address_.left(kInformativeLength) + QStringLiteral("...");
}

bool AddRuleAlert::isRemoteProfile() const {
    if (!host_)
        return false;
    // Kept in a local because the iterator below points into its map. A selected profile with no
    // entry among the sources counts as local.
    const profiles::ClashConfiguration configuration = host_->configuration();
    if (!configuration.selectedConfigName)
        return false;
    const auto source = configuration.profileSources.constFind(*configuration.selectedConfigName);
    return source != configuration.profileSources.constEnd() && !source->isLocal();
}

// Derives both domains from the trimmed address. An address without a host leaves both empty,
// which empties the value too.
void AddRuleAlert::addressChanged() {
    address_ = addressField_->text().trimmed();
    informative_->setText(informativeText());
    fullDomain_ = profiles::urlHost(address_).value_or(QString());
    mainDomain_ = profiles::rootDomain(address_).value_or(fullDomain_);
    ruleTypeChanged();
}

// Replaces whatever the value field holds, including text typed by hand, with the domain that fits
// the kind.
void AddRuleAlert::ruleTypeChanged() {
    valueTextField_->setText(ruleTypePopup_->currentIndex() == 1 ? fullDomain_ : mainDomain_);
    // Called explicitly because textChanged stays silent when both domains are equal, yet the kind
    // in the preview has changed.
    updatePreview();
}

void AddRuleAlert::temporaryRadioClicked() {
    isTemporary_ = true;
    // Without auto-exclusion a click on a checked radio button unchecks it, so the state is set
    // again on each click.
    temporaryRadio_->setChecked(true);
    permanentRadio_->setChecked(false);
    updateHint();
}

void AddRuleAlert::permanentRadioClicked() {
    // The button is disabled for a remote profile only at construction. The selection can change
    // while the dialog is open, so it is tested again and the click's check mark taken back.
    if (isRemoteProfile()) {
        permanentRadio_->setChecked(false);
        return;
    }
    isTemporary_ = false;
    temporaryRadio_->setChecked(false);
    permanentRadio_->setChecked(true);
    updateHint();
}

QString AddRuleAlert::hintText() const {
    if (isTemporary_)
        return localizedText("add_rule.hint.temporary");
    // Reached when permanent was chosen and the selected profile has since become a
    // subscription's.
    if (isRemoteProfile())
        return localizedText("add_rule.hint.remote_config");
    return localizedText("add_rule.hint.permanent");
}

void AddRuleAlert::updateHint() {
    hintLabel_->setText(hintText());
}

// Joins the three parts with commas, as in DOMAIN-SUFFIX,example.com,DIRECT. With no policy
// selected it falls back to DIRECT, just as applyRule() does, so the preview matches what is
// stored.
QString AddRuleAlert::previewText() const {
    const QString policy =
        policyPopup_->currentIndex() >= 0 ? policyPopup_->currentData().toString() : QStringLiteral("DIRECT");
    return ruleTypePopup_->currentText() + ',' + valueTextField_->text() + ',' + policy;
}

void AddRuleAlert::updatePreview() {
    const QString text = previewText();
    const QString shown = names::shownName(text);
    // The label gets at most 280 pixels of text, cut in the middle so that the kind and the policy
    // stay visible; the tooltip holds the whole line.
    previewLabel_->setText(previewLabel_->fontMetrics().elidedText(shown, Qt::ElideMiddle, 280));
    previewLabel_->setToolTip(shown);
    addButton_->setEnabled(profiles::isValidRuleDomain(valueTextField_->text()));
}

void AddRuleAlert::showError(const QString& text) {
    if (alerts_)
        alerts_({MessageAlert::Style::warning, localizedText("add_rule.error.title"), text});
}

// Reads the controls afresh instead of parsing the preview, which may be elided. A failed store
// shows an error and returns before any reload.
void AddRuleAlert::applyRule() {
    const QString value = valueTextField_->text();
    if (value.isEmpty())
        return;
    const QString kind = ruleTypePopup_->currentText();
    const QString policy =
        policyPopup_->currentIndex() >= 0 ? policyPopup_->currentData().toString() : QStringLiteral("DIRECT");

    // A subscription's profile takes temporary rules only, whatever the buttons say.
    if (isTemporary_ || isRemoteProfile()) {
        if (!host_)
            return;
        try {
            host_->temporaryRules().addRule({kind, value, policy, QDateTime::currentDateTime()});
        } catch (const profiles::RuleInjectionError& e) {
            showError(e.text());
            return;
        }
        // The task gets the host, not the dialog, so it can outlive the dialog.
        async::runDetached(reload(host_), QStringLiteral("UI"), QStringLiteral("Rule reload"),
                           controller::errorTextualForm);
        return;
    }

    // No host, or no path for a selected profile, ends in the same error message.
    const std::optional<QString> path =
        host_ ? host_->configuration().selectedConfigPath(host_->dataFolder()) : std::nullopt;
    if (!path) {
        showError(localizedText("add_rule.error.no_config"));
        return;
    }
    try {
        // The profile writer takes the kind as a flag for an exact match, while the temporary
        // store takes its text.
        profiles::injectRuleIntoProfile(kind == kExactKind, value, policy, *path, host_->configWatcher());
    } catch (const profiles::RuleInjectionError& e) {
        showError(e.text());
        return;
    }
    async::runDetached(reload(host_), QStringLiteral("UI"), QStringLiteral("Rule reload"),
                       controller::errorTextualForm);
}

// Static, with a weak pointer to the host, so that it depends on neither object staying alive. The
// runtime configuration has to be written before the core is told to load it.
QCoro::Task<void> AddRuleAlert::reload(QPointer<DialogHost> host) {
    if (!host)
        co_return;
    co_await host->syncSelectedProfile(true);
    // The host may have gone while the task was suspended. Without an API client there is no core
    // to ask, and the work ends with the written file.
    if (!host || !host->hasApiClient())
        co_return;
    const QString path = host->dataFolder().runtimeConfigPath();
    try {
        co_await host->reloadConfig(path);
        logDebug(kRule, QStringLiteral("Config reloaded after rule injection"));
    } catch (const std::exception& e) {
        logWarning(kRule, QStringLiteral("Reload failed: ") + QString::fromStdString(logTextOf(e)));
    }
}

} // namespace tarnwick::dialogs

#include "moc_AddRuleAlert.cpp"
