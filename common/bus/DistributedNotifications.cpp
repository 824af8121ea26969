#include "common/bus/DistributedNotifications.h"

#include "common/log/ReportSink.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>

namespace tarnwick::bus {

namespace {

// D-Bus hands nested maps and lists back as QDBusArgument; this turns them into plain variants
// while counting what it has decoded, and stops as soon as a limit is passed, so an oversized
// post costs no more than the limits.
class BoundedDecoder {
public:
    bool exceeded() const { return exceeded_; }

    // Counts `values` items holding `bytes` of text; false once past a limit.
    bool count(qsizetype values, qsizetype bytes) {
        values_ += values;
        bytes_ += bytes;
        if (values_ > kMaxPostValues || bytes_ > kMaxPostTextBytes)
            exceeded_ = true;
        return !exceeded_;
    }

    QVariantMap map(const QDBusArgument& arg, int depth = 0) {
        // Every begin has its end even when a limit stops the walk: Qt frees the reader of a
        // nested container only in the matching end call.
        QVariantMap out;
        arg.beginMap();
        while (!exceeded_ && !arg.atEnd()) {
            QString key;
            QVariant item;
            arg.beginMapEntry();
            arg >> key;
            if (count(1, key.size() * 2))
                arg >> item;
            arg.endMapEntry();
            if (exceeded_)
                break;
            QVariant plain = value(item, depth + 1);
            if (!exceeded_)
                out.insert(key, std::move(plain));
        }
        arg.endMap();
        return exceeded_ ? QVariantMap() : out;
    }

private:
    static constexpr int kMaxDepth = 32;

    QVariant value(const QVariant& v, int depth) {
        if (depth > kMaxDepth) {
            exceeded_ = true;
            return {};
        }
        if (v.userType() == qMetaTypeId<QDBusVariant>())
            return value(v.value<QDBusVariant>().variant(), depth + 1);
        if (v.userType() != qMetaTypeId<QDBusArgument>())
            return scalar(v);
        const QDBusArgument arg = v.value<QDBusArgument>();
        switch (arg.currentType()) {
        case QDBusArgument::MapType:
            return map(arg, depth);
        case QDBusArgument::ArrayType: {
            QVariantList list;
            arg.beginArray();
            while (!exceeded_ && !arg.atEnd()) {
                QVariant item;
                arg >> item;
                QVariant plain = value(item, depth + 1);
                if (!exceeded_)
                    list.append(std::move(plain));
            }
            arg.endArray();
            return exceeded_ ? QVariant() : QVariant(list);
        }
        default:
            return scalar(arg.asVariant());
        }
    }

    // Texts, byte arrays and lists of texts arrive decoded; they count by their size.
    QVariant scalar(const QVariant& v) {
        switch (v.metaType().id()) {
        case QMetaType::QString:
            count(1, v.toString().size() * 2);
            break;
        case QMetaType::QByteArray:
            count(1, v.toByteArray().size());
            break;
        case QMetaType::QStringList: {
            const QStringList list = v.toStringList();
            qsizetype bytes = 0;
            for (const QString& text : list)
                bytes += text.size() * 2;
            count(list.size(), bytes);
            break;
        }
        default:
            count(1, 0);
            break;
        }
        return exceeded_ ? QVariant() : v;
    }

    qsizetype values_ = 0;
    qsizetype bytes_ = 0;
    bool exceeded_ = false;
};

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
                            SLOT(onPost(QDBusMessage)));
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

void DistributedNotifications::onPost(const QDBusMessage& message) {
    // The typed connection this replaces matched only this signature.
    if (message.signature() != QLatin1String("sa{sv}b")) {
        const QList<QVariant> arguments = message.arguments();
        if (!arguments.isEmpty() && arguments.at(0).typeId() == QMetaType::QString)
            Q_EMIT refused(arguments.at(0).toString(),
                           QStringLiteral("a Post of signature %1, not sa{sv}b").arg(message.signature()));
        return;
    }
    const QList<QVariant> arguments = message.arguments();
    const QString name = arguments.at(0).toString();
    const bool hasUserInfo = arguments.at(2).toBool();
    BoundedDecoder decoder;
    if (decoder.count(1, name.size() * 2) && arguments.at(1).userType() == qMetaTypeId<QDBusArgument>()) {
        QVariantMap userInfo = decoder.map(arguments.at(1).value<QDBusArgument>());
        if (!decoder.exceeded()) {
            if (hasUserInfo)
                Q_EMIT received(name, userInfo);
            else
                Q_EMIT received(name, std::nullopt);
            return;
        }
    }
    // Said once: a peer that floods the bus must not flood the log too.
    if (!refusalLogged_) {
        refusalLogged_ = true;
        const QString line =
            QStringLiteral("Refused a notification above %1 values or %2 MiB from %3; later ones "
                           "are refused without a line")
                .arg(kMaxPostValues)
                .arg(kMaxPostTextBytes / (1024 * 1024))
                .arg(message.service());
        log::report(log::Level::Warning, "Bus", line.toStdString());
    }
}

} // namespace tarnwick::bus

#include "moc_DistributedNotifications.cpp"
