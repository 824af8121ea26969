#include "menubar/core/SudoCommandRunner.h"

#include "menubar/core/SudoCommandError.h"
#include "platform/admin/PkexecRunner.h"

namespace tarnwick::core {

namespace {

int runBlocking(std::shared_ptr<platform::AdminRunner> runner, QString program, QStringList arguments,
                QString prompt) {
    return runner->run(program, arguments, prompt);
}

} // namespace

SudoCommandRunner::SudoCommandRunner(std::shared_ptr<platform::AdminRunner> runner)
    : runner_(std::move(runner)) {}

SudoCommandRunner& SudoCommandRunner::shared() {
    static SudoCommandRunner runner(std::make_shared<platform::PkexecRunner>());
    return runner;
}

QCoro::Task<void> SudoCommandRunner::runProgram(QString program, QStringList arguments, QString prompt) {
    // The worker runs one prompt at a time: a second caller waits while the first dialog is open.
    const int status = co_await worker_.run(&runBlocking, runner_, program, arguments, prompt);
    if (status == 0)
        co_return;
    if (status == platform::AdminRunner::kDismissedStatus)
        throw SudoCommandError::cancelled();
    throw SudoCommandError::commandFailed(status);
}

QCoro::Task<void> SudoCommandRunner::run(QString command, QStringList arguments, QString prompt) {
    co_await runProgram(std::move(command), std::move(arguments), std::move(prompt));
}

QCoro::Task<void> SudoCommandRunner::runScript(QString script, QString prompt) {
    // The script is one argument: nothing is written to a shared temporary folder.
    QStringList arguments;
    arguments << QStringLiteral("-c") << script;
    co_await runProgram(QString::fromLatin1(kShellPath), arguments, std::move(prompt));
}

QCoro::Task<void> SudoCommandRunner::runWithAdministratorPrivileges(QString shellCommand, QString prompt) {
    co_await runScript(std::move(shellCommand), std::move(prompt));
}

} // namespace tarnwick::core
