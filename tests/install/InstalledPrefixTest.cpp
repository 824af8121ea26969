// scripts/install and scripts/uninstall with this build folder, into a temporary prefix whose name
// has a space in it: the installed programs run from there without any path variable, the menu
// entries validate, and the uninstall leaves the prefix as it found it.
#include "platform/autostart/AutostartEntry.h"
#include "tests/support/ProcessGone.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <unistd.h>

using tarnwick::test::TempDir;

namespace {

const QString kSourceDir = QStringLiteral(TARNWICK_SOURCE_DIR);

// Every file and folder under `root`, relative, with the file contents' size.
QStringList listing(const QString& root) {
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        entries.append(
            QDir(root).relativeFilePath(info.filePath()) +
            (info.isDir() ? QStringLiteral("/") : QStringLiteral(" ") + QString::number(info.size())));
    }
    entries.sort();
    return entries;
}

bool waitFor(const std::function<bool()>& done, int limitMs) {
    const QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

using tarnwick::test::processGone;

QByteArray run(const QString& program, const QStringList& arguments, int* exitCode,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        *exitCode = -1;
    } else {
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    return process.readAll();
}

int freePort() {
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// A build folder that installs a few stand-in files where the real one puts them, the helper's
// among them, and lists them as CMake's own install does.
void writeSmallBuild(const QString& build) {
    for (const char* name : {"Tarnwick", "install-helper.sh", "com.tarnwick.helper"})
        TempDir::writeFile(build + "/" + name, "#!/bin/sh\n");
    for (const char* name : {"com.tarnwick.helper.service", "tarnwick.desktop", "tarnwick-dashboard.desktop",
                             "tarnwick.svg", "default.yaml"})
        TempDir::writeFile(build + "/" + name, "x\n");
    TempDir::writeFile(
        build + "/cmake_install.cmake",
        "set(b \"${CMAKE_CURRENT_LIST_DIR}\")\n"
        "set(p \"${CMAKE_INSTALL_PREFIX}\")\n"
        "file(INSTALL DESTINATION \"${p}/bin\" TYPE PROGRAM FILES \"${b}/Tarnwick\")\n"
        "file(INSTALL DESTINATION \"${p}/libexec/tarnwick\" TYPE PROGRAM FILES \"${b}/install-helper.sh\" "
        "\"${b}/com.tarnwick.helper\")\n"
        "file(INSTALL DESTINATION \"${p}/libexec/tarnwick\" TYPE FILE FILES "
        "\"${b}/com.tarnwick.helper.service\")\n"
        "file(INSTALL DESTINATION \"${p}/share/applications\" TYPE FILE FILES \"${b}/tarnwick.desktop\" "
        "\"${b}/tarnwick-dashboard.desktop\")\n"
        "file(INSTALL DESTINATION \"${p}/share/icons/hicolor/scalable/apps\" TYPE FILE FILES "
        "\"${b}/tarnwick.svg\")\n"
        "file(INSTALL DESTINATION \"${p}/share/tarnwick\" TYPE FILE FILES \"${b}/default.yaml\")\n"
        "string(REPLACE \";\" \"\\n\" manifest \"${CMAKE_INSTALL_MANIFEST_FILES}\")\n"
        "file(WRITE \"${b}/install_manifest.txt\" \"${manifest}\")\n");
}

const QByteArray kRootAdvice = "As root you can do the same directly";
const QByteArray kAllUsersHelper = "comes with an installation for all\nusers";

} // namespace

TEST(InstalledPrefix, InstallsRunsFromThePrefixAndUninstallsWithoutATrace) {
    TempDir tmp;
    const QString prefix = tmp.filePath("my prefix");
    // What was there before must stay: a program of someone else's and a shared folder.
    TempDir::writeFile(prefix + "/bin/other-tool", "#!/bin/sh\n");
    QDir().mkpath(prefix + "/share/applications");
    const QStringList before = listing(prefix);

    int status = 0;
    QByteArray output = run("bash",
                            {kSourceDir + "/scripts/install", "--prefix", prefix, "--build",
                             qEnvironmentVariable("TARNWICK_TEST_BINARY_DIR")},
                            &status);
    ASSERT_EQ(status, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("Installed Tarnwick into " + prefix.toUtf8())) << output.toStdString();
    EXPECT_TRUE(output.contains("install-helper.sh")) << output.toStdString();
    // No menu reads this prefix's entries: the output does not send the user there.
    EXPECT_FALSE(output.contains("application menu (Tarnwick)")) << output.toStdString();
    EXPECT_TRUE(output.contains("No application-menu entry")) << output.toStdString();
    // Root runs the helper's install script only from where root alone can change it.
    if (::geteuid() == 0) {
        EXPECT_TRUE(output.contains(kRootAdvice)) << output.toStdString();
        EXPECT_FALSE(output.contains(kAllUsersHelper)) << output.toStdString();
    } else {
        EXPECT_FALSE(output.contains(kRootAdvice)) << output.toStdString();
    }

    for (const char* path : {"bin/Tarnwick", "bin/TarnwickDashboard", "libexec/tarnwick/com.tarnwick.helper",
                             "libexec/tarnwick/install-helper.sh", "libexec/tarnwick/uninstall-helper.sh"})
        EXPECT_TRUE(QFileInfo(prefix + "/" + path).isExecutable()) << path;
    // What root runs later is never in an entry an update replaces.
    for (const char* path : {"share/tarnwick/install-helper.sh", "share/tarnwick/uninstall-helper.sh",
                             "share/tarnwick/com.tarnwick.helper.service"})
        EXPECT_FALSE(QFileInfo::exists(prefix + "/" + path)) << path;
    for (const char* path :
         {"share/tarnwick/default.yaml", "libexec/tarnwick/com.tarnwick.helper.service",
          "share/tarnwick/WorldCountries.geodata", "share/tarnwick/WorldCountries.NOTICE.txt",
          "share/tarnwick/LICENSE.txt", "share/tarnwick/THIRD_PARTY_LICENSES.txt",
          "share/icons/hicolor/scalable/apps/tarnwick.svg"})
        EXPECT_TRUE(QFileInfo(prefix + "/" + path).isFile()) << path;

    // The menu entries: valid, and started by the full path of the installed programs.
    for (const auto& [entry, program] : {std::pair{"tarnwick.desktop", "Tarnwick"},
                                         std::pair{"tarnwick-dashboard.desktop", "TarnwickDashboard"}}) {
        const QString file = prefix + "/share/applications/" + entry;
        const QByteArray validation = run("desktop-file-validate", {file}, &status);
        EXPECT_EQ(status, 0) << entry << ": " << validation.toStdString();
        EXPECT_TRUE(validation.trimmed().isEmpty()) << entry << ": " << validation.toStdString();
        const QByteArray text = TempDir::readFile(file);
        EXPECT_TRUE(text.contains("\nExec=\"" + prefix.toUtf8() + "/bin/" + program + "\"\n"))
            << text.toStdString();
        EXPECT_TRUE(text.contains("\nCategories=Network;\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("\nIcon=tarnwick\n")) << text.toStdString();
    }

    // A first start of the installed app, as a new user: no resource variable, fakecore as the
    // user's core, a session bus of its own. The installed starter profile gets a free port.
    const int port = freePort();
    ASSERT_GT(port, 0);
    const QString starter = prefix + "/share/tarnwick/default.yaml";
    QByteArray profile = TempDir::readFile(starter);
    ASSERT_TRUE(profile.contains("\nmixed-port: 17890\n"));
    profile.replace("\nmixed-port: 17890\n", "\nmixed-port: " + QByteArray::number(port) + "\n");
    TempDir::writeFile(starter, profile);

    const QString data = tmp.filePath("home/data");
    const QString runtime = tmp.filePath("home/run");
    QDir().mkpath(data + "/core");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(QFile::copy(tarnwick::fakecore::FakeCoreProcess::defaultExecutable(), data + "/core/mihomo"));

    QProcess bus;
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.waitForReadyRead(10000));
    const QString busAddress = QString::fromUtf8(bus.readLine()).trimmed();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("TARNWICK_RESOURCES_DIR");
    env.remove("TARNWICK_CORE_SOCKET");
    env.insert("HOME", tmp.filePath("home"));
    env.insert("XDG_CONFIG_HOME", tmp.filePath("home/config"));
    env.insert("XDG_CACHE_HOME", tmp.filePath("home/cache"));
    env.insert("XDG_DATA_HOME", tmp.filePath("home/share"));
    env.insert("GSETTINGS_BACKEND", "memory");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TARNWICK_DATA_DIR", data);
    env.insert("TARNWICK_RUNTIME_DIR", runtime);
    env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(prefix + "/bin/Tarnwick", {});
    ASSERT_TRUE(app.waitForStarted(10000));

    const QString pidFile = runtime + "/tarnwick.pid";
    qint64 corePid = 0;
    const bool coreUp = waitFor(
        [&] {
            corePid = TempDir::readFile(pidFile).trimmed().toLongLong();
            return corePid > 1 && !processGone(corePid) && QFileInfo::exists(runtime + "/tarnwick.sock");
        },
        90000);
    EXPECT_TRUE(coreUp) << app.readAll().toStdString();
    EXPECT_TRUE(QFileInfo(data + "/profiles/default.yaml").isFile());
    EXPECT_EQ(TempDir::readFile(data + "/profiles/default.yaml"), profile);
    const QByteArray settings = TempDir::readFile(tmp.filePath("home/config/tarnwick/Tarnwick.conf"));
    EXPECT_TRUE(settings.contains("selectedConfigName") && settings.contains("default.yaml"))
        << settings.toStdString();
    if (coreUp) {
        EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(corePid)).symLinkTarget(),
                  QFileInfo(data + "/core/mihomo").canonicalFilePath());
    }

    app.terminate(); // the normal quit, which stops the core
    EXPECT_TRUE(app.waitForFinished(30000));
    if (corePid > 1) {
        EXPECT_TRUE(waitFor([&] { return processGone(corePid); }, 10000));
        if (!processGone(corePid))
            ::kill(static_cast<pid_t>(corePid), SIGKILL);
    }

    // The dashboard from the prefix: up once it owns its name on the session bus.
    QProcess dashboard;
    dashboard.setProcessEnvironment(env);
    dashboard.setProcessChannelMode(QProcess::MergedChannels);
    dashboard.start(prefix + "/bin/TarnwickDashboard", {});
    ASSERT_TRUE(dashboard.waitForStarted(10000));
    {
        QDBusConnection connection = QDBusConnection::connectToBus(busAddress, "install-test");
        EXPECT_TRUE(waitFor(
            [&] {
                return dashboard.state() == QProcess::Running &&
                       connection.interface()->isServiceRegistered("app.tarnwick.dashboard").value();
            },
            30000))
            << dashboard.readAll().toStdString();
    }
    QDBusConnection::disconnectFromBus("install-test");
    dashboard.terminate();
    EXPECT_TRUE(dashboard.waitForFinished(10000));
    bus.terminate();
    bus.waitForFinished(5000);

    // "Launch at login" was turned on for this install, and another program's entry is there too.
    const QString autostart = tmp.filePath("home/config/autostart/tarnwick.desktop");
    TempDir::writeFile(autostart, "[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=\"" +
                                      prefix.toUtf8() + "/bin/Tarnwick\"\n");
    TempDir::writeFile(tmp.filePath("home/config/autostart/other.desktop"), "[Desktop Entry]\n");
    const QStringList homeBefore = listing(tmp.filePath("home"));

    output = run("bash", {kSourceDir + "/scripts/uninstall", "--prefix", prefix}, &status, env);
    ASSERT_EQ(status, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("data folder")) << output.toStdString();
    EXPECT_TRUE(output.contains(tmp.filePath("home/config/tarnwick").toUtf8())) << output.toStdString();
    EXPECT_EQ(listing(prefix), before);
    // Nothing of ours outside the data folder and the settings: the login entry went with the
    // program it starts; everything else in the home folder is as it was.
    EXPECT_FALSE(QFileInfo::exists(autostart));
    QStringList homeAfter = homeBefore;
    homeAfter.removeIf(
        [](const QString& entry) { return entry.startsWith("config/autostart/tarnwick.desktop "); });
    EXPECT_EQ(listing(tmp.filePath("home")), homeAfter);
    // The user's data stays.
    EXPECT_TRUE(QFileInfo(data + "/profiles/default.yaml").isFile());

    // A second uninstall finds nothing to remove and says so.
    output = run("bash", {kSourceDir + "/scripts/uninstall", "--prefix", prefix}, &status);
    EXPECT_NE(status, 0);
    EXPECT_TRUE(output.contains("no Tarnwick install")) << output.toStdString();
}

