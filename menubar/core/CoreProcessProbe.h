#pragma once
// Whether a process identifier still names a core of this app, judged from /proc, so that a PID
// from a stale file or a reused number never leads to a signal for someone else's process.

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace tarnwick::core {

// What a core of this app looks like: started from one of these executables (directly or as the
// script an interpreter runs) with "-ext-ctl-unix" and one of these sockets.
struct CoreIdentity {
    QStringList executables;
    QStringList socketPaths;

    void addExecutable(const QString& path);
    void addSocketPath(const QString& path);
};

// The process exists: signal 0 succeeds or is refused with EPERM. False for pid <= 1.
bool processExists(pid_t pid);

// The process exists and has not ended: /proc shows it neither as a zombie nor as dead. A core
// that is exiting has already lost its command line while it still runs its last steps.
bool processRunning(pid_t pid);

// The command line of the process from /proc (at most 64 KiB), empty when unreadable or gone.
QStringList processArguments(pid_t pid);

// The arguments of a /proc "cmdline" text: NUL-separated, the final NUL optional, names decoded
// as file names; empty for empty bytes (a zombie or a kernel thread).
QStringList commandLineArguments(QByteArray bytes);

// pid > 1, the process exists and its /proc executable and command line match `identity`.
bool isCoreProcess(pid_t pid, const CoreIdentity& identity);

// The process's real, effective and saved user ids (the "Uid:" line of /proc/<pid>/status) are
// all `uid`, so a plain signal of that user reaches it. False when /proc cannot say.
bool runsAsUser(pid_t pid, uid_t uid);

} // namespace tarnwick::core
