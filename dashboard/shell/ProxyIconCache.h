#pragma once
// Proxy-group icons by group name: the addresses the core's groups name, and the images once
// loaded. Fed by the connection state and the proxies page; asked by the connections and rules
// pages. Main thread only; the composition root makes one and passes it in.

#include "common/images/ImageLoader.h"
#include "dashboard/shell/state/CoreClient.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace tarnwick::dashboard {

class ProxyIconCache : public QObject {
    Q_OBJECT
public:
    explicit ProxyIconCache(ImageLoader& loader, QObject* parent = nullptr);

    // Records each group's icon address; groups without one (absent or empty) change nothing and
    // nothing is ever removed. Loaded images stay even when a group's address changes.
    void updateIconURLs(const QList<GroupIconSource>& groups);
    std::optional<QString> iconURL(const QString& groupName) const;

    // The group's image, loaded once; none when the group has no address or the load failed.
    QCoro::Task<std::optional<QImage>> icon(QString groupName);

private:
    ImageLoader& loader_;
    QHash<QString, QString> iconURLs_;
    QHash<QString, QImage> loadedIcons_;
};

} // namespace tarnwick::dashboard
