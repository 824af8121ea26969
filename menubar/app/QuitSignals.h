#pragma once
// SIGTERM, SIGINT and SIGHUP as a Qt signal on the main thread: the handler only writes one byte
// to a pipe, and a socket notifier turns it into `quitRequested`, so a signal takes the app's
// normal quit path. One per process.

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace tarnwick::app {

class QuitSignals final : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // False when the pipe or the handlers could not be set up (logged).
    bool isActive() const { return notifier_ != nullptr; }
    // A termination signal has come to this process whose request is not read yet.
    static bool signalReceived();

Q_SIGNALS:
    void quitRequested(int signalNumber);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace tarnwick::app
