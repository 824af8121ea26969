// The wait on a signal or the sender's end resumes its coroutine once, however often the signal
// comes before the event loop runs.
#include "common/async/SignalOrDestroyed.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <memory>

namespace tarnwick::async {
namespace {

class SignalSender : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void fired();
};

// Not kept by the caller: its frame goes once it has ended.
QCoro::Task<void> countResumptions(SignalSender* sender, std::shared_ptr<int> resumed,
                                   std::shared_ptr<bool> signalled) {
    SignalOrDestroyed wait(sender, &SignalSender::fired);
    *signalled = co_await std::move(wait);
    ++*resumed;
}

TEST(SignalOrDestroyed, ASignalSentTwiceBeforeTheLoopRunsResumesOnce) {
    SignalSender sender;
    auto resumed = std::make_shared<int>(0);
    auto signalled = std::make_shared<bool>(false);
    countResumptions(&sender, resumed, signalled);
    Q_EMIT sender.fired();
    Q_EMIT sender.fired();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(*resumed, 1);
    EXPECT_TRUE(*signalled);
}

TEST(SignalOrDestroyed, TheSendersEndAfterItsSignalResumesOnce) {
    auto sender = std::make_unique<SignalSender>();
    auto resumed = std::make_shared<int>(0);
    auto signalled = std::make_shared<bool>(false);
    countResumptions(sender.get(), resumed, signalled);
    Q_EMIT sender->fired();
    sender.reset();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(*resumed, 1);
    EXPECT_FALSE(*signalled);
}

} // namespace
} // namespace tarnwick::async

#include "SignalOrDestroyedTest.moc"
