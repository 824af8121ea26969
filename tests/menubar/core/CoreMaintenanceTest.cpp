/*
 * Tests the upkeep around a core: rotating its log past a size limit, clearing a control socket
 * left behind together with the process holding it, and finding out which process holds a socket
 * path or a TCP port. The rotation tests work on files of filler bytes and compare sizes, and the
 * periodic check runs on a manual clock. Most orphan tests start a fake core as a real process and
 * differ in whether the PID file names it. The last two tests do without the shared fixture and
 * look up sockets that the test process itself has opened.
 */
#include "menubar/core/CoreProcessProbe.h"
#include "menubar/core/LogRotation.h"
#include "menubar/core/PidFile.h"
#include "menubar/core/SocketOwner.h"

#include "tests/menubar/core/CoreTestSupport.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QTcpServer>

#include <fcntl.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::core;
using namespace tarnwick::test;
using namespace std::chrono_literals;

namespace {

struct LogRotationTest : CoreTest {
    // The base class is constructed before these initialisers run, so logs already has its value
    // here.
    QString logFile = logs + "/mihomo.log";
    QString oldFile = logs + "/mihomo.log.old";

    void fill(qint64 bytes) { TempDir::writeFile(logFile, QByteArray(bytes, 'a')); }
};

} // namespace

TEST_F(LogRotationTest, RotatesOnlyAboveFiveMebibytes) {
    // 5242880 is 5 * 1024 * 1024. A file of exactly this size stays as it is; one byte more,
    // 5242881, is rotated.
    fill(5242880);
    rotateLogIfNeeded(logFile);
    EXPECT_EQ(QFileInfo(logFile).size(), 5242880);
    EXPECT_FALSE(QFile::exists(oldFile));
    EXPECT_TRUE(log.matching("Log rotated").isEmpty());

    // An old generation that already exists has to give way: its 19 bytes are replaced by the
    // 5242881 rotated ones.
    TempDir::writeFile(oldFile, "an older generation");
    fill(5242881);
    rotateLogIfNeeded(logFile);
    EXPECT_EQ(QFileInfo(oldFile).size(), 5242881);
    // QFileInfo gives 0 for a missing file as well; that the log itself stays in place is shown by
    // the append test below.
    EXPECT_EQ(QFileInfo(logFile).size(), 0);
    EXPECT_TRUE(log.contains("<DEBUG> [Kernel] Log rotated: 5MB"));

    rotateLogIfNeeded(logs + "/absent.log"); // nothing to do, nothing thrown
}

