/*
 * Runs ConfigValidator against a shell script put where the core belongs, and checks the verdict,
 * the log lines and the files left behind. installCore has to write the script before validate
 * builds a validator and waits for its task. An empty optional means the profile is accepted; a
 * string is the reason it was refused. The geo file tests need no core: they call
 * initializeGeoFiles repeatedly on one data folder to show what carries over from call to call.
 */
#include "menubar/profiles/ConfigValidator.h"
#include "common/i18n/Localization.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::profiles;
using tarnwick::test::LogCapture;
using tarnwick::test::runTask;
using tarnwick::test::TempDir;

namespace {

struct ValidatorFixture : ::testing::Test {
    TempDir tmp;
    DataFolder folder{tmp.filePath("data")};
    QString config = tmp.filePath("data/profiles/p.yaml");

    ValidatorFixture() { TempDir::writeFile(config, "mixed-port: 7890\n"); }

    // A stand-in core: a shell script that records its arguments and then runs `body`.
    void installCore(const QByteArray& body) {
        const QString path = tmp.filePath("data/core/mihomo");
        // printf repeats its format for each argument, so argv holds one argument per line, and
        // ">" keeps only the last run. The path stands in single quotes so that blanks in the temp
        // folder's name do no harm.
        TempDir::writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + tmp.filePath("argv").toUtf8() +
                                     "'\n" + body);
        ::chmod(QFile::encodeName(path).constData(), 0755);
    }

    std::optional<QString> validate(std::chrono::milliseconds timeout = ConfigValidator::kDefaultTimeout) {
        ConfigValidator validator(folder, BundleResources(tmp.filePath("resources")), timeout);
        return runTask(validator.validate(config));
    }
};

} // namespace

TEST(ConfigValidatorMessages, OnlyTheSmartGroupsCacheFailureIsRecoverable) {
    EXPECT_TRUE(ConfigValidator::isRecoverableError("x [Smart] DB Cache file load failed: y"));
    // The match needs no opening bracket but does heed case: the next text differs from this one
    // in case and is not recoverable.
    EXPECT_TRUE(ConfigValidator::isRecoverableError("Smart] DB Cache file load failed"));
    EXPECT_FALSE(ConfigValidator::isRecoverableError("[smart] db cache file load failed"));
}

TEST_F(ValidatorFixture, MissingCoreCountsAsValidWithoutRunningAnything) {
    LogCapture log;
    // The result is the same as for a pass; just the DEBUG line tells a skipped check from a
    // passed one.
    EXPECT_EQ(validate(), std::nullopt);
    EXPECT_TRUE(log.contains("<DEBUG> [Config] Validation skipped: mihomo not installed"));
    EXPECT_FALSE(QFile::exists(tmp.filePath("argv")));
}

TEST_F(ValidatorFixture, RunsTheCoreInTestModeAndPassesOnExitZeroWhateverItPrints) {
    // The exit code is judged before the output: with exit 0 even a level=error line is not taken
    // as a reason.
    installCore("echo 'level=error msg=\"ignored\"'\nexit 0\n");
    LogCapture log;
    EXPECT_EQ(validate(), std::nullopt);
    EXPECT_EQ(TempDir::readFile(tmp.filePath("argv")),
              "-d\n" + tmp.filePath("data/work").toUtf8() + "\n-t\n-f\n" + config.toUtf8() + "\n");
    EXPECT_TRUE(log.contains("<DEBUG> [Config] Validation passed: " + config));
}

TEST_F(ValidatorFixture, FailureReturnsTheCoreMessageFromBothOutputStreams) {
    // The info line goes to stdout and the error to stderr. The reason must be the msg text of the
    // error line, without its quotes, and not "Start", which comes from the other stream.
    installCore("echo 'time=\"t\" level=info msg=\"Start\"'\n"
                "echo 'time=\"t\" level=error msg=\"port 99999 invalid\"' >&2\nexit 1\n");
    LogCapture log;
    EXPECT_EQ(validate(), QString("port 99999 invalid"));
    EXPECT_TRUE(log.contains("<WARN> [Config] Validation failed: port 99999 invalid"));
}

TEST_F(ValidatorFixture, EmptyOutputWithAFailureReadsLikeAtTheCoresStart) {
    installCore("exit 2\n");
    EXPECT_EQ(validate(), i18n::localized("config.error.unknown"));
}

TEST_F(ValidatorFixture, BytesThatAreNotUtf8DoNotHideTheMessage) {
    // The shell's printf turns \377 into the byte 0xFF, which no UTF-8 text contains. It becomes
    // one U+FFFD and the rest of the message survives.
    installCore("printf 'level=error msg=\"bad \\377 byte\"\\n'\nexit 1\n");
    EXPECT_EQ(validate(), QString("bad \uFFFD byte"));
}

TEST_F(ValidatorFixture, SmartCacheFailuresAreTolerated) {
    installCore("echo 'level=error msg=\"[Smart] DB Cache file load failed: locked\"'\nexit 1\n");
    LogCapture log;
    // Exit 1 would be a refusal, but the extracted message passes isRecoverableError, so the
    // profile is accepted and the log stays at DEBUG.
    EXPECT_EQ(validate(), std::nullopt);
    EXPECT_EQ(log.matching("<DEBUG> [Config] Ignored recoverable: ").size(), 1);
    EXPECT_TRUE(log.matching("Validation failed").isEmpty());
}

