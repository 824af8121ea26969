#pragma once
// The add-subscription dialog (name, address, update interval; it stays open while the download
// runs and closes once the subscription is there; the result comes as an alert, and after a
// failure the form still holds what was typed) and the edit dialog (name and interval of a stored
// subscription).

#include "menubar/dialogs/DialogHost.h"
#include "menubar/profiles/SubscriptionInfo.h"

#include <QDialog>
#include <QPointer>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace tarnwick::dialogs {

class AddSubscriptionAlert : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDefaultIntervalIndex = 5; // two days

    explicit AddSubscriptionAlert(DialogHost* host, AlertPresenter alerts = desktopAlertPresenter(),
                                  QWidget* parent = nullptr);

    QLineEdit* nameTextField() const { return nameTextField_; }
    QPlainTextEdit* urlTextView() const { return urlTextView_; }
    QComboBox* intervalPopup() const { return intervalPopup_; }

    // Checks the entries and starts the add (what the first button does); the dialog closes only
    // once the add succeeded.
    void confirm();
    void accept() override;

Q_SIGNALS:
    // The add task ended, after its result alert was shown.
    void addFinished(bool success);

protected:
    // Return in the address box confirms, as it does in the name field.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> add(QPointer<AddSubscriptionAlert> self, QPointer<DialogHost> host,
                                 AlertPresenter alerts, QString name, QString url, double interval);

    void setBusy(bool busy);

    QPointer<DialogHost> host_;
    AlertPresenter alerts_;
    QLineEdit* nameTextField_ = nullptr;
    QPlainTextEdit* urlTextView_ = nullptr;
    QComboBox* intervalPopup_ = nullptr;
    QPointer<QAbstractButton> confirmButton_;
    bool adding_ = false;
};

class EditSubscriptionAlert : public QDialog {
    Q_OBJECT
public:
    EditSubscriptionAlert(const profiles::SubscriptionInfo& subscription, DialogHost* host,
                          AlertPresenter alerts = desktopAlertPresenter(), QWidget* parent = nullptr);

    QLineEdit* nameTextField() const { return nameTextField_; }
    QLineEdit* urlTextField() const { return urlTextField_; }
    QComboBox* intervalPopup() const { return intervalPopup_; }

    // Stores the name and interval (what the first button does).
    void save();

private:
    QPointer<DialogHost> host_;
    AlertPresenter alerts_;
    profiles::SubscriptionInfo subscription_;
    QLineEdit* nameTextField_ = nullptr;
    QLineEdit* urlTextField_ = nullptr;
    QComboBox* intervalPopup_ = nullptr;
};

} // namespace tarnwick::dialogs
