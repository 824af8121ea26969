#pragma once
// Runs commands and shell scripts with administrator rights after the desktop's password prompt,
// one at a time, off the main thread.

#include "common/async/SerialWorker.h"
#include "platform/admin/AdminRunner.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

namespace tarnwick::core {

class SudoCommandRunner {
public:
    static constexpr const char* kShellPath = "/bin/sh";

    explicit SudoCommandRunner(std::shared_ptr<platform::AdminRunner> runner);
    SudoCommandRunner(const SudoCommandRunner&) = delete;
    SudoCommandRunner& operator=(const SudoCommandRunner&) = delete;

    // The app's one runner, over pkexec.
    static SudoCommandRunner& shared();

    // The administrator prompt tool is installed.
    bool canPrompt() const { return runner_->isAvailable(); }

    // Runs `command` with `arguments` as an argument list (no shell between).
    // Throws SudoCommandError (cancelled when the prompt was dismissed, commandFailed with the
    // exit status otherwise) or platform::AdminLaunchError.
    QCoro::Task<void> run(QString command, QStringList arguments, QString prompt);
    // Runs a multi-line script as the one argument of "/bin/sh -c"; no file is written.
    QCoro::Task<void> runScript(QString script, QString prompt);
    // Runs one shell command line, the same way as a script.
    QCoro::Task<void> runWithAdministratorPrivileges(QString shellCommand, QString prompt);

private:
    QCoro::Task<void> runProgram(QString program, QStringList arguments, QString prompt);

    std::shared_ptr<platform::AdminRunner> runner_;
    async::SerialWorker worker_{QStringLiteral("SudoCommandRunner")};
};

} // namespace tarnwick::core