// A user's own install: program files in ~/.local/opt/tarnwick, never in the data folder
// ~/.local/share/tarnwick; menu entries and icon where the desktop looks; and after the uninstall
// nothing of ours is left outside the data folder and the settings.
TEST(InstalledPrefix, AUsersInstallKeepsProgramFilesOutOfTheDataFolderAndLeavesOnlyTheData) {
    TempDir tmp;
    const QString home = tmp.filePath("home");
    // A lived-in home: someone else's menu entry and the folders a desktop makes.
    TempDir::writeFile(home + "/.local/share/applications/other.desktop", "[Desktop Entry]\n");
    QDir().mkpath(home + "/.config/autostart");
    const QStringList homeBefore = listing(home);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "TARNWICK_DATA_DIR", "TARNWICK_RESOURCES_DIR"})
        env.remove(name);
    env.insert("HOME", home);
    const QString build = qEnvironmentVariable("TARNWICK_TEST_BINARY_DIR");

    // The data folder's parent as the prefix is refused: program files would land among the data.
    int status = 0;
    QByteArray output =
        run("bash", {kSourceDir + "/scripts/install", "--prefix", home + "/.local", "--build", build},
            &status, env);
    EXPECT_NE(status, 0);
    EXPECT_TRUE(output.contains("data folder")) << output.toStdString();
    EXPECT_EQ(listing(home), homeBefore);

    output = run("bash", {kSourceDir + "/scripts/install", "--user", "--build", build}, &status, env);
    ASSERT_EQ(status, 0) << output.toStdString();
    const QString prefix = home + "/.local/opt/tarnwick";
    EXPECT_TRUE(output.contains("Installed Tarnwick into " + prefix.toUtf8())) << output.toStdString();
    // No script of a user's install is for root to run.
    EXPECT_FALSE(output.contains(kRootAdvice)) << output.toStdString();
    EXPECT_FALSE(output.contains("sh " + prefix.toUtf8())) << output.toStdString();
    EXPECT_TRUE(output.contains(kAllUsersHelper)) << output.toStdString();
    EXPECT_TRUE(output.contains("This installation is yours alone")) << output.toStdString();
    EXPECT_TRUE(output.contains("Start it from the application menu (Tarnwick)")) << output.toStdString();
    for (const char* path : {"bin/Tarnwick", "bin/TarnwickDashboard", "libexec/tarnwick/com.tarnwick.helper"})
        EXPECT_TRUE(QFileInfo(prefix + "/" + path).isExecutable()) << path;
    EXPECT_TRUE(QFileInfo(prefix + "/share/tarnwick/default.yaml").isFile());
    EXPECT_FALSE(QFileInfo::exists(home + "/.local/share/tarnwick"))
        << "the data folder holds no program file";

    // The menu entries start the programs in the prefix; the icon is found by its name.
    for (const auto& [entry, program] : {std::pair{"tarnwick.desktop", "Tarnwick"},
                                         std::pair{"tarnwick-dashboard.desktop", "TarnwickDashboard"}}) {
        const QString file = home + "/.local/share/applications/" + entry;
        const QByteArray validation = run("desktop-file-validate", {file}, &status);
        EXPECT_EQ(status, 0) << entry << ": " << validation.toStdString();
        const QByteArray text = TempDir::readFile(file);
        EXPECT_TRUE(text.contains("\nExec=\"" + prefix.toUtf8() + "/bin/" + program + "\"\n"))
            << text.toStdString();
    }
    EXPECT_TRUE(QFileInfo(home + "/.local/share/icons/hicolor/scalable/apps/tarnwick.svg").isFile());

    // What using it leaves: the data folder, the settings and a login entry for this program.
    TempDir::writeFile(home + "/.local/share/tarnwick/profiles/default.yaml", "mixed-port: 7890\n");
    TempDir::writeFile(home + "/.config/tarnwick/Tarnwick.conf", "[General]\n");
    TempDir::writeFile(home + "/.config/autostart/tarnwick.desktop",
                       "[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=\"" + prefix.toUtf8() +
                           "/bin/Tarnwick\"\n");

    output = run("bash", {kSourceDir + "/scripts/uninstall", "--user"}, &status, env);
    ASSERT_EQ(status, 0) << output.toStdString();
    QStringList left = listing(home);
    left.removeIf([](const QString& entry) {
        return entry.startsWith(".local/share/tarnwick/") || entry.startsWith(".config/tarnwick/");
    });
    EXPECT_EQ(left, homeBefore) << output.toStdString();
    EXPECT_TRUE(QFileInfo(home + "/.local/share/tarnwick/profiles/default.yaml").isFile());
    EXPECT_TRUE(QFileInfo(home + "/.config/tarnwick/Tarnwick.conf").isFile());
}

