#pragma once
// A core in the test's hand for the dashboard state: up or down, its version, counts, memory,
// mode, and a traffic stream fed sample by sample. Every call is noted with the clock's time.

#include "common/async/Clock.h"
#include "dashboard/shell/state/CoreClient.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QObject>
#include <QStringList>

#include <coroutine>
#include <memory>
#include <stdexcept>
#include <utility>

namespace tarnwick::test {

class FakeCore : public QObject {
    Q_OBJECT
public:
    explicit FakeCore(async::Clock& time)
        : clock(time) {}

    async::Clock& clock;
    bool up = true;
    // The version check alone fails (the stream still works).
    bool versionFails = false;
    QString version = QStringLiteral("v1.19.0");
    QList<async::Clock::TimePoint> versionCalls;
    qint64 connections = 3;
    qint64 uploadTotal = 0;
    qint64 downloadTotal = 0;
    dashboard::MemoryInfo memoryInfo{4096, 0};
    int monitorCalls = 0;
    QList<dashboard::GroupIconSource> groups{
        {QStringLiteral("Proxy"), QStringLiteral("https://example.com/p.png")}};
    std::optional<QString> mode = QStringLiteral("rule");
    // When its process started; none: not readable.
    std::optional<QDateTime> started;
    QStringList patches;
    bool refusePatch = false;
    // PATCHes wait while this is set, until releasePatches().
    bool holdPatches = false;
    int streamsOpened = 0;
    int generation = 0;
    QList<dashboard::TrafficSample> queued;
    // Stream reads suspended now; shared with the streams, which may outlive the core.
    std::shared_ptr<int> waitingReads = std::make_shared<int>(0);

    // Waiting readers resume through the event loop: each change is delivered before these return.
    void feed(dashboard::TrafficSample sample) {
        queued.append(sample);
        Q_EMIT changed();
        deliver();
    }
    // The core ends: open streams end, requests fail.
    void kill() {
        up = false;
        ++generation;
        Q_EMIT changed();
        deliver();
    }
    void start() { up = true; }
    // The held PATCHes answer, each delivered before this returns.
    void releasePatches() {
        holdPatches = false;
        Q_EMIT patchesReleased();
        deliver();
    }

Q_SIGNALS:
    void changed();
    void patchesReleased();

private:
    static void deliver() {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
};

class FakeControlClient : public dashboard::CoreControlClient {
public:
    explicit FakeControlClient(FakeCore& core)
        : core_(core) {}
    QCoro::Task<QString> version() override {
        core_.versionCalls.append(core_.clock.now());
        if (!core_.up || core_.versionFails)
            throw std::runtime_error("no core");
        // A fresh value: co_return moves from a member.
        co_return QString(core_.version);
    }
    QCoro::Task<api::ConnectionStats> connectionStats() override {
        ++core_.monitorCalls;
        if (!core_.up)
            throw std::runtime_error("no core");
        co_return api::ConnectionStats{core_.connections, core_.downloadTotal, core_.uploadTotal};
    }
    QCoro::Task<dashboard::MemoryInfo> memory() override {
        if (!core_.up)
            throw std::runtime_error("no core");
        co_return dashboard::MemoryInfo(core_.memoryInfo);
    }
    QCoro::Task<QList<dashboard::GroupIconSource>> proxyGroups() override {
        if (!core_.up)
            throw std::runtime_error("no core");
        co_return QList<dashboard::GroupIconSource>(core_.groups);
    }
    QCoro::Task<std::optional<QString>> configMode() override {
        if (!core_.up)
            throw std::runtime_error("no core");
        co_return std::optional<QString>(core_.mode);
    }
    QCoro::Task<std::optional<QDateTime>> startTime() override {
        co_return std::optional<QDateTime>(core_.started);
    }
    QCoro::Task<void> patchMode(QString mode) override {
        core_.patches.append(mode);
        if (core_.holdPatches)
            co_await qCoro(&core_, &FakeCore::patchesReleased);
        if (!core_.up || core_.refusePatch)
            throw std::runtime_error("refused");
        // The core runs the mode it took.
        core_.mode = mode;
    }

private:
    FakeCore& core_;
};

class FakeStream : public dashboard::CoreTrafficStream {
public:
    explicit FakeStream(FakeCore& core)
        : core_(core)
        , generation_(core.generation)
        , waitingReads_(core.waitingReads) {
        // A change wakes the reader through the event loop, unless the stream is gone by then.
        std::weak_ptr<std::coroutine_handle<>> waiter = waiter_;
        wakeOnChange_ = QObject::connect(
            &core, &FakeCore::changed, &core,
            [waiter] {
                if (const auto handle = waiter.lock())
                    wake(*handle);
            },
            Qt::QueuedConnection);
    }
    ~FakeStream() override { QObject::disconnect(wakeOnChange_); }
    QCoro::Task<std::optional<dashboard::TrafficSample>> next() override {
        for (;;) {
            // Cancelled first: the core may be gone by then.
            if (cancelled_ || !core_.up || core_.generation != generation_)
                co_return std::nullopt;
            if (!core_.queued.isEmpty())
                co_return core_.queued.takeFirst();
            ++*waitingReads_;
            co_await Wakeup{waiter_.get()};
            --*waitingReads_;
        }
    }
    // As the real stream: a waiting reader ends at once, before this returns.
    void cancel() override {
        cancelled_ = true;
        const std::shared_ptr<std::coroutine_handle<>> waiter = waiter_;
        wake(*waiter);
    }

private:
    struct Wakeup {
        std::coroutine_handle<>* waiter;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { *waiter = handle; }
        void await_resume() const noexcept {}
    };
    // The reader may end, and the stream with it, before this returns: the caller holds `waiter`.
    static void wake(std::coroutine_handle<>& waiter) {
        if (waiter)
            std::exchange(waiter, {}).resume();
    }

    FakeCore& core_;
    int generation_;
    bool cancelled_ = false;
    std::shared_ptr<int> waitingReads_;
    std::shared_ptr<std::coroutine_handle<>> waiter_ = std::make_shared<std::coroutine_handle<>>();
    QMetaObject::Connection wakeOnChange_;
};

class FakeTrafficClient : public dashboard::CoreTrafficClient {
public:
    explicit FakeTrafficClient(FakeCore& core)
        : core_(core) {}
    std::unique_ptr<dashboard::CoreTrafficStream> trafficStream() override {
        ++core_.streamsOpened;
        return std::make_unique<FakeStream>(core_);
    }

private:
    FakeCore& core_;
};

class FakeClientFactory : public dashboard::CoreClientFactory {
public:
    explicit FakeClientFactory(FakeCore& core)
        : core_(core) {}
    std::shared_ptr<dashboard::CoreControlClient> makeControlClient() override {
        return std::make_shared<FakeControlClient>(core_);
    }
    std::shared_ptr<dashboard::CoreTrafficClient> makeTrafficClient() override {
        return std::make_shared<FakeTrafficClient>(core_);
    }

private:
    FakeCore& core_;
};

} // namespace tarnwick::test