TEST_F(ValidatorFixture, LargeOutputDoesNotStallTheRun) {
    // Far more than a pipe holds, written before the core decides.
    installCore(
        "i=0; while [ $i -lt 4000 ]; do echo \"line $i level=info msg=padding padding padding padding\"; "
        "i=$((i+1)); done\necho 'level=fatal msg=\"late failure\"'\nexit 1\n");
    // The 4000 lines come to about 227,000 bytes, so the output must be drained while the script
    // runs; read after the exit, it would leave the script blocked on a full pipe until the
    // time-out. The reason is on the last line, so the padding may neither cut it off nor be taken
    // for it.
    EXPECT_EQ(validate(), QString("late failure"));
}

TEST_F(ValidatorFixture, ARunThatHangsIsStoppedAfterTheTimeOut) {
    // exec puts sleep in the shell's own process, so stopping that process ends the sleep too,
    // with no child left holding the output pipes open.
    installCore("exec sleep 60\n");
    LogCapture log;
    const std::optional<QString> message = validate(std::chrono::milliseconds(300));
    // The limit is shown in whole seconds, so 300 ms reads as 0.
    EXPECT_EQ(message, QString("Validation timed out after 0 seconds"));
    EXPECT_EQ(log.matching("<WARN> [Config] Validation failed: Validation timed out").size(), 1);
}

TEST_F(ValidatorFixture, ACoreThatCannotStartIsReported) {
    const QString path = tmp.filePath("data/core/mihomo");
    // The file exists and is executable, which gets it past the check for a missing core, but with
    // neither a "#!" line nor a binary format the system cannot start it.
    TempDir::writeFile(path, "not a program");
    ::chmod(QFile::encodeName(path).constData(), 0755);
    LogCapture log;
    const std::optional<QString> message = validate();
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->startsWith("Validator run failed: ")) << message->toStdString();
    EXPECT_EQ(log.matching("<ERROR> [Config] Validator run failed: ").size(), 1);
}

TEST_F(ValidatorFixture, GeoFilesAreCopiedOnlyWhenMissing) {
    // Each source holds its own name as content, so reading a copy shows where it came from:
    // geoip-lite.dat arrives as geoip.dat.
    for (const char* name : {"geoip-lite.dat", "geosite.dat", "geoip.metadb", "GeoLite2-ASN.mmdb"})
        TempDir::writeFile(tmp.filePath(QString("resources/") + name), name);
    const ConfigValidator validator(folder, BundleResources(tmp.filePath("resources")));
    {
        LogCapture log;
        validator.initializeGeoFiles();
        EXPECT_TRUE(log.contains("<INFO> [Geo] GEO initialized: 4 copied, 0 skipped"));
        EXPECT_EQ(TempDir::readFile(tmp.filePath("data/work/geoip.dat")), "geoip-lite.dat");
        EXPECT_EQ(TempDir::readFile(tmp.filePath("data/work/GeoLite2-ASN.mmdb")), "GeoLite2-ASN.mmdb");
    }
    {
        LogCapture log;
        validator.initializeGeoFiles();
        // With all four in place the call logs nothing, not even a line with 4 skipped.
        EXPECT_TRUE(log.matching("[Geo]").isEmpty());
    }
    {
        TempDir::writeFile(tmp.filePath("data/work/geosite.dat"), "updated by the core");
        QFile::remove(tmp.filePath("data/work/geoip.dat"));
        LogCapture log;
        validator.initializeGeoFiles();
        // Only the removed geoip.dat is copied again; the other three count as skipped, so a file
        // the core has updated is not overwritten.
        EXPECT_TRUE(log.contains("<INFO> [Geo] GEO initialized: 1 copied, 3 skipped"));
        EXPECT_EQ(TempDir::readFile(tmp.filePath("data/work/geosite.dat")), "updated by the core");
    }
}

TEST_F(ValidatorFixture, GeoFilesMissingFromTheInstallAreReported) {
    TempDir::writeFile(tmp.filePath("resources/geosite.dat"), "x");
    const ConfigValidator validator(folder, BundleResources(tmp.filePath("resources")));
    {
        LogCapture log;
        validator.initializeGeoFiles();
        EXPECT_TRUE(
            log.contains("<INFO> [Geo] GEO not in bundle: geoip-lite.dat (the core downloads geoip.dat "
                         "into " +
                         tmp.filePath("data/work") +
                         " when its rules need it; to work without that download, put the file "
                         "there)"));
        EXPECT_EQ(log.matching("GEO not in bundle").size(), 3);
        EXPECT_TRUE(log.contains("<DEBUG> [Geo] GEO copied: geosite.dat"));
        // Of four files one is copied and three are absent from the resources; absent ones do not
        // count as skipped.
        EXPECT_TRUE(log.contains("<INFO> [Geo] GEO initialized: 1 copied, 0 skipped"));
    }
    // Said once for this work folder: the next launches are quiet about it.
    LogCapture log;
    validator.initializeGeoFiles();
    validator.initializeGeoFiles();
    EXPECT_TRUE(log.matching("GEO not in bundle").isEmpty());
}