// A user's install that fails part-way (here a build whose install stops after the first program)
// says how to remove it, and the uninstall leaves the home folder as it was, folders included.
TEST(InstalledPrefix, AUsersInstallThatFailsPartWayIsRemovedWithoutATrace) {
    TempDir tmp;
    const QString home = tmp.filePath("home");
    QDir().mkpath(home);
    const QString build = tmp.filePath("build");
    TempDir::writeFile(build + "/Tarnwick", "#!/bin/sh\n");
    TempDir::writeFile(build + "/cmake_install.cmake",
                       "file(INSTALL DESTINATION \"${CMAKE_INSTALL_PREFIX}/bin\" TYPE PROGRAM FILES "
                       "\"${CMAKE_CURRENT_LIST_DIR}/Tarnwick\")\n"
                       "message(FATAL_ERROR \"the helper was not built\")\n");
    const QStringList homeBefore = listing(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        env.remove(name);
    env.insert("HOME", home);

    int status = 0;
    QByteArray output =
        run("bash", {kSourceDir + "/scripts/install", "--user", "--build", build}, &status, env);
    EXPECT_NE(status, 0);
    EXPECT_TRUE(output.contains("scripts/uninstall --user")) << output.toStdString();
    EXPECT_TRUE(QFileInfo(home + "/.local/opt/tarnwick/bin/Tarnwick").isFile());

    output = run("bash", {kSourceDir + "/scripts/uninstall", "--user"}, &status, env);
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_EQ(listing(home), homeBefore);
}

// A prefix that others than root can change (here a folder above it belongs to another user):
// root is not told to run a script from there.
TEST(InstalledPrefix, AnInstallationOthersCanChangeGetsNoAdviceForRoot) {
    TempDir tmp;
    const QString build = tmp.filePath("build");
    writeSmallBuild(build);
    const QString theirs = tmp.filePath("theirs");
    QDir().mkpath(theirs);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    }
    const QString prefix = theirs + "/opt";

    int status = 0;
    QByteArray output =
        run("bash", {kSourceDir + "/scripts/install", "--prefix", prefix, "--build", build}, &status);
    ASSERT_EQ(status, 0) << output.toStdString();
    EXPECT_FALSE(output.contains(kRootAdvice)) << output.toStdString();
    EXPECT_TRUE(output.contains(kAllUsersHelper)) << output.toStdString();
    EXPECT_TRUE(output.contains("Users other than root can change this installation"))
        << output.toStdString();

    output = run("bash", {kSourceDir + "/scripts/uninstall", "--prefix", prefix}, &status);
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("Removed 8 files of Tarnwick")) << output.toStdString();
    // The prefix was made by the install: it goes too; the folder above it was there before.
    EXPECT_FALSE(QFileInfo::exists(prefix));
    EXPECT_TRUE(QFileInfo(theirs).isDir());
}

