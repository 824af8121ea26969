/*
 * Hands out turns first come, first served, and runs the one-time restore of leftover DNS. A free
 * line is taken without suspending; otherwise the coroutine's handle waits until a finished turn
 * passes the line on.
 */
#include "menubar/controller/operations/DnsCommandQueue.h"

#include "common/error/Error.h"
#include "menubar/core/HelperManager.h"
#include "menubar/foundation/Logger.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

namespace tarnwick::controller {

namespace {

const QString kDnsCommandQueueCategory = QStringLiteral("TUN");

// QFileInfo::exists is false for a symlink whose target is gone, so the link itself is tested too.
bool pathExists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

DnsCommandQueue::DnsCommandQueue(core::HelperManager& helper, QString savedDnsPath)
    : helper_(helper)
    , savedDnsPath_(std::move(savedDnsPath)) {}

bool DnsCommandQueue::TurnAwaiter::await_ready() noexcept {
    if (line->busy)
        return false;
    // Claimed here because a true result skips await_suspend.
    line->busy = true;
    return true;
}

void DnsCommandQueue::Line::release() {
    if (waiters.empty()) {
        busy = false;
        return;
    }
    // The turn passes straight to the next waiter; it resumes from the event loop, not inside
    // the releasing coroutine.
    const std::coroutine_handle<> next = waiters.front();
    // `busy` stays true during the handover, so a newcomer can't slip in before the resumed
    // waiter. With A holding and B and C waiting, A's release posts B, B's posts C, and C's clears
    // the flag.
    waiters.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<void> DnsCommandQueue::restoreOrphanOnce(QString savedDnsPath) {
    if (orphanChecked_)
        co_return;
    // Set before the file test and the helper call, so a failed restore is not tried again in this
    // run.
    orphanChecked_ = true;
    if (!pathExists(savedDnsPath))
        co_return;
    logDebug(kDnsCommandQueueCategory, QStringLiteral("Orphan DNS detected, restoring"));
    try {
        const QString message = co_await helper_.setSystemDNS(false, kDnsRestoreAddress);
        logDebug(kDnsCommandQueueCategory, QStringLiteral("Orphan DNS restored: ") + message);
    } catch (const Error& e) {
        logWarning(kDnsCommandQueueCategory,
                   QStringLiteral("Orphan DNS restore failed: ") + QString::fromStdString(e.logText()));
    }
}

} // namespace tarnwick::controller
