/*
 * Declares the page and the three helper widgets it is put together from. The widgets share no
 * state directly: each holds a guarded pointer to the same SettingsControllerFacade, redraws on
 * its helperChanged signal, and so picks up the result of an action started in another. The two
 * that run scripts do so in static coroutines and announce the end with a signal. The accessors
 * hand out the inner widgets and states without giving up ownership.
 */
#pragma once
// The permissions page: the permission cards, the system proxy's exceptions editor, and the
// privileged helper: its state and version, install and uninstall, the update notice, its log.

#include "menubar/settings/PermissionCards.h"
#include "menubar/settings/SettingsControllerFacade.h"
#include "menubar/settings/SettingsServices.h"
#include "menubar/settings/SettingsWidgets.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

namespace tarnwick::settings {

// The helper's state as the page shows it: colour and status key from installed and running.
struct HelperStatusLook {
    // Used for both the tile and the status text, so the two cannot disagree.
    QColor color;
    // A translation key, not display text; the row passes it through i18n::localized.
    QString key;
};
HelperStatusLook helperStatusLook(bool installed, bool running);
// "• v1.2.7 (14)"; empty without a version.
QString helperVersionText(const std::optional<QString>& version, const std::optional<int>& build);
// "v1.2.7 → v1.2.8 (14)"; empty unless both versions are known.
QString helperUpdateText(const std::optional<QString>& installed, const std::optional<QString>& bundled,
                         const std::optional<int>& build);

// Shows the helper's state and version, and changes nothing but through its refresh button, which
// asks the controller to look again.
class PermHelperStatusRow : public QWidget {
    Q_OBJECT
public:
    explicit PermHelperStatusRow(SettingsControllerFacade* controller, QWidget* parent = nullptr);
    QString statusText() const;
    QColor statusColor() const;
    QString versionText() const;
    QPushButton* refreshButton() const { return refresh_; }

private:
    void apply();

    // Becomes null when the controller is destroyed, so it has to be tested before each use.
    QPointer<SettingsControllerFacade> controller_;
    // Plain pointers are enough for the inner widgets: the layout makes the row their parent, and
    // Qt deletes them with it.
    SettingsIconContainer* tile_;
    QLabel* status_;
    QLabel* version_;
    QPushButton* refresh_;
};

// Offers install or uninstall, whichever fits the helper's state, and reports how it went. At most
// one action runs at a time in this widget.
class PermHelperActionButtons : public QWidget {
    Q_OBJECT
public:
    // How long a success message stays before it is cleared; a failure starts no such timer.
    static constexpr std::chrono::milliseconds kMessageDuration{3000};

    PermHelperActionButtons(SettingsControllerFacade* controller,
                            std::function<QCoro::Task<void>(QString)> runHelperScript,
                            QWidget* parent = nullptr);
    // Returns at once; the end of the work is told by actionFinished. A call during a running
    // action is dropped and gets no signal of its own.
    void performHelperAction(const QString& action);
    bool isProcessing() const { return isProcessing_; }
    QString statusMessage() const { return statusMessage_; }
    bool isError() const { return isError_; }
    QPushButton* installButton() const { return install_; }
    QPushButton* uninstallButton() const { return uninstall_; }

Q_SIGNALS:
    // Sent after success and failure alike, once isProcessing is false again, so a listener reads
    // the outcome from isError. It is not sent if the widget is destroyed first.
    void actionFinished();

private:
    static QCoro::Task<void> run(QPointer<PermHelperActionButtons> self, QString action);
    void apply();

    QPointer<SettingsControllerFacade> controller_;
    // May be empty; an action then ends with the failure message.
    std::function<QCoro::Task<void>(QString)> runHelperScript_;
    bool isProcessing_ = false;
    // Holds only the outcome of an action. The blocker text is shown in the same label but never
    // stored here.
    QString statusMessage_;
    bool isError_ = false;
    quint64 messageSerial_ = 0;
    QLabel* message_;
    QLabel* progress_;
    QPushButton* install_;
    QPushButton* uninstall_;
};

// Visible only while the controller says an update is needed. It has no error state: after the
// script it refreshes the status and lets the figures speak.
class PermHelperUpdateNotice : public QWidget {
    Q_OBJECT
public:
    PermHelperUpdateNotice(SettingsControllerFacade* controller,
                           std::function<QCoro::Task<void>(QString)> runHelperScript,
                           QWidget* parent = nullptr);
    void updateHelper();
    bool isProcessing() const { return isProcessing_; }
    QString detailText() const;
    QPushButton* updateButton() const { return update_; }

Q_SIGNALS:
    void updateFinished();

private:
    static QCoro::Task<void> run(QPointer<PermHelperUpdateNotice> self);
    void apply();

    QPointer<SettingsControllerFacade> controller_;
    // May be empty; an update then only refreshes the status.
    std::function<QCoro::Task<void>(QString)> runHelperScript_;
    bool isProcessing_ = false;
    QLabel* detail_;
    QLabel* progress_;
    QPushButton* update_;
};

class PermissionsDetailView : public SettingsPage {
    Q_OBJECT
public:
    explicit PermissionsDetailView(SettingsServices services, QWidget* parent = nullptr);

    void openHelperLog();
    void applyProxyExceptions();

    PermHelperStatusRow* statusRow() const { return statusRow_; }
    PermHelperActionButtons* actionButtons() const { return actions_; }
    PermHelperUpdateNotice* updateNotice() const { return notice_; }
    QPlainTextEdit* exceptionsEditor() const { return editor_; }
    QPushButton* applyButton() const { return apply_; }
    QLabel* exceptionsStatus() const { return exceptionsStatus_; }
    NotificationPermissionCard* notificationCard() const { return notificationCard_; }
    LaunchAtLoginPermissionCard* launchAtLoginCard() const { return launchAtLoginCard_; }

private:
    void applyExceptionsState();

    // Declared before controller_ because members are initialised in this order and controller_ is
    // taken from it after the services have been moved in.
    SettingsServices services_;
    QPointer<SettingsControllerFacade> controller_;
    NotificationPermissionCard* notificationCard_;
    LaunchAtLoginPermissionCard* launchAtLoginCard_;
    PermHelperStatusRow* statusRow_;
    PermHelperActionButtons* actions_;
    PermHelperUpdateNotice* notice_;
    QPlainTextEdit* editor_;
    QPushButton* apply_;
    QLabel* exceptionsStatus_;
    // The saved text the editor last took: only a change of it replaces what is typed there.
    QString shownSavedExceptions_;
};

} // namespace tarnwick::settings
