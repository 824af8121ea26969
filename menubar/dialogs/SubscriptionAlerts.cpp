/*
 * Implements the two subscription dialogs on a shared layout: frame() builds the texts, the
 * buttons and an empty grid, which each constructor fills. Adding goes from accept() to confirm(),
 * which checks the entries and starts the static coroutine add(); only its success closes the
 * dialog. Editing is synchronous: save() runs once the dialog has been accepted, changes the
 * record in the host's store and has the store write it. In both, the position in the interval box
 * is an index into allUpdateIntervals(). Errors are reported through the AlertPresenter given to
 * the constructor.
 */
#include "menubar/dialogs/SubscriptionAlerts.h"

#include "common/async/DetachedTask.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/profiles/subscriptions/SubscriptionError.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace tarnwick::dialogs {

namespace {

QLabel* subscriptionFormLabel(const char* key, QWidget* parent) {
    auto* label = new QLabel(localizedText(key), parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The items keep the order of allUpdateIntervals(), because secondsAt() maps a position back
// through the same list. Sorting or leaving out items here would make the dialogs store a
// different interval from the one shown.
QComboBox* intervalChoices(QWidget* parent) {
    auto* popup = new QComboBox(parent);
    for (const profiles::UpdateInterval interval : profiles::allUpdateIntervals())
        popup->addItem(profiles::updateIntervalDisplayName(interval));
    popup->setFixedWidth(140);
    return popup;
}

// A combo box without a selection reports index -1; that and an index past the end give 0 seconds
// instead of a read outside the list.
double secondsAt(int index) {
    const QList<profiles::UpdateInterval> intervals = profiles::allUpdateIntervals();
    return index >= 0 && index < intervals.size() ? profiles::updateIntervalSeconds(intervals[index]) : 0;
}

// Title, description, the form, then the confirming and the cancel button.
QGridLayout* frame(QDialog* dialog, const char* title, const char* description, const char* confirm) {
    dialog->setWindowTitle(localizedText(title));
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(localizedText(title), dialog);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto* text = new QLabel(localizedText(description), dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    // Returned empty for the caller to fill, labels in column 0 and entries in column 1. It
    // already belongs to the dialog's layout, so nobody has to delete it.
    auto* form = new QGridLayout;
    form->setColumnMinimumWidth(0, 80);
    form->setHorizontalSpacing(8);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(localizedText(confirm), QDialogButtonBox::AcceptRole);
    buttons->addButton(localizedText("common.cancel"), QDialogButtonBox::RejectRole);
    // QDialog::accept is virtual, so this connection reaches the override in AddSubscriptionAlert,
    // while EditSubscriptionAlert gets the plain closing behaviour.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->setFixedWidth(420);
    return form;
}

} // namespace

AddSubscriptionAlert::AddSubscriptionAlert(DialogHost* host, AlertPresenter alerts, QWidget* parent)
    : QDialog(parent)
    , host_(host)
    , alerts_(std::move(alerts)) {
    QGridLayout* form =
        frame(this, "subscription.add_title", "subscription.add_description", "common.confirm");
    nameTextField_ = new QLineEdit(this);
    nameTextField_->setPlaceholderText(localizedText("subscription.name_placeholder_optional"));
    form->addWidget(subscriptionFormLabel("subscription.name", this), 0, 0);
    form->addWidget(nameTextField_, 0, 1);
    urlTextView_ = new QPlainTextEdit(this);
    urlTextView_->setFixedHeight(44);
    // Tab moves on to the next entry instead of putting a tab character into the address.
    urlTextView_->setTabChangesFocus(true);
    urlTextView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Several lines only so that a long link shows whole; a line break has no place in it.
    urlTextView_->installEventFilter(this);
    form->addWidget(subscriptionFormLabel("subscription.url", this), 1, 0, Qt::AlignTop);
    form->addWidget(urlTextView_, 1, 1);
    intervalPopup_ = intervalChoices(this);
    // The constant counts in the order of allUpdateIntervals(), so an interval inserted before
    // that position changes the default.
    intervalPopup_->setCurrentIndex(kDefaultIntervalIndex);
    form->addWidget(subscriptionFormLabel("subscription.update_interval", this), 2, 0);
    form->addWidget(intervalPopup_, 2, 1, Qt::AlignLeft);
    urlTextView_->setFocus();
    // frame() hands back only the grid, so the confirming button is looked up by its role;
    // setBusy() needs it to lock the form.
    if (auto* buttons = findChild<QDialogButtonBox*>()) {
        for (QAbstractButton* button : buttons->buttons()) {
            if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                confirmButton_ = button;
        }
    }
}

// Returning true swallows the key, so the text box never gets to insert a line break. Only the key
// is compared, not its modifiers, so Shift+Return confirms as well. Other events go on to the base
// class.
bool AddSubscriptionAlert::eventFilter(QObject* watched, QEvent* event) {
    if (watched == urlTextView_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            confirm();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void AddSubscriptionAlert::accept() {
    // The form stays until the subscription is there: after a refusal or a failed download the
    // user corrects the address instead of typing it again.
    confirm();
}

// Cancel is left out on purpose of this list and stays usable. Closing the dialog does not stop a
// running add, which goes on and still reports its result.
void AddSubscriptionAlert::setBusy(bool busy) {
    for (QWidget* entry :
         {static_cast<QWidget*>(nameTextField_), static_cast<QWidget*>(urlTextView_),
          static_cast<QWidget*>(intervalPopup_), static_cast<QWidget*>(confirmButton_.data())}) {
        if (entry)
            entry->setEnabled(!busy);
    }
}

void AddSubscriptionAlert::confirm() {
    // confirm() is reached from the button, from Return and from outside callers; the flag keeps a
    // second call from starting another add of the same address.
    if (adding_)
        return;
    const auto failure = [this](const QString& text) {
        if (alerts_)
            alerts_({MessageAlert::Style::warning, localizedText("common.error"), text});
    };
    const QString url = urlTextView_->toPlainText().trimmed();
    if (url.isEmpty()) {
        failure(localizedText("subscription.error.empty_url"));
        return;
    }
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid()) {
        failure(localizedText("subscription.error.invalid_url"));
        return;
    }
    QString name = nameTextField_->text();
    if (name.isEmpty())
        name = parsed.host().isEmpty() ? QStringLiteral("New Subscription") : parsed.host();
    const double interval = secondsAt(intervalPopup_->currentIndex());
    // Set before the task is started, because a coroutine can run to its first suspension, or even
    // to its end, within the call below, and add() is what clears the flag and unlocks the form.
    adding_ = true;
    setBusy(true);
    async::runDetached(add(this, host_, alerts_, name, url, interval), QStringLiteral("Subscription"),
                       QStringLiteral("Subscription add"), controller::errorTextualForm);
}

// Static and fed with copies, so that it can outlive the dialog. Dialog and host come as
// QPointers, which turn null when their object is deleted; the strings and the presenter live in
// the coroutine itself. If the dialog was closed in the meantime, the result alert is still shown.
QCoro::Task<void> AddSubscriptionAlert::add(QPointer<AddSubscriptionAlert> self, QPointer<DialogHost> host,
                                            AlertPresenter alerts, QString name, QString url,
                                            double interval) {
    if (!host) {
        logWarning(QStringLiteral("Subscription"),
                   QStringLiteral("Add subscription skipped: the app is closing"));
        co_return;
    }
    bool success = false;
    bool selected = false;
    QString failureText;
    // The message is kept instead of letting the exception leave the coroutine, so that a failure
    // also reaches the unlocking, the alert and the signal below.
    try {
        auto task = host->addSubscription(name, url, interval);
        selected = co_await std::move(task);
        success = true;
    } catch (const std::exception& e) {
        failureText = QString::fromUtf8(e.what());
    }
    // The form is unlocked before the alert appears. On success the base class's accept() is
    // called by name, since the override in this class would call confirm() and start another add.
    if (self) {
        self->adding_ = false;
        self->setBusy(false);
        if (success)
            self->QDialog::accept();
    }
    if (alerts) {
        if (success)
            alerts({MessageAlert::Style::informational, localizedText("common.success"),
                    localizedText(selected ? "subscription.add_success"
                                           : "subscription.add_success_not_selected")});
        else
            alerts({MessageAlert::Style::warning, localizedText("common.error"), failureText});
    }
    // Tested again, because the presenter is the caller's code and the dialog may be gone by the
    // time it returns.
    if (self)
        Q_EMIT self->addFinished(success);
}

EditSubscriptionAlert::EditSubscriptionAlert(const profiles::SubscriptionInfo& subscription, DialogHost* host,
                                             AlertPresenter alerts, QWidget* parent)
    : QDialog(parent)
    , host_(host)
    , alerts_(std::move(alerts))
    , subscription_(subscription) {
    QGridLayout* form =
        frame(this, "subscription.edit_title", "subscription.edit_description", "common.save");
    nameTextField_ = new QLineEdit(subscription.name, this);
    form->addWidget(subscriptionFormLabel("subscription.name", this), 0, 0);
    form->addWidget(nameTextField_, 0, 1);
    urlTextField_ = new QLineEdit(subscription.url, this);
    urlTextField_->setReadOnly(true);
    urlTextField_->setForegroundRole(QPalette::PlaceholderText);
    form->addWidget(subscriptionFormLabel("subscription.url", this), 1, 0);
    form->addWidget(urlTextField_, 1, 1);
    intervalPopup_ = intervalChoices(this);
    // An interval that is not in the list would give -1 from indexOf(), which leaves the box
    // without a selection.
    intervalPopup_->setCurrentIndex(int(
        profiles::allUpdateIntervals().indexOf(profiles::updateIntervalFrom(subscription.updateInterval))));
    form->addWidget(subscriptionFormLabel("subscription.update_interval", this), 2, 0);
    form->addWidget(intervalPopup_, 2, 1, Qt::AlignLeft);
    nameTextField_->setFocus();
    // accept() is not overridden here, so the dialog is already hidden when save() runs. Its
    // errors therefore come as alerts of their own, not beside a form that is still open.
    connect(this, &QDialog::accepted, this, &EditSubscriptionAlert::save);
}

void EditSubscriptionAlert::save() {
    const auto error = [this](const QString& text) {
        if (alerts_)
            alerts_({MessageAlert::Style::warning, localizedText("common.error"), text});
    };
    const QString name = nameTextField_->text().trimmed();
    if (name.isEmpty()) {
        error(localizedText("subscription.error.empty_name"));
        return;
    }
    const double seconds = secondsAt(intervalPopup_->currentIndex());
    if (!host_)
        return;
    profiles::SubscriptionStore& store = host_->subscriptionStore();
    // Looked up by id at the time of saving, since the subscription may have been removed while
    // the dialog was open. The pointer leads into the store's own data, so the assignments below
    // change the live record before anything is written.
    profiles::SubscriptionInfo* stored = store.find(subscription_.id);
    if (!stored) {
        error(profiles::SubscriptionError::subscriptionNotFound().text());
        return;
    }
    if (!QUrl(subscription_.url, QUrl::StrictMode).isValid()) {
        error(profiles::SubscriptionError::invalidURL().text());
        return;
    }
    // A full copy for the undo: when writing fails, the record gets all its old fields back. The
    // undo finds it by id once more instead of trusting this pointer after the store has run.
    const profiles::SubscriptionInfo before = *stored;
    stored->name = name;
    stored->url = subscription_.url;
    stored->updateInterval = seconds;
    try {
        store.saveSubscriptions();
    } catch (const std::exception& failure) {
        // Not saved, so not changed: the record stays as the file has it.
        if (profiles::SubscriptionInfo* again = store.find(subscription_.id))
            *again = before;
        error(QString::fromUtf8(failure.what()));
    }
}

} // namespace tarnwick::dialogs

#include "moc_SubscriptionAlerts.cpp"
