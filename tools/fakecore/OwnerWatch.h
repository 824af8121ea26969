#pragma once
// Ends fakecore when a given process ends (FAKECORE_EXIT_WITH). Tests set it to their own PID, so a
// core started by the code under test (through a helper or a script, not the test's child) never
// outlives a test that crashed, holding its ports.

#include <QObject>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;

namespace tarnwick::fakecore {

class OwnerWatch : public QObject {
    Q_OBJECT
public:
    // Ends the process at once when `owner` has already ended.
    explicit OwnerWatch(pid_t owner, QObject* parent = nullptr);
    ~OwnerWatch() override;

private:
    [[noreturn]] void ownerEnded();

    pid_t owner_;
    int pidFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* poll_ = nullptr;
};

} // namespace tarnwick::fakecore
