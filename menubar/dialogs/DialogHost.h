#pragma once
// What the dialogs use of the controller and the app: the profile state and proxy groups, the
// runtime configuration's regeneration and reload, the rule stores, and the subscription list.
// The app implements it over the controller; the dialogs hold it weakly (QPointer) and do nothing
// once it is gone. Main thread only.

#include "common/boxes/WindowTitleRoom.h"
#include "menubar/api/ControllerRecords.h"
#include "menubar/profiles/ClashConfiguration.h"
#include "menubar/profiles/DataFolder.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace tarnwick::profiles {
class ConfigFileWatcher;
class SubscriptionStore;
class TemporaryRuleManager;
} // namespace tarnwick::profiles

class QMessageBox;

namespace tarnwick::dialogs {

class DialogHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DialogHost() override = default;

    virtual profiles::ClashConfiguration configuration() const = 0;
    // In display order, as last published.
    virtual QList<api::ProxyGroup> proxyGroups() const = 0;
    // Writes the runtime configuration from the selected profile; true when it is current.
    virtual QCoro::Task<bool> syncSelectedProfile(bool force) = 0;
    virtual bool hasApiClient() const = 0;
    // Asks the running core to load the configuration file at `path`; throws the client's error.
    virtual QCoro::Task<void> reloadConfig(QString path) = 0;
    virtual profiles::ConfigFileWatcher& configWatcher() = 0;
    virtual profiles::TemporaryRuleManager& temporaryRules() = 0;
    // Downloads and stores the subscription, then selects it unless another profile was chosen
    // meanwhile; true when it was selected. Throws the subscription's error.
    virtual QCoro::Task<bool> addSubscription(QString name, QString url, double updateInterval) = 0;
    virtual profiles::SubscriptionStore& subscriptionStore() = 0;
    virtual profiles::DataFolder dataFolder() const = 0;
};

// A dialog's closing message: a success or failure note, or an error.
struct MessageAlert {
    enum class Style { informational, warning };
    Style style = Style::warning;
    QString title;
    QString text;

    bool operator==(const MessageAlert&) const = default;
};

// How the alerts are shown: a modal message box with one button in the app; tests record them.
using AlertPresenter = std::function<void(const MessageAlert&)>;
AlertPresenter desktopAlertPresenter();

// The text of a localisation key.
QString localizedText(const char* key);

// Makes a message box wide enough for its window title; call before showing it.
using boxes::fitWindowTitle;

} // namespace tarnwick::dialogs