TEST_F(LogRotationTest, ACoreAppendingToTheLogGoesOnWritingIntoTheCurrentFile) {
    fill(5242881);
    // The core holds its log open for appending, as it does in every start mode.
    const int coreLog = ::open(QFile::encodeName(logFile).constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(coreLog, 0);
    // The rotation has to empty the log in place. If it renamed the file, the open descriptor
    // would follow the old one and the write below would land there. O_APPEND matters too: it puts
    // a write at the current end, which is 0 after the rotation, while a core that had written
    // without it would go on at its former offset and leave a hole.
    rotateLogIfNeeded(logFile);
    ASSERT_EQ(::write(coreLog, "after rotation\n", 15), 15);
    ::close(coreLog);
    EXPECT_EQ(TempDir::readFile(logFile), "after rotation\n");
    EXPECT_EQ(QFileInfo(oldFile).size(), 5242881);
}

TEST_F(LogRotationTest, ThePeriodicCheckComesEveryTenMinutes) {
    async::ManualClock clock;
    KernelManager& m = makeManager(clock);
    m.startLogRotation(logs);
    // The log grows only after the rotation has been started, so a check made right at the start
    // cannot be what rotates it.
    fill(5242881);
    clock.advance(599s);
    EXPECT_FALSE(QFile::exists(oldFile));
    clock.advance(1s);
    // The check may still be running when advance returns, hence a wait and not a direct
    // expectation.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(oldFile); }));

    // Restarting restarts the wait; stopping ends the checks.
    fill(5242882);
    clock.advance(300s);
    m.startLogRotation(logs);
    // Both 300 s steps together reach the first timer's next check, 600 s after its last one, but
    // only 300 s have passed since the restart. A first timer left alive would rotate here.
    clock.advance(300s);
    EXPECT_EQ(QFileInfo(logFile).size(), 5242882);
    m.stopLogRotation();
    clock.advance(900s);
    // Queued work gets its turn, so a check that outlived the stop would show in the size below.
    QCoreApplication::processEvents();
    EXPECT_EQ(QFileInfo(logFile).size(), 5242882);
    EXPECT_FALSE(m.isLogRotationActive());
}

using OrphanCleanupTest = CoreTest;

TEST_F(OrphanCleanupTest, ASocketNobodyHoldsIsRemovedAndThePidFileStays) {
    KernelManager& m = makeManager();
    // An ordinary empty file takes the socket's place, so no process can own it. Removing it must
    // not touch the PID file; that goes when an orphan is ended, as in the next test.
    TempDir::writeFile(socket, "");
    TempDir::writeFile(pidFile, "12345");
    runTask(m.cleanupOrphans(socket));
    EXPECT_FALSE(QFile::exists(socket));
    EXPECT_TRUE(QFile::exists(pidFile));
}

TEST_F(OrphanCleanupTest, ACoreOfAnEarlierRunHoldingTheSocketIsEnded) {
    fakecore::FakeCoreProcess orphan(dir.filePath("orphan"));
    orphan.start();
    KernelManager& m = makeManager();
    TempDir::writeFile(pidFile, "12345"); // some other recorded core
    // Checked first, so that a failing lookup can be told from a failing cleanup.
    EXPECT_EQ(findSocketOwnerPID(orphan.socketPath()), orphan.pid());

    runTask(m.cleanupOrphans(orphan.socketPath()), 20s);
    EXPECT_TRUE(orphan.waitForExit(5s));
    EXPECT_FALSE(QFile::exists(orphan.socketPath()));
    // The file named 12345 and not the orphan, yet it goes as well once the orphan has been ended.
    EXPECT_FALSE(QFile::exists(pidFile));
    EXPECT_TRUE(log.contains("<WARN> [Kernel] Killing orphan kernel PID: " + QString::number(orphan.pid())));
    EXPECT_TRUE(log.contains("<DEBUG> [Kernel] Orphan cleanup done"));
}

TEST_F(OrphanCleanupTest, TheRecordedCoreIsLeftAlone) {
    fakecore::FakeCoreProcess own(dir.filePath("own"));
    own.start();
    KernelManager& m = makeManager();
    // The recorded PID is the socket's owner here, unlike in the test before. That alone keeps the
    // process, its socket and the PID file.
    writePidFile(pidFile, static_cast<qint32>(own.pid()));
    runTask(m.cleanupOrphans(own.socketPath()), 20s);
    EXPECT_TRUE(own.isRunning());
    EXPECT_TRUE(QFile::exists(own.socketPath()));
    EXPECT_TRUE(QFile::exists(pidFile));
}

TEST_F(OrphanCleanupTest, AnOrphanIgnoringSigtermIsKilled) {
    fakecore::FakeCoreProcess orphan(dir.filePath("orphan"));
    fakecore::FakeCoreOptions fakeOptions;
    // With SIGTERM ignored, only SIGKILL can end the process, and QProcess reports a death by
    // signal as CrashExit.
    fakeOptions.environment.insert("FAKECORE_IGNORE_SIGTERM", "1");
    orphan.start(fakeOptions);
    KernelManager& m = makeManager();
    runTask(m.terminateProcess(static_cast<qint32>(orphan.pid())), 20s);
    EXPECT_TRUE(orphan.waitForExit(5s));
    EXPECT_EQ(orphan.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(log.contains("<WARN> [Kernel] Force killed orphan PID: " + QString::number(orphan.pid())));
}

TEST(SocketOwner, FindsTheProcessThatListensOnAPath) {
    TempDir dir;
    const QString path = dir.filePath("s.sock");
    // Nobody listens yet, and that is an empty result, not an error.
    EXPECT_EQ(findSocketOwnerPID(path), std::nullopt);
    QLocalServer server;
    ASSERT_TRUE(server.listen(path));
    EXPECT_EQ(findSocketOwnerPID(path), ::getpid());
}

// The holder of a taken TCP port: this process, listening; and the table rows that name it.
TEST(TcpPortHolder, NamesThisUsersListenerAndReadsOnlyListeningRows) {
    // Port 0 lets the system pick a free port, so test runs side by side do not collide.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const std::optional<PortHolder> holder = findTcpPortHolder(server.serverPort());
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, QCoreApplication::applicationPid());
    // The kernel cuts this name to 15 characters and ends it with a newline, so the expected value
    // is read from the same source and trimmed.
    EXPECT_EQ(holder->name, QString::fromUtf8(TempDir::readFile("/proc/self/comm")).trimmed());
    server.close();
    EXPECT_FALSE(findTcpPortHolder(server.serverPort()));

    // Rows in the layout of /proc/net/tcp, with ports in hexadecimal: 45F2 is 17906. Row 0 and the
    // IPv6 row 2 are listening (state 0A) on it and give the inodes 111 and 333. Row 1 has the
    // port but is an established connection (01), row 3 has port 45F3, row 4 ends before its
    // inode, and the port of row 5 is not a number.
    const QByteArray table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:45F2 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1\n"
        "   1: 0100007F:45F2 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 222 1\n"
        "   2: 00000000000000000000000000000000:45F2 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 "
        "00:00000000 00000000  0 0 333 1\n"
        "   3: 0100007F:45F3 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 444 1\n"
        "   4: 0100007F:45F2 00000000:0000 0A short\n"
        "   5: 0100007F:ZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 555 1\n";
    EXPECT_EQ(listeningTcpInodes(table, 0x45F2), QSet<quint64>({111, 333}));
    // Cut at the first newline, the table is only its heading, which must not be read as a row.
    EXPECT_TRUE(listeningTcpInodes(table.left(table.indexOf('\n')), 0x45F2).isEmpty());
}
