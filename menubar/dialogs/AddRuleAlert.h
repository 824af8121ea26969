#pragma once
// The dialog that adds a rule for a website: the rule kind (the site's registrable domain as a
// suffix rule, or its host exactly), the value, the policy (direct, reject or a proxy group) and
// whether the rule is temporary (the running configuration only) or written into the selected
// profile. A subscription's profile is replaced on every update, so it only takes temporary rules.
// The desktop gives no browser tab: the address comes from the clipboard or is typed here.

#include "menubar/dialogs/DialogHost.h"

#include <QDialog>
#include <QPointer>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tarnwick::dialogs {

class AddRuleAlert : public QDialog {
    Q_OBJECT
public:
    static constexpr int kInformativeLength = 40;

    // `address` may be empty (nothing on the clipboard): the user types it.
    AddRuleAlert(const QString& address, DialogHost* host, AlertPresenter alerts = desktopAlertPresenter(),
                 QWidget* parent = nullptr);

    // The selected profile belongs to a subscription (decided afresh on each call).
    bool isRemoteProfile() const;
    bool isTemporary() const { return isTemporary_; }
    QString mainDomain() const { return mainDomain_; }
    QString fullDomain() const { return fullDomain_; }
    QString previewText() const;
    QString hintText() const;
    QString informativeText() const;

    // The controls, for the app's keyboard and for tests.
    QLineEdit* addressField() const { return addressField_; }
    QComboBox* ruleTypePopup() const { return ruleTypePopup_; }
    QLineEdit* valueTextField() const { return valueTextField_; }
    QComboBox* policyPopup() const { return policyPopup_; }
    QRadioButton* temporaryRadio() const { return temporaryRadio_; }
    QRadioButton* permanentRadio() const { return permanentRadio_; }
    // Enabled only while the value is a domain a rule can hold.
    QPushButton* addButton() const { return addButton_; }

    // Stores the rule as the dialog shows it (what the first button does).
    void applyRule();

    void ruleTypeChanged();
    void temporaryRadioClicked();
    void permanentRadioClicked();
    void updatePreview();
    void addressChanged();

private:
    void updateHint();
    void showError(const QString& text);
    static QCoro::Task<void> reload(QPointer<DialogHost> host);

    QPointer<DialogHost> host_;
    AlertPresenter alerts_;
    QString address_;
    QString mainDomain_;
    QString fullDomain_;
    bool isTemporary_ = false;

    QLabel* informative_ = nullptr;
    QLineEdit* addressField_ = nullptr;
    QComboBox* ruleTypePopup_ = nullptr;
    QLineEdit* valueTextField_ = nullptr;
    QComboBox* policyPopup_ = nullptr;
    QRadioButton* temporaryRadio_ = nullptr;
    QRadioButton* permanentRadio_ = nullptr;
    QLabel* hintLabel_ = nullptr;
    QLabel* previewLabel_ = nullptr;
    QPushButton* addButton_ = nullptr;
};

} // namespace tarnwick::dialogs
