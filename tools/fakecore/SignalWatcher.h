#pragma once
// Turns SIGTERM and SIGINT into a Qt signal through a signalfd, so shutdown runs on the event loop.

#include <QObject>

class QSocketNotifier;

namespace tarnwick::fakecore {

class SignalWatcher : public QObject {
    Q_OBJECT
public:
    // Blocks SIGTERM and SIGINT for the process; call before any thread starts.
    static void blockTerminationSignals();
    // Reports the blocked signals; needs the application object.
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

signals:
    void terminationRequested(int signalNumber);

private:
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tarnwick::fakecore
