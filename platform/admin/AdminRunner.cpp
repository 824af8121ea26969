/*
 * Answers each request at once, without looking at its arguments.
 */
#include "platform/admin/AdminRunner.h"

namespace tarnwick::platform {

int NoAdminRunner::run(const QString&, const QStringList&, const QString&) {
    return kDismissedStatus;
}

} // namespace tarnwick::platform
