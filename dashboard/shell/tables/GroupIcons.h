#pragma once
// Proxy-group icons for table cells: each name is asked of the icon cache once (its loader's
// bounds apply), never per painted cell; until an image arrives, or when none does, the caller's
// fallback is shown. Main thread only.

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

namespace tarnwick::dashboard {

class ProxyIconCache;

class GroupIcons : public QObject {
    Q_OBJECT
public:
    // `cache` may be null (nothing is looked up); it must outlive this object otherwise.
    explicit GroupIcons(ProxyIconCache* cache, QObject* parent = nullptr);

    // The group's loaded icon, else `fallback` (and the first call for a name starts its look-up).
    QIcon icon(const QString& groupName, const QIcon& fallback);
    int lookupCount() const { return int(requested_.size()); }

Q_SIGNALS:
    void iconArrived(const QString& groupName);

private:
    ProxyIconCache* cache_;
    QHash<QString, QIcon> loaded_;
    QSet<QString> requested_;
};

// The blue badge of a proxy group (the merge arrows), made once.
const QIcon& groupBadgeIcon();

} // namespace tarnwick::dashboard
