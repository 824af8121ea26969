#include "common/bus/DistributedNotifications.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>

namespace tarnwick::bus {

namespace {

// D-Bus hands nested maps and lists back as QDBusArgument; turn them into plain variants.
QVariant unwrap(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return unwrap(value.value<QDBusVariant>().variant());
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return value;
    const QDBusArgument arg = value.value<QDBusArgument>();
    switch (arg.currentType()) {
    case QDBusArgument::MapType: {
        QVariantMap map;
        arg.beginMap();
        while (!arg.atEnd()) {
            QString key;
            QVariant item;
            arg.beginMapEntry();
            arg >> key >> item;
            arg.endMapEntry();
            map.insert(key, unwrap(item));
        }
        arg.endMap();
        return map;
    }
    case QDBusArgument::ArrayType: {
        QVariantList list;
        arg.beginArray();
        while (!arg.atEnd()) {
            QVariant item;
            arg >> item;
            list.append(unwrap(item));
        }
        arg.endArray();
        return list;
    }
    default:
        return arg.asVariant();
    }
}

// Lists and maps travel as variants of variants, so every element keeps its own type.
QVariant wrap(const QVariant& value) {
    if (value.metaType().id() == QMetaType::QVariantMap) {
        QVariantMap out;
        const QVariantMap in = value.toMap();
        for (auto it = in.begin(); it != in.end(); ++it)
            out.insert(it.key(), QVariant::fromValue(QDBusVariant(wrap(it.value()))));
        return out;
    }
    if (value.metaType().id() == QMetaType::QVariantList || value.metaType().id() == QMetaType::QStringList) {
        QVariantList out;
        for (const QVariant& item : value.toList())
            out.append(QVariant::fromValue(QDBusVariant(wrap(item))));
        return out;
    }
    return value;
}

} // namespace

DistributedNotifications::DistributedNotifications(QDBusConnection connection, QObject* parent)
    : QObject(parent)
    , connection_(std::move(connection)) {
    if (connection_.isConnected()) {
        connection_.connect(QString(), kNotificationsPath, kNotificationsInterface, kPostSignal, this,
                            SLOT(onPost(QString, QVariantMap, bool)));
    }
}

bool DistributedNotifications::isConnected() const {
    return connection_.isConnected();
}

bool DistributedNotifications::post(const QString& name, const std::optional<QVariantMap>& userInfo) {
    if (!connection_.isConnected())
        return false;
    QDBusMessage signal =
        QDBusMessage::createSignal(kNotificationsPath, kNotificationsInterface, kPostSignal);
    QVariantMap wrapped;
    if (userInfo) {
        for (auto it = userInfo->begin(); it != userInfo->end(); ++it)
            wrapped.insert(it.key(), wrap(it.value()));
    }
    signal << name << wrapped << userInfo.has_value();
    return connection_.send(signal);
}

void DistributedNotifications::onPost(const QString& name, const QVariantMap& userInfo, bool hasUserInfo) {
    if (!hasUserInfo) {
        Q_EMIT received(name, std::nullopt);
        return;
    }
    QVariantMap plain;
    for (auto it = userInfo.begin(); it != userInfo.end(); ++it)
        plain.insert(it.key(), unwrap(it.value()));
    Q_EMIT received(name, plain);
}

} // namespace tarnwick::bus
