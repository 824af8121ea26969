// The tray app's configuration list as the dashboard reads it ("com.tarnwick.app.configsDidUpdate"),
// and the same user info as the end of a command ("com.tarnwick.app.commandDidEnd"): the input is
// the user info as JSON (maps, lists, texts, numbers and Booleans, as the bus would carry them).
// Whatever arrives, the core's state is one of the four words or none, and its reason one line of
// bounded length; a command's reasons are bounded too.
#include "common/async/Clock.h"
#include "common/bus/DistributedNotifications.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "dashboard/shell/state/TrayMirror.h"
#include "fuzz/support/FuzzSupport.h"

#include <QDBusConnection>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tarnwick;
using namespace tarnwick::dashboard;

namespace {

struct Reader {
    // No bus: posts go nowhere.
    bus::DistributedNotifications notifications{QDBusConnection(QStringLiteral("none"))};
    async::ManualClock clock;
    DashboardBridge bridge{notifications, clock};
    TrayMirror mirror{bridge, notifications, clock};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Reader reader;
    const QJsonDocument document = QJsonDocument::fromJson(fuzz::bytesOf(data, size));
    if (!document.isObject())
        return 0;
    const QVariantMap userInfo = document.object().toVariantMap();
    if (const std::optional<CommandEnd> end = readCommandEnd(userInfo))
        fuzz::require(end->message.size() <= kMaxCommandEndMessage &&
                          end->logMessage.size() <= kMaxCommandEndMessage,
                      "bounded reasons");
    reader.mirror.applyConfigsUpdate(userInfo);
    if (const auto& status = reader.mirror.trayCoreStatus()) {
        fuzz::require(
            QStringList{"connected", "connecting", "disconnected", "error"}.contains(status->status),
            "a known core state");
        fuzz::require(status->message.size() <= 300 && !status->message.contains(QLatin1Char('\n')),
                      "a one-line, bounded reason");
    }
    return 0;
}
