#pragma once
// How to reach the core and which profiles exist: the record the controller keeps and stores.

#include "menubar/profiles/DataFolder.h"
#include "menubar/profiles/SubscriptionInfo.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwick::profiles {

class RuntimeSecret;

struct ClashConfiguration {
    // The core's control socket (`paths::coreSocketPath()` by default).
    QString socketPath;
    QString apiURL = QStringLiteral("http://127.0.0.1:9090");
    // Bearer secret of the app's own control-API clients.
    QString secret;
    QString mihomoPath;
    // Bare file name inside "profiles".
    std::optional<QString> selectedConfigName;
    QList<SubscriptionInfo> subscriptions;
    // A file without an entry is local.
    QMap<QString, ProfileSource> profileSources;

    bool operator==(const ClashConfiguration&) const = default;

    // The record used when none is stored: the app's socket path and the core path of `folder`.
    static ClashConfiguration defaults(const DataFolder& folder = DataFolder());

    // "profiles/<selectedConfigName>", or nullopt without a selection or when the stored name is
    // not a bare file name. The file need not exist.
    std::optional<QString> selectedConfigPath(const DataFolder& folder = DataFolder()) const;
    // The entry of `profileSources`, else local.
    ProfileSource sourceOf(const QString& fileName) const;

    // Compact JSON; "selectedConfigName" only when set.
    QByteArray toJson() const;
    // Needs "socketPath", "apiURL", "secret", "mihomoPath", "subscriptions" and
    // "profileSources"; "selectedConfigName" may be missing or null; unknown keys are ignored.
    // Throws json::JsonDecodeError.
    static ClashConfiguration fromJson(const QByteArray& bytes);

    // The web dashboard the core serves:
    // http://127.0.0.1:9090/ui/zashboard/#/setup?hostname=127.0.0.1&port=9090[&secret=…]
    static std::optional<QUrl> webDashboardURL(const RuntimeSecret& secret);
    static std::optional<QUrl> webDashboardURL(const std::optional<QString>& currentSecret);

    // The core's controller address, also written into the runtime configuration.
    static constexpr int kControllerPort = 9090;
};

// One entry of the profile list the menu and the dashboard show.
struct ConfigItem {
    QString id; // the file name
    QString displayName;
    QString fileName;
    ProfileSource source = ProfileSource::local();

    bool operator==(const ConfigItem&) const = default;
};

} // namespace tarnwick::profiles
