// The starter profile shipped with the app is one the core accepts, with the groups a new user
// sees first.
#include "menubar/profiles/ProfileReaders.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Runs the core executable as a child process on the profile the TARNWICK_STARTER_PROFILE macro
// points to, then judges it by both its exit code and its printed text.
TEST(StarterProfile, TheCoreAcceptsIt) {
    test::TempDir dir;
    QProcess core;
    // Merges stderr into stdout so readAll() returns both, and a failed check prints what the core
    // wrote on either.
    core.setProcessChannelMode(QProcess::MergedChannels);
    core.start(fakecore::FakeCoreProcess::defaultExecutable(),
               {"-d", dir.path(), "-t", "-f", QStringLiteral(TARNWICK_STARTER_PROFILE)});
    // Also false when the process could not start, so a missing executable ends the test here.
    ASSERT_TRUE(core.waitForFinished(30000));
    const QString output = QString::fromUtf8(core.readAll());
    EXPECT_EQ(core.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("test is successful")) << output.toStdString();
}

TEST(StarterProfile, HasASelectorAndAnAutomaticGroupOnTheDefaultPort) {
    const QByteArray yaml = test::TempDir::readFile(QStringLiteral(TARNWICK_STARTER_PROFILE));
    // The newlines on both sides demand a whole unindented line: neither "  mixed-port: 17890" nor
    // "mixed-port: 178901" would match.
    EXPECT_TRUE(yaml.contains("\nmixed-port: 17890\n"));
    const auto groups = profiles::parseProxyGroups(QString::fromUtf8(yaml));
    // Has to stop the test on a mismatch, since the checks below index both entries; they also fix
    // the order.
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].name, QString("Proxy"));
    EXPECT_EQ(groups[0].type, QString("select"));
    EXPECT_EQ(groups[1].name, QString("Auto"));
    EXPECT_EQ(groups[1].type, QString("url-test"));
}

} // namespace
} // namespace tarnwick
