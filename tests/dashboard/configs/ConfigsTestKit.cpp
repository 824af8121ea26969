/*
 * Puts a dashboard connection and a listening connection on one private bus and gathers what
 * crosses from the first to the second. Reading posts a marker behind the earlier posts, waits for
 * it, then hands over what was gathered and empties the buffer, so the next read starts from newer
 * posts.
 */
#include "tests/dashboard/configs/ConfigsTestKit.h"

#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwick::test {

namespace {
const QString kMarker = QStringLiteral("test.marker");
}

CommandListener::CommandListener(PrivateBus& bus)
    : dashboard_(std::make_unique<bus::DistributedNotifications>(bus.connect(QStringLiteral("dashboard"))))
    , listener_(std::make_unique<bus::DistributedNotifications>(bus.connect(QStringLiteral("listener")))) {
    QObject::connect(listener_.get(), &bus::DistributedNotifications::received,
                     [this](const QString& name, const std::optional<QVariantMap>& info) {
                         // Names under this prefix are dropped before storing, so a reply() that
                         // uses it cannot turn up in settled().
                         if (!name.startsWith(QLatin1String("com.tarnwick.app.")))
                             heard_.append(Post{name, info});
                     });
}

void CommandListener::reply(const QString& name, const QVariantMap& userInfo) {
    if (!listener_->post(name, userInfo))
        ADD_FAILURE() << "could not post " << name.toStdString();
}

QList<Post> CommandListener::settled() {
    // Sent on the same connection as the dashboard's posts, so its arrival means those sent
    // earlier have arrived too.
    dashboard_->post(kMarker);
    const bool arrived = QTest::qWaitFor(
        [this] {
            return std::any_of(heard_.begin(), heard_.end(), [](const Post& p) { return p.name == kMarker; });
        },
        10000);
    if (!arrived)
        ADD_FAILURE() << "the marker did not come back over the bus";
    QList<Post> out;
    for (const Post& p : std::as_const(heard_)) {
        if (p.name != kMarker)
            out.append(p);
    }
    heard_.clear();
    return out;
}

QStringList CommandListener::settledNames() {
    QStringList names;
    for (const Post& p : settled())
        names.append(p.name);
    return names;
}

} // namespace tarnwick::test
