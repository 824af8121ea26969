#pragma once
// What the settings window uses of the controller: the helper's state and the system proxy's
// exceptions, each one value with one change signal, and the operations on them. The app hands
// in the controller behind it; tests may hand in their own. Main thread only.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace tarnwick::settings {

// The privileged helper as the permissions page shows it.
struct HelperFigures {
    bool installed = false;
    bool running = false;
    std::optional<QString> version;
    std::optional<QString> bundledVersion;
    std::optional<int> bundledBuild;
    bool needsUpdate = false;

    bool operator==(const HelperFigures&) const = default;
};

// The system proxy's exceptions as the editor shows them.
struct ProxyExceptionsFigures {
    // The saved text, the one applied to the system proxy; what is typed and not applied yet
    // stays in the editor.
    QString text;
    // The outcome of the last apply.
    QString status;
    bool updating = false;

    bool operator==(const ProxyExceptionsFigures&) const = default;
};

class SettingsControllerFacade : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SettingsControllerFacade() override = default;

    virtual HelperFigures helper() const = 0;
    // Looks at the helper again; the figures follow.
    virtual QCoro::Task<void> refreshHelperStatus() = 0;
    // Why the helper cannot be installed from this copy; none when it can.
    virtual std::optional<QString> helperInstallBlocker() const = 0;

    virtual ProxyExceptionsFigures proxyExceptions() const = 0;
    // Stores the text and applies it to the system proxy.
    virtual void applyProxyExceptions(const QString& text) = 0;
    // Why the desktop's proxy settings cannot be changed here; none where they can.
    virtual std::optional<QString> systemProxyUnavailableReason() const = 0;

Q_SIGNALS:
    void helperChanged();
    void proxyExceptionsChanged();
};

} // namespace tarnwick::settings
