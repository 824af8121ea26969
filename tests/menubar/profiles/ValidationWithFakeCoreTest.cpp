// Validation against the stand-in core's "-t" mode, as the app runs it.
#include "menubar/profiles/ConfigValidator.h"
#include "menubar/profiles/RuntimeConfigGenerator.h"
#include "tests/menubar/profiles/FakeSettingsSource.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::profiles;
using tarnwick::test::LogCapture;
using tarnwick::test::runTask;
using tarnwick::test::TempDir;

namespace {

struct FakeCoreValidation : ::testing::Test {
    TempDir tmp;
    DataFolder folder{tmp.filePath("data")};
    ConfigValidator validator{folder, BundleResources(tmp.filePath("resources"))};

    FakeCoreValidation() {
        // Called for its effect, as the result is dropped: QFile::link makes no parent folders, so
        // the core's folder has to be there first.
        folder.coreDirectory();
        // A fatal ASSERT cannot be used in a constructor, so a failed link is reported and the
        // test still runs on.
        EXPECT_TRUE(QFile::link(fakecore::FakeCoreProcess::defaultExecutable(), folder.corePath()));
    }

    // Gives nullopt when the core accepts the text, otherwise its message. Each call overwrites
    // the same p.yaml.
    std::optional<QString> validate(const QByteArray& yaml) {
        const QString path = folder.profilePath("p.yaml");
        TempDir::writeFile(path, yaml);
        return runTask(validator.validate(path));
    }
};

} // namespace

TEST_F(FakeCoreValidation, AnErrorLineBecomesItsMessage) {
    LogCapture log;
    // The one proxy has a name but no type, and the core counts from zero, hence "proxy 0".
    EXPECT_EQ(validate("mixed-port: 7890\nproxies:\n  - {name: a}\n"), QString("proxy 0: missing type"));
    EXPECT_TRUE(log.contains("<WARN> [Config] Validation failed: proxy 0: missing type"));
}

TEST_F(FakeCoreValidation, AValidProfilePasses) {
    LogCapture log;
    EXPECT_EQ(validate("mixed-port: 7890\n"), std::nullopt);
    EXPECT_EQ(log.matching("<DEBUG> [Config] Validation passed: ").size(), 1);
}

TEST_F(FakeCoreValidation, TheGeneratedRuntimeConfigurationPasses) {
    test::FakeSettingsSource settings;
    RuntimeSecret secret(QStringLiteral("s"));
    const ManagedConfigRegistry registry(settings, secret);
    const RuntimeConfigGenerator generator(
        registry, settings, secret, [] { return QStringList{"DOMAIN,a.example,DIRECT"}; }, "1.0");
    EnhancedModeSettings enhanced;
    enhanced.managed = enhanced.enabled = true;
    const QByteArray runtime = generator.generate("mixed-port: 7890\nrules:\n- MATCH,DIRECT\n", enhanced);
    EXPECT_EQ(validate(runtime), std::nullopt);
}
