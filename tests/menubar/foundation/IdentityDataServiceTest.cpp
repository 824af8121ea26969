/*
 * Checks what recording a launch leaves in the signed identity file. The service works on a store
 * passed to it, reading the time from a manual clock and the machine id from a file, so results
 * are repeatable. Tests write through one store and read through another, which makes the file the
 * source of the compared values. Store messages go to printed and service messages to logged, so
 * the two can be checked apart.
 */
#include "menubar/foundation/IdentityDataService.h"
#include "common/identity/IdentityKey.h"
#include "common/identity/MachineId.h"
#include "tests/support/TempDir.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::TempDir;

namespace {

struct IdentityLaunchFixture : ::testing::Test {
    TempDir tmp;
    // Set in milliseconds while the record holds seconds: 1700000000250 becomes 1700000000.25,
    // which also shows that the fraction survives.
    async::ManualClock clock{async::Clock::TimePoint(std::chrono::milliseconds(1700000000250))};
    QStringList printed;
    QStringList logged;

    // The file ends in a newline, but the expected code is computed from the id without it, so the
    // reader has to trim.
    IdentityLaunchFixture() { TempDir::writeFile(tmp.filePath("machine-id"), "0123456789abcdef\n"); }

    // Naming a file that was never written stands for a machine without an id.
    IdentitySettingsStore::Options options(const QString& machineIdFile) const {
        return {tmp.filePath("data"), {tmp.filePath(machineIdFile)}, identity::defaultKeyTable(), true};
    }
    IdentitySettingsStore makeStore(const QString& machineIdFile = "machine-id") {
        return IdentitySettingsStore(options(machineIdFile), [this](const QString& l) { printed << l; });
    }
    IdentityDataService makeService(IdentitySettingsStore& store,
                                    const QString& machineIdFile = "machine-id") {
        return IdentityDataService(
            store, clock, {tmp.filePath(machineIdFile)}, [] { return QStringLiteral("Ada Lovelace"); },
            [this](const QString& m) { logged << m; });
    }
};

} // namespace

TEST_F(IdentityLaunchFixture, FirstLaunchFillsTheRecordAndSignsIt) {
    auto store = makeStore();
    makeService(store).recordLaunch();

    // What another run (or the dashboard) reads from the file.
    auto reader = makeStore();
    const IdentitySettings s = reader.load();
    EXPECT_EQ(s.launchCount, 1);
    EXPECT_DOUBLE_EQ(s.firstLaunchTimestamp, 1700000000.25);
    EXPECT_EQ(s.displayName, "Ada Lovelace");
    const QRegularExpressionMatch code = QRegularExpression("^#TW-(\\d{6})$").match(s.identityCode);
    ASSERT_TRUE(code.hasMatch()) << s.identityCode.toStdString();
    // The pattern alone would accept 000042; the lower bound rules out leading zeros.
    EXPECT_GE(code.captured(1).toInt(), 100000);
    EXPECT_LE(code.captured(1).toInt(), 999999);
    EXPECT_EQ(s.identityCode, identity::identityCodeFor("0123456789abcdef"));
    EXPECT_EQ(logged, (QStringList{"First launch recorded", "Identity code generated: " + s.identityCode}));

    const QJsonObject file = QJsonDocument::fromJson(TempDir::readFile(reader.filePath())).object();
    EXPECT_EQ(file.value("s").toString().size(), 44);
    // Recomputing the signature from the loaded record shows that what was signed equals what a
    // reader gets back.
    EXPECT_EQ(file.value("s").toString(), reader.signatureOf(s));
    EXPECT_TRUE(printed.isEmpty());
}

TEST_F(IdentityLaunchFixture, LaterLaunchesOnlyCount) {
    {
        auto store = makeStore();
        makeService(store).recordLaunch();
    }
    const IdentitySettings first = makeStore().load();
    logged.clear();
    // Moves time on so that a rewritten first-launch timestamp would differ from the stored one.
    clock.advance(std::chrono::hours(5));

    auto store = makeStore();
    makeService(store).recordLaunch();
    // Copying the first record and changing only the count makes the comparison catch a change in
    // any other compared field.
    IdentitySettings expected = first;
    expected.launchCount = 2;
    EXPECT_EQ(makeStore().load(), expected);
    EXPECT_TRUE(logged.isEmpty());
}

TEST_F(IdentityLaunchFixture, WithoutAMachineIdTheLaunchFallbackNamesTheCode) {
    auto store = makeStore("missing");
    auto service = makeService(store, "missing");
    service.recordLaunch();
    EXPECT_EQ(store.load().identityCode, identity::identityCodeFor(identity::kLaunchFallbackMachineId));
    // With no machine id the service and the store generate different codes, so one generator
    // cannot replace the other.
    EXPECT_NE(service.generateIdentityCode(), store.generateIdentityCode());
}
