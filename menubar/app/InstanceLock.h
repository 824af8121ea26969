#pragma once
// One tray app per user: a lock on "<runtime>/tarnwick.lock", held while the app runs, that does
// not depend on the session bus (two logins of one user, or a second bus in a terminal, each have
// a bus of their own, but share the runtime folder, the core and its socket). The file holds the
// holder's process id, so a refused start can name it.

#include <QString>

#include <sys/types.h>

namespace tarnwick::app {

class InstanceLock {
public:
    // "<runtime>/tarnwick.lock"; throws PathError when there is no usable runtime folder.
    static QString defaultPath();

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    enum class Outcome {
        taken,
        heldByAnother, // holder() names it when the file says
        failed,        // the file could not be opened or locked: problem() says why
    };
    // Never blocks. The descriptor closes on exec, so a restart in place takes it anew.
    Outcome take(const QString& path);
    // Lets a new instance take it (a restart that starts it beside this process).
    void release();

    bool isHeld() const { return fd_ >= 0; }
    pid_t holder() const { return holder_; }
    // Why it failed; after `taken`, a process id that could not be written, or empty.
    const QString& problem() const { return problem_; }

private:
    int fd_ = -1;
    pid_t holder_ = 0;
    QString problem_;
};

} // namespace tarnwick::app
