// scripts/install-deps as a user, over stand-ins for dpkg-query, apt-get, sudo and npm on a PATH
// that holds nothing else: what it runs, says and ends with when a package is missing, with sudo,
// with a sudo that refuses and without it, for everything and for the programs only.
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <gtest/gtest.h>

using tarnwick::test::TempDir;

namespace {

// The outcome of one script run, copied out in full because the folder behind it is gone once
// runInstallDeps() returns.
struct InstallRun {
    int exitCode = -1;
    QString output;
    QString errors;
    QString commands; // what apt-get and sudo were asked, one line each
};

// With absent, the PATH holds no sudo at all. With grants, sudo records its arguments and runs
// them; with refuses, it records them, complains on stderr and fails without running anything.
enum class Sudo { absent, grants, refuses };

// `missing`: the one package dpkg-query calls not installed (none when empty).
InstallRun runInstallDeps(const QString& missing, Sudo sudo, const QStringList& arguments = {}) {
    TempDir tmp;
    const QString bin = tmp.filePath("bin");
    const QString record = tmp.filePath("commands");
    QDir().mkpath(bin);
    for (const char* tool : {"bash", "grep", "dirname"}) {
        const QString real = QStandardPaths::findExecutable(QString::fromLatin1(tool));
        EXPECT_FALSE(real.isEmpty()) << tool;
        QFile::link(real, bin + '/' + QString::fromLatin1(tool));
    }
    const auto script = [&](const QString& name, const QString& body) {
        TempDir::writeFile(bin + '/' + name, ("#!/bin/bash\n" + body).toUtf8());
        QFile::setPermissions(bin + '/' + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // Answers 1000 to whatever is asked, so the script sees an ordinary user even when the tests
    // run as root.
    script("id", "echo 1000\n");
    script("npm", "exit 0\n");
    // The last argument is taken as the package name: the missing one fails, every other one
    // reports itself installed. With nothing missing the name compared is "-", which no package
    // has.
    script("dpkg-query", QStringLiteral("[ \"${@: -1}\" = '%1' ] && exit 1\nprintf 'install ok installed'\n")
                             .arg(missing.isEmpty() ? QStringLiteral("-") : missing));
    script("apt-get", "echo \"apt-get $*\" >> '" + record + "'\n");
    if (sudo == Sudo::grants)
        script("sudo", "echo \"sudo $*\" >> '" + record + "'\n\"$@\"\n");
    if (sudo == Sudo::refuses)
        script("sudo", "echo \"sudo $*\" >> '" + record +
                           "'\n"
                           "echo 'tester is not in the sudoers file.  This incident will be reported.' >&2\n"
                           "exit 1\n");

    QProcess process;
    // Starts out empty rather than as a copy of the test's own environment, so PATH and HOME are
    // all that is passed on.
    QProcessEnvironment environment;
    environment.insert("PATH", bin);
    environment.insert("HOME", tmp.path());
    process.setProcessEnvironment(environment);
    process.start(bin + "/bash",
                  QStringList{QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/install-deps")} + arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    InstallRun run;
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.errors = QString::fromUtf8(process.readAllStandardError());
    // The record exists only once apt-get or sudo has been called. If it can't be opened,
    // `commands` stays empty, which the tests read as "nothing was asked".
    QFile commands(record);
    if (commands.open(QIODevice::ReadOnly))
        run.commands = QString::fromUtf8(commands.readAll());
    return run;
}

} // namespace

TEST(InstallDeps, WithoutSudoAMissingPackageStopsWithTheLineToRunAsRoot) {
    const InstallRun run = runInstallDeps(QStringLiteral("iso-codes"), Sudo::absent);
    EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
    // The indent and the line end are part of the match, so the command has to stand alone on its
    // line, ready to copy, with no other package after iso-codes.
    EXPECT_TRUE(run.errors.contains(
        "    su -c 'apt-get update && apt-get install -y --no-install-recommends iso-codes'\n"))
        << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains("there is no sudo here")) << run.errors.toStdString();
    // This would be the shell's own message if the script tried sudo without first looking whether
    // it is there.
    EXPECT_FALSE(run.errors.contains("command not found")) << run.errors.toStdString();
    EXPECT_TRUE(run.commands.isEmpty()) << run.commands.toStdString();
}

TEST(InstallDeps, WithSudoOrNothingMissingItInstallsOrSaysNothing) {
    const InstallRun withSudo = runInstallDeps(QStringLiteral("iso-codes"), Sudo::grants);
    EXPECT_EQ(withSudo.exitCode, 0) << withSudo.errors.toStdString();
    // The whole record is compared, so order and number count too: the package lists are refreshed
    // before the install, and each step goes through sudo once.
    EXPECT_EQ(withSudo.commands, "sudo apt-get update -qq\napt-get update -qq\n"
                                 "sudo apt-get install -y -qq --no-install-recommends iso-codes\n"
                                 "apt-get install -y -qq --no-install-recommends iso-codes\n");

    // With every package present the script has no use for root, so the absence of sudo must not
    // matter.
    const InstallRun complete = runInstallDeps(QString(), Sudo::absent);
    EXPECT_EQ(complete.exitCode, 0) << complete.errors.toStdString();
    EXPECT_TRUE(complete.errors.isEmpty()) << complete.errors.toStdString();
    EXPECT_TRUE(complete.commands.isEmpty()) << complete.commands.toStdString();
}

// Someone sudo turns away may still know root's password: the same line to run as root.
TEST(InstallDeps, ASudoThatRefusesEndsWithTheLineToRunAsRoot) {
    const InstallRun run = runInstallDeps(QStringLiteral("iso-codes"), Sudo::refuses);
    EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains("not in the sudoers file")) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains("sudo could not install them")) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(
        "    su -c 'apt-get update && apt-get install -y --no-install-recommends iso-codes'\n"))
        << run.errors.toStdString();
    // A single line: the refused sudo ran no apt-get, and the script gave up after the update
    // without trying the install.
    EXPECT_EQ(run.commands, "sudo apt-get update -qq\n");
}

// A package only the tests use stops the test run, not a build of the programs.
TEST(InstallDeps, APackageOnlyTheTestsNeedIsLeftToTheTests) {
    for (const char* package : {"desktop-file-utils", "libgtest-dev", "clang-14"}) {
        SCOPED_TRACE(package);
        // The same missing package is tried both ways: with --programs it goes unmentioned,
        // without arguments it stops the script and is named in the install line.
        const InstallRun programs =
            runInstallDeps(QString::fromLatin1(package), Sudo::absent, {"--programs"});
        EXPECT_EQ(programs.exitCode, 0) << programs.errors.toStdString();
        EXPECT_TRUE(programs.errors.isEmpty()) << programs.errors.toStdString();

        const InstallRun everything = runInstallDeps(QString::fromLatin1(package), Sudo::absent);
        EXPECT_EQ(everything.exitCode, 1);
        EXPECT_TRUE(
            everything.errors.contains("install -y --no-install-recommends " + QString::fromLatin1(package)))
            << everything.errors.toStdString();
    }
    // What the programs need still stops their build.
    const InstallRun programs = runInstallDeps(QStringLiteral("qt6-base-dev"), Sudo::absent, {"--programs"});
    EXPECT_EQ(programs.exitCode, 1);
    // The quote after the name closes the su -c '...' command, so this package is the last one in
    // the list.
    EXPECT_TRUE(programs.errors.contains("--no-install-recommends qt6-base-dev'"))
        << programs.errors.toStdString();
}