// A prefix reached through a link: the link's owner could point it elsewhere once root has been
// told to run the script from there, so no advice, whatever the folder the link points to.
TEST(InstalledPrefix, APrefixReachedThroughALinkGetsNoAdviceForRoot) {
    TempDir tmp;
    const QString build = tmp.filePath("build");
    writeSmallBuild(build);
    const QString real = tmp.filePath("real");
    QDir().mkpath(real);
    const QString link = tmp.filePath("link");
    ASSERT_TRUE(QFile::link(real, link));
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), 65534, 65534), 0);
    }
    const QString prefix = link + "/opt";

    int status = 0;
    QByteArray output =
        run("bash", {kSourceDir + "/scripts/install", "--prefix", prefix, "--build", build}, &status);
    ASSERT_EQ(status, 0) << output.toStdString();
    EXPECT_FALSE(output.contains(kRootAdvice)) << output.toStdString();
    EXPECT_FALSE(output.contains("sh " + prefix.toUtf8())) << output.toStdString();
    EXPECT_TRUE(output.contains(kAllUsersHelper)) << output.toStdString();

    output = run("bash", {kSourceDir + "/scripts/uninstall", "--prefix", prefix}, &status);
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(real + "/opt"));
}

// A prefix install that fails part-way, into folders that did not exist: its uninstall takes the
// prefix and the folders made above it along, and counts in the singular.
TEST(InstalledPrefix, APrefixInstallThatFailsPartWayIsRemovedWithItsFolders) {
    TempDir tmp;
    const QString build = tmp.filePath("build");
    TempDir::writeFile(build + "/Tarnwick", "#!/bin/sh\n");
    TempDir::writeFile(build + "/cmake_install.cmake",
                       "file(INSTALL DESTINATION \"${CMAKE_INSTALL_PREFIX}/bin\" TYPE PROGRAM FILES "
                       "\"${CMAKE_CURRENT_LIST_DIR}/Tarnwick\")\n"
                       "message(FATAL_ERROR \"the helper was not built\")\n");
    QDir().mkpath(tmp.filePath("place"));
    const QStringList before = listing(tmp.filePath("place"));
    const QString prefix = tmp.filePath("place/new prefix/tarnwick");

    int status = 0;
    QByteArray output =
        run("bash", {kSourceDir + "/scripts/install", "--prefix", prefix, "--build", build}, &status);
    EXPECT_NE(status, 0);
    EXPECT_TRUE(output.contains("scripts/uninstall --prefix")) << output.toStdString();
    EXPECT_TRUE(QFileInfo(prefix + "/bin/Tarnwick").isFile());

    output = run("bash", {kSourceDir + "/scripts/uninstall", "--prefix", prefix}, &status);
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("Removed 1 file of Tarnwick from")) << output.toStdString();
    EXPECT_EQ(listing(tmp.filePath("place")), before);
}

