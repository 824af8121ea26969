#pragma once
// In-process notifications between subsystems: a name and a user-info map, on one QObject.

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tarnwick::bus {

class NotificationBus : public QObject {
    Q_OBJECT
public:
    explicit NotificationBus(QObject* parent = nullptr);

    // Emits `posted` on the calling thread; observers that want the main thread connect with a
    // receiver that lives there (queued across threads by Qt).
    void post(const QString& name, const QVariantMap& userInfo = {});

Q_SIGNALS:
    void posted(const QString& name, const QVariantMap& userInfo);
};

} // namespace tarnwick::bus
