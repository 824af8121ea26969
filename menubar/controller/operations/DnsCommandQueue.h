#pragma once
// Puts the helper's DNS commands in one line, in the order they were asked for, so that a
// hijack and a restore never overlap; and makes sure that DNS left hijacked by an earlier run is
// restored once, before the first hijack of this run.

#include "common/helperproto/HelperProtocol.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <coroutine>
#include <deque>
#include <memory>

namespace tarnwick::core {
class HelperManager;
}

namespace tarnwick::controller {

// "setSystemDNS" with "enabled" false carries this address; the helper puts the saved servers back.
inline const QString kDnsRestoreAddress =
    QString::fromLatin1(helperproto::defaults::kHijackDns.data(),
                        static_cast<qsizetype>(helperproto::defaults::kHijackDns.size()));

class DnsCommandQueue {
public:
    // The helper keeps the servers it replaced in this file until they are put back.
    DnsCommandQueue(core::HelperManager& helper, QString savedDnsPath);
    DnsCommandQueue(const DnsCommandQueue&) = delete;
    DnsCommandQueue& operator=(const DnsCommandQueue&) = delete;

    // The line itself; shared with every turn, so a turn that ends after the queue is gone
    // touches nothing that was freed.
    struct Line {
        bool busy = false;
        std::deque<std::coroutine_handle<>> waiters;
        void release();
    };

    // Holding the turn: released when it goes out of scope.
    class Turn {
    public:
        explicit Turn(std::shared_ptr<Line> line)
            : line_(std::move(line)) {}
        Turn(Turn&& other) noexcept = default;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (line_)
                line_->release();
        }

    private:
        std::shared_ptr<Line> line_;
    };

    struct TurnAwaiter {
        std::shared_ptr<Line> line;
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> handle) { line->waiters.push_back(handle); }
        Turn await_resume() noexcept { return Turn(line); }
    };

    // Waits until every command sequence asked for earlier has finished.
    TurnAwaiter takeTurn() { return TurnAwaiter{line_}; }

    // With the turn held: the first call of this run restores DNS that an earlier run left
    // hijacked (the saved file exists at `savedDnsPath`); later calls do nothing, because from
    // then on the file is this run's own. Never throws.
    QCoro::Task<void> restoreOrphanOnce(QString savedDnsPath);
    QCoro::Task<void> restoreOrphanOnce() { return restoreOrphanOnce(savedDnsPath_); }

    // The app is ending: from now on DNS is only given back, never hijacked.
    void close() { closed_ = true; }
    bool isClosed() const { return closed_; }

    bool orphanCheckDone() const { return orphanChecked_; }
    const QString& savedDnsPath() const { return savedDnsPath_; }

private:
    core::HelperManager& helper_;
    QString savedDnsPath_;
    bool orphanChecked_ = false;
    bool closed_ = false;
    std::shared_ptr<Line> line_ = std::make_shared<Line>();
};

} // namespace tarnwick::controller