// "Launch at login" made the autostart folder for its entry: the uninstall takes both along.
TEST(InstalledPrefix, TheAutostartFolderMadeForTheLoginEntryGoesWithTheUninstall) {
    TempDir tmp;
    const QString home = tmp.filePath("home");
    QDir().mkpath(home + "/.config");
    const QStringList homeBefore = listing(home);
    const QString build = tmp.filePath("build");
    writeSmallBuild(build);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        env.remove(name);
    env.insert("HOME", home);

    int status = 0;
    QByteArray output =
        run("bash", {kSourceDir + "/scripts/install", "--user", "--build", build}, &status, env);
    ASSERT_EQ(status, 0) << output.toStdString();
    const QString prefix = home + "/.local/opt/tarnwick";
    const tarnwick::platform::AutostartEntry entry(home + "/.config/autostart", prefix + "/bin/Tarnwick");
    entry.registerEntry();
    ASSERT_TRUE(QFileInfo(entry.filePath()).isFile());

    output = run("bash", {kSourceDir + "/scripts/uninstall", "--user"}, &status, env);
    EXPECT_EQ(status, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("Launch at login")) << output.toStdString();
    EXPECT_EQ(listing(home), homeBefore) << output.toStdString();
}

// The uninstall removes the entries an update replaces whole, but never what is the user's in
// them: the data folder where an older install put program files into it (~/.local), and a core
// the user bundled in lib/tarnwick.
TEST(InstalledPrefix, TheUninstallLeavesTheUsersFilesAmongTheProgramsEntries) {
    TempDir tmp;
    const QString home = tmp.filePath("home");
    const QString local = home + "/.local";
    const QStringList installed = {local + "/bin/Tarnwick", local + "/lib/tarnwick/libtw.so",
                                   local + "/share/tarnwick/default.yaml"};
    for (const QString& file : installed)
        TempDir::writeFile(file, "x\n");
    TempDir::writeFile(local + "/share/tarnwick/install_manifest.txt", installed.join('\n').toUtf8() + "\n");
    TempDir::writeFile(local + "/share/tarnwick/profiles/mine.yaml", "mixed-port: 1\n");
    TempDir::writeFile(local + "/lib/tarnwick/mihomo", "core\n");
    TempDir::writeFile(local + "/lib/tarnwick/left-by-an-update.so", "x\n");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.remove("XDG_DATA_HOME");
    env.remove("XDG_CONFIG_HOME");
    int status = 0;
    const QByteArray output = run("bash", {kSourceDir + "/scripts/uninstall", "--user"}, &status, env);
    ASSERT_EQ(status, 0) << output.toStdString();
    EXPECT_EQ(listing(local), (QStringList{"bin/", "lib/", "lib/tarnwick/", "lib/tarnwick/mihomo 5", "share/",
                                           "share/tarnwick/", "share/tarnwick/profiles/",
                                           "share/tarnwick/profiles/mine.yaml 14"}))
        << output.toStdString();
    EXPECT_TRUE(output.contains("Your core " + local.toUtf8() + "/lib/tarnwick/mihomo is left as it is."))
        << output.toStdString();
}
