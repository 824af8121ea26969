/*
 * Runs real shell commands through SudoCommandRunner and checks the files they write, the calls
 * recorded for pkexec and the errors that come back. The fixture's constructor calls makeManager()
 * before any test uses the runner.
 */
#include "menubar/core/SudoCommandRunner.h"
#include "menubar/core/SudoCommandError.h"

#include "tests/menubar/core/CoreTestSupport.h"

using namespace tarnwick;
using namespace tarnwick::core;
using namespace tarnwick::test;

namespace {

struct SudoCommandRunnerTest : CoreTest {
    SudoCommandRunnerTest() { makeManager(); }

    SudoCommandError failure(QCoro::Task<void> task) {
        try {
            runTask(std::move(task));
        } catch (const SudoCommandError& e) {
            return e;
        }
        ADD_FAILURE() << "no SudoCommandError";
        return SudoCommandError::cancelled();
    }
};

} // namespace

TEST_F(SudoCommandRunnerTest, ACommandsArgumentsArriveAsGiven) {
    const QString out = dir.filePath("out");
    // After -c and its script, sh takes the next argument as $0, here the output file, and the
    // remaining three as "$@". "$(id)" must arrive as plain text and not be run.
    runTask(
        sudo->run("/bin/sh", {"-c", "printf '%s\\n' \"$@\" > \"$0\"", out, "it's", "a b", "$(id)"}, "why"));
    EXPECT_EQ(TempDir::readFile(out), "it's\na b\n$(id)\n");
    // value() gives an empty string if no call was recorded, where an index would be out of range.
    EXPECT_EQ(recordedCalls(pkexecLog).value(0).value(0), "/bin/sh");
}

TEST_F(SudoCommandRunnerTest, AScriptIsOneArgumentOfTheShellAndNeverAFile) {
    const QString out = dir.filePath("out");
    // The four backslashes are two in the script, which the shell's double quotes reduce to one.
    const QString script = "printf '%s' \"quotes \\\\ and\n a line feed\" > '" + out + "'";
    runTask(sudo->runScript(script, "why"));
    EXPECT_EQ(TempDir::readFile(out), "quotes \\ and\n a line feed");
    const QList<QStringList> calls = recordedCalls(pkexecLog);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].mid(0, 2), QStringList({"/bin/sh", "-c"}));
    EXPECT_EQ(calls[0].mid(2).join('\n'), script);

    runTask(sudo->runWithAdministratorPrivileges("echo x > '" + out + "'", "why"));
    EXPECT_EQ(TempDir::readFile(out), "x\n");
}

TEST_F(SudoCommandRunnerTest, ADismissedPromptAndAFailingCommandAreTellable) {
    // pkexec exits with 126 when the user dismisses its prompt.
    TempDir::writeFile(dir.filePath("pkexec-status"), "126");
    SudoCommandError e = failure(sudo->runScript("true", "why"));
    EXPECT_EQ(e.errorCase(), SudoCommandError::Case::cancelled);
    EXPECT_EQ(e.text(), "Administrator authorisation was cancelled");

    // Without the forced status, the command's own exit status 2 comes through.
    QFile::remove(dir.filePath("pkexec-status"));
    e = failure(sudo->run("/bin/sh", {"-c", "exit 2"}, "why"));
    EXPECT_EQ(e.errorCase(), SudoCommandError::Case::commandFailed);
    EXPECT_EQ(e.exitStatus(), 2);
    EXPECT_EQ(e.text(), "The administrator command failed with exit status 2");
}
