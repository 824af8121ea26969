// The core's log as the app reads it: port conflicts and the external controller's line, and
// the crash analysis over the log's end; the kernel's TCP table read to name a port's holder.
#include "fuzz/support/FuzzSupport.h"
#include "menubar/controller/AlertTexts.h"
#include "menubar/core/PortConflictDetector.h"
#include "menubar/core/SocketOwner.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString log = QString::fromUtf8(fuzz::bytesOf(data, size));
    const auto conflicts = core::PortConflictDetector::detectLogConflicts(log, 200);
    controller::partialPortConflictAlert(conflicts);
    for (const QString& line : log.split('\n'))
        core::PortConflictDetector::parseExternalControllerLine(line);
    controller::diagnoseCrashLog(controller::logTail(log, 50));
    for (const quint64 inode : core::listeningTcpInodes(fuzz::bytesOf(data, size), 17890))
        fuzz::require(inode != 0, "no socket has inode 0");
    return 0;
}
