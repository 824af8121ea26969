/*
 * Checks how a program is run with administrator rights, using a shell script in place of the real
 * tool so that no prompt appears. The runner gets the script's path, starts it with the program
 * and its arguments, and hands back the exit status, while the script logs what it was given. A
 * tool that cannot be started is an exception, not a status.
 */
#include "platform/admin/PkexecRunner.h"

#include "tests/support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::TempDir;

namespace {

// A stand-in pkexec: records its arguments (one per line, "--" after each call), then exits with
// the status in "<dir>/status" when that file exists, else runs its arguments as given.
struct FakePkexec {
    // Must stay declared before tool and log, whose initial values are built from it.
    TempDir dir;
    QString tool = dir.filePath("pkexec");
    QString log = dir.filePath("calls.log");

    FakePkexec() {
        // Here %1 becomes the log and %2 the status file. The final exec replaces the script with
        // the requested program, so that program's exit status or signal is what the runner sees.
        TempDir::writeFile(tool, QStringLiteral("#!/bin/sh\n"
                                                "printf '%s\\n' \"$@\" >> '%1'\n"
                                                "echo -- >> '%1'\n"
                                                "if [ -f '%2' ]; then exit \"$(cat '%2')\"; fi\n"
                                                "exec \"$@\"\n")
                                     .arg(log, dir.filePath("status"))
                                     .toUtf8());
        // Without the execute permission the script could not be started at all.
        QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    void exitWith(int status) { TempDir::writeFile(dir.filePath("status"), QByteArray::number(status)); }
    QString calls() const { return QString::fromUtf8(TempDir::readFile(log)); }
};

} // namespace

TEST(PkexecRunner, PassesProgramAndArgumentsAsOneListAndReturnsTheirStatus) {
    FakePkexec pkexec;
    platform::PkexecRunner runner(pkexec.tool);
    const QString out = pkexec.dir.filePath("out");
    // The script writes each argument on a line; quotes, blanks and $() stay literal.
    const QStringList arguments = {"-c",   "printf '%s\\n' \"$@\" > \"$0\"; exit 3", out, "it's", "a b",
                                   "$(id)"};
    // With "-c", sh takes the first argument after the script text as $0, here the output file,
    // and the others as "$@". Hence three lines are written to out, and status 3 comes back.
    EXPECT_EQ(runner.run("/bin/sh", arguments, "why"), 3);
    EXPECT_EQ(QString::fromUtf8(TempDir::readFile(out)), "it's\na b\n$(id)\n");
    EXPECT_EQ(pkexec.calls(), QStringList({"/bin/sh"}).join('\n') + '\n' + arguments.join('\n') + "\n--\n");
}

TEST(PkexecRunner, ReportsTheToolsOwnStatusForADismissedPrompt) {
    FakePkexec pkexec;
    pkexec.exitWith(platform::AdminRunner::kDismissedStatus);
    platform::PkexecRunner runner(pkexec.tool);
    // The literal 126 fixes the value of the constant as well as its passing through unchanged.
    EXPECT_EQ(runner.run("/bin/true", {}, "why"), 126);
}

TEST(PkexecRunner, ASignalEndingTheToolCountsAs128PlusTheSignal) {
    FakePkexec pkexec;
    platform::PkexecRunner runner(pkexec.tool);
    // $$ is the shell's own process id, so signal 9 ends the very process the runner started, and
    // 137 is returned.
    EXPECT_EQ(runner.run("/bin/sh", {"-c", "kill -9 $$"}, "why"), 128 + 9);
}

TEST(PkexecRunner, AMissingToolIsALaunchError) {
    TempDir dir;
    platform::PkexecRunner runner(dir.filePath("no-pkexec"));
    EXPECT_THROW(runner.run("/bin/true", {}, "why"), platform::AdminLaunchError);
}

TEST(NoAdminRunner, RunsNothingAndReportsDismissed) {
    TempDir dir;
    platform::NoAdminRunner runner;
    EXPECT_EQ(runner.run("/bin/touch", {dir.filePath("made")}, "why"),
              platform::AdminRunner::kDismissedStatus);
    // The absent file shows that touch did not run; the status alone would not.
    EXPECT_FALSE(QFile::exists(dir.filePath("made")));
}
