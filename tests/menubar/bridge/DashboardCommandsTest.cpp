// Reading the dashboard's commands: required keys and their types, optional keys, numbers of any
// D-Bus type, UUID text; and the safety checks that refuse names, paths, addresses and levels.
#include "menubar/bridge/DashboardCommands.h"
#include "menubar/bridge/DashboardNotifications.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <limits>

#include <sys/stat.h>

namespace tarnwick::bridge {
namespace {

// Upper-case text without braces. QUuid::fromString reads upper and lower case to the same value,
// so the tests can send this text or its lower-case form and compare the parsed ids with one
// expected QUuid.
const QString kId = QStringLiteral("0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B");

// One input that readDashboardCommand must turn down, with the exact reason it must give.
struct Unreadable {
    const char* what;
    QString name;
    // No map and an empty map are different inputs: for switchConfig the first gives "no user
    // info", while the second gets as far as the key lookup and gives "config" missing.
    std::optional<QVariantMap> userInfo;
    // What the log line says; empty for a name that is no command (not ours to report).
    QString why;
};

TEST(DashboardCommands, MissingOrMistypedRequiredKeysDropTheCommandAndSayWhy) {
    // The rows follow the ways reading can stop: no map, a required key absent, a value of the
    // wrong type, or text of the right type that does not parse as a UUID. Types are matched
    // strictly. QVariant itself could convert "true" or 1 to a bool and 3 to text, but the flag
    // and text rows expect a refusal that names the type received. The last two rows have names
    // that are not commands, so their reason stays empty whatever the map holds.
    const Unreadable cases[] = {
        {"no user info", command::switchConfig, std::nullopt, "no user info"},
        {"empty user info", command::switchConfig, QVariantMap{}, R"("config" missing)"},
        {"config as a number", command::switchConfig, QVariantMap{{"config", 3}},
         R"("config" is a number, not text)"},
        {"import without path", command::importConfig, QVariantMap{{"name", "a.yaml"}}, R"("path" missing)"},
        {"delete with a list", command::deleteConfig, QVariantMap{{"name", QVariantList{"a.yaml"}}},
         R"("name" is a list, not text)"},
        {"rename without new name", command::renameLocalConfig, QVariantMap{{"oldName", "a.yaml"}},
         R"("newName" missing)"},
        {"add without name", command::addSubscription, QVariantMap{{"url", "https://x.test/s"}},
         R"("name" missing)"},
        {"add with a numeric url", command::addSubscription, QVariantMap{{"url", 1}, {"name", "n"}},
         R"("url" is a number, not text)"},
        {"edit with a non-UUID id", command::editSubscription, QVariantMap{{"id", "subscription-1"}},
         R"("id" is not a UUID)"},
        {"edit with a numeric id", command::editSubscription, QVariantMap{{"id", 7}},
         R"("id" is a number, not text)"},
        {"update with a braced-less short id", command::updateSubscription, QVariantMap{{"id", "0F8E2C4A"}},
         R"("id" is not a UUID)"},
        {"delete subscription without id", command::deleteSubscription, QVariantMap{}, R"("id" missing)"},
        {"toggle with a text flag", command::toggleSystemProxy, QVariantMap{{"enabled", "true"}},
         R"("enabled" is text, not a flag)"},
        {"toggle with a number flag", command::toggleEnhancedMode, QVariantMap{{"enabled", 1}},
         R"("enabled" is a number, not a flag)"},
        {"login with no flag", command::setLaunchAtLogin, QVariantMap{}, R"("enabled" missing)"},
        {"level as a number", command::setKernelLogLevel, QVariantMap{{"level", 2}},
         R"("level" is a number, not text)"},
        {"level as a map", command::setKernelLogLevel, QVariantMap{{"level", QVariantMap{}}},
         R"("level" is a map, not text)"},
        {"not a command", "com.tarnwick.dashboard.formatDisk", QVariantMap{{"config", "a.yaml"}}, ""},
        {"an event name", event::configsDidUpdate, QVariantMap{}, ""},
    };
    for (const Unreadable& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop so that each row starts with an empty reason. A string shared
        // between rows would carry the previous message into the rows that expect none.
        QString why;
        EXPECT_FALSE(readDashboardCommand(c.name, c.userInfo, &why).has_value());
        EXPECT_EQ(why, c.why);
        // The reason argument can be left out, and doing so must not change the verdict.
        EXPECT_FALSE(readDashboardCommand(c.name, c.userInfo).has_value());
    }
}

TEST(DashboardCommands, ReadsEveryCommandWithItsKeys) {
    auto read = [](const QString& name, std::optional<QVariantMap> info = std::nullopt) {
        std::optional<DashboardCommand> command = readDashboardCommand(name, info);
        EXPECT_TRUE(command.has_value()) << name.toStdString();
        return command.value_or(RequestConfigs{});
    };
    // std::get also checks the mapping from name to type, because it throws when the variant holds
    // another alternative.
    EXPECT_EQ(std::get<SwitchConfig>(read(command::switchConfig, QVariantMap{{"config", "w.yml"}})).config,
              "w.yml");
    EXPECT_EQ(std::get<ImportConfig>(read(command::importConfig, QVariantMap{{"path", "/t/a.yaml"}})).path,
              "/t/a.yaml");
    EXPECT_EQ(std::get<DeleteConfig>(read(command::deleteConfig, QVariantMap{{"name", "a.yaml"}})).name,
              "a.yaml");
    EXPECT_EQ(
        std::get<OpenConfigFile>(read(command::openConfigFile, QVariantMap{{"fileName", "a.yaml"}})).fileName,
        "a.yaml");
    // The two names differ, so swapping the keys while reading would show up below.
    const auto rename = std::get<RenameLocalConfig>(
        read(command::renameLocalConfig, QVariantMap{{"oldName", "a.yaml"}, {"newName", "b.yml"}}));
    EXPECT_EQ(rename.oldName, "a.yaml");
    EXPECT_EQ(rename.newName, "b.yml");
    const auto update =
        std::get<UpdateSubscription>(read(command::updateSubscription, QVariantMap{{"id", kId.toLower()}}));
    // Comparing idText as text catches any normalising of the case, which the QUuid comparison on
    // the next line cannot see.
    EXPECT_EQ(update.idText, kId.toLower()); // answered exactly as received
    EXPECT_EQ(update.id, QUuid::fromString(kId));
    EXPECT_EQ(std::get<DeleteSubscription>(read(command::deleteSubscription, QVariantMap{{"id", kId}})).id,
              QUuid::fromString(kId));
    EXPECT_TRUE(std::get<ToggleSystemProxy>(read(command::toggleSystemProxy, QVariantMap{{"enabled", true}}))
                    .enabled);
    EXPECT_FALSE(
        std::get<ToggleEnhancedMode>(read(command::toggleEnhancedMode, QVariantMap{{"enabled", false}}))
            .enabled);
    EXPECT_TRUE(
        std::get<SetLaunchAtLogin>(read(command::setLaunchAtLogin, QVariantMap{{"enabled", true}})).enabled);
    // The command name says Kernel where the type says Core; restartKernel and RestartCore below
    // pair up the same way.
    EXPECT_EQ(
        std::get<SetCoreLogLevel>(read(command::setKernelLogLevel, QVariantMap{{"level", "debug"}})).level,
        "debug");
    // Commands without parameters come with no user info, and ignore any.
    EXPECT_TRUE(std::holds_alternative<RequestConfigs>(read(command::requestConfigs)));
    EXPECT_TRUE(std::holds_alternative<UpdateAllSubs>(read(command::updateAllSubs, QVariantMap{{"x", 1}})));
    EXPECT_TRUE(std::holds_alternative<RefreshStatusBar>(read(command::refreshStatusBar)));
    EXPECT_TRUE(std::holds_alternative<CheckUpdate>(read(command::checkUpdate)));
    EXPECT_TRUE(std::holds_alternative<HotReloadConfig>(read(command::hotReloadConfig)));
    EXPECT_TRUE(std::holds_alternative<RestartCore>(read(command::restartKernel)));
    EXPECT_TRUE(std::holds_alternative<OpenSettings>(read(command::openSettings)));
    // The mode the dashboard set comes along; without one the tray app asks the core. One that is
    // no mode is refused (EveryRefusedCommandGetsOneLine).
    EXPECT_EQ(std::get<SyncProxyMode>(read(command::syncProxyMode, QVariantMap{{"mode", "global"}})).mode,
              ProxyMode::global);
    // No map at all and a map without "mode" both give a valid command with an empty mode.
    for (const std::optional<QVariantMap>& info :
         {std::optional<QVariantMap>(), std::optional<QVariantMap>(QVariantMap{{"other", 1}})})
        EXPECT_FALSE(std::get<SyncProxyMode>(read(command::syncProxyMode, info)).mode.has_value());
    // A mode that is present but unusable drops the whole command instead of counting as absent.
    // "Global" fails although "global" is accepted, so the match is case-sensitive.
    for (const QVariantMap& info : {QVariantMap{{"mode", "Global"}}, QVariantMap{{"mode", 2}}})
        EXPECT_FALSE(readDashboardCommand(command::syncProxyMode, info).has_value());
    // Nineteen of these names are read in this test; addSubscription and editSubscription are read
    // in the next one. A new command changes the count and fails here, a reminder to add a read
    // for it too.
    EXPECT_EQ(command::all().size(), 21);
}

TEST(DashboardCommands, IntervalsComeAsAnyNumberTypeAndDefaultToOneDay) {
    // Holds both keys that addSubscription requires, so the interval is the only thing that varies
    // between rows.
    const QVariantMap base{{"url", "https://x.test/s"}, {"name", "n"}};
    struct Case {
        const char* what;
        // An empty optional means the key is not inserted at all, which is not the same as
        // inserting an invalid value.
        std::optional<QVariant> interval;
        double expected;
    };
    // QVariant keeps each number type distinct, so a reader that accepted only double would miss
    // the integer rows. QVariant has no uchar constructor, hence fromValue for the byte. Its value
    // 0 also shows that zero is kept and not replaced by the default of 86400 (24 * 60 * 60). The
    // last two rows could be converted by QVariant, to 3600 and 1, yet must give the default.
    const Case cases[] = {
        {"absent", std::nullopt, 86400},
        {"double", QVariant(21600.0), 21600},
        {"int", QVariant(int(3600)), 3600},
        {"uint", QVariant(uint(43200)), 43200},
        {"int64", QVariant(qint64(604800)), 604800},
        {"uint64", QVariant(quint64(172800)), 172800},
        {"byte", QVariant::fromValue(uchar(0)), 0},
        {"text counts as absent", QVariant(QStringLiteral("3600")), 86400},
        {"bool counts as absent", QVariant(true), 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVariantMap info = base;
        if (c.interval)
            info.insert("updateInterval", *c.interval);
        const auto command = readDashboardCommand(command::addSubscription, info);
        ASSERT_TRUE(command.has_value());
        // Exact comparison of doubles works here because whole numbers of this size are
        // represented without rounding.
        EXPECT_EQ(std::get<AddSubscription>(*command).updateInterval, c.expected);
    }

    // In an edit the interval, the name and the address are each optional.
    const auto edit =
        readDashboardCommand(command::editSubscription, QVariantMap{{"id", kId}, {"name", "n"}, {"url", 5}});
    ASSERT_TRUE(edit.has_value());
    const auto& e = std::get<EditSubscription>(*edit);
    EXPECT_EQ(e.name, QString("n"));
    // The numeric url counts as absent and the edit survives, whereas addSubscription, which
    // requires the url, is dropped for the same mistake.
    EXPECT_FALSE(e.url.has_value());
    // No default is filled in for an edit, so leaving the interval out can be told apart from
    // asking for 86400.
    EXPECT_FALSE(e.updateInterval.has_value());
}

// The commands are built directly, without readDashboardCommand, so each row tests refusalOf
// alone.
TEST(DashboardCommands, RefusesUnsafeOrNonsensicalValues) {
    test::TempDir tmp;
    test::TempDir::writeFile(tmp.filePath("good.yaml"), "mode: rule\n");
    test::TempDir::writeFile(tmp.filePath("notes.txt"), "x");
    // A folder with a .yaml ending shows that the extension alone does not get an import accepted.
    QDir().mkpath(tmp.filePath("folder.yaml"));
    // A pipe exists and has the right ending, but opening one for reading can block until a writer
    // appears. The ASSERT matters: if the pipe were not created, its row would still be refused,
    // merely as a missing file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.filePath("pipe.yaml")).constData(), 0600), 0);
    // NaN compares false with everything, so a plain "interval < 0" check would let it through;
    // infinity is not negative either. Both need rows of their own.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    struct Case {
        const char* what;
        DashboardCommand command;
        bool refused;
    };
    // Accepted rows sit beside near misses to mark each boundary: interval 0 passes and -1 does
    // not, "debug" passes and "INFO" does not. Profile names are judged by their form, since
    // x.yaml is accepted for deletion although this test never creates it. Import paths are judged
    // against the disk, which is why those rows use the files made above. In the edit rows an
    // empty optional is no ground for refusal.
    const Case cases[] = {
        {"switch to a profile", SwitchConfig{"w.yml"}, false},
        {"switch outside profiles", SwitchConfig{"../w.yml"}, true},
        {"switch to a non-profile", SwitchConfig{"w.sh"}, true},
        {"delete a parent path", DeleteConfig{"../x.yaml"}, true},
        {"delete a dot name", DeleteConfig{".."}, true},
        {"delete a bare extension", DeleteConfig{".yaml"}, true},
        {"delete a profile", DeleteConfig{"x.yaml"}, false},
        {"open an absolute path", OpenConfigFile{"/etc/passwd"}, true},
        {"open a script", OpenConfigFile{"run.desktop"}, true},
        {"open a profile", OpenConfigFile{"x.yml"}, false},
        {"rename into a folder", RenameLocalConfig{"a.yaml", "sub/b.yaml"}, true},
        {"rename from outside", RenameLocalConfig{"../a.yaml", "b.yaml"}, true},
        {"rename", RenameLocalConfig{"a.yaml", "b.yaml"}, false},
        {"import a regular yaml file", ImportConfig{tmp.filePath("good.yaml")}, false},
        {"import a relative path", ImportConfig{"good.yaml"}, true},
        {"import a text file", ImportConfig{tmp.filePath("notes.txt")}, true},
        {"import a folder", ImportConfig{tmp.filePath("folder.yaml")}, true},
        {"import a missing file", ImportConfig{tmp.filePath("missing.yaml")}, true},
        {"import a pipe", ImportConfig{tmp.filePath("pipe.yaml")}, true},
        {"add https", AddSubscription{"https://x.test/s", "Feed", 3600}, false},
        {"add http with interval 0", AddSubscription{"http://x.test/s", "Feed", 0}, false},
        {"add a file address", AddSubscription{"file:///etc/passwd", "Feed", 3600}, true},
        {"add without host", AddSubscription{"https:///s", "Feed", 3600}, true},
        {"add a blank name", AddSubscription{"https://x.test/s", "  \t", 3600}, true},
        {"add a negative interval", AddSubscription{"https://x.test/s", "Feed", -1}, true},
        {"add a NaN interval", AddSubscription{"https://x.test/s", "Feed", nan}, true},
        {"add an infinite interval", AddSubscription{"https://x.test/s", "Feed", inf}, true},
        {"edit a blank name", EditSubscription{QUuid::createUuid(), QString(" "), std::nullopt, std::nullopt},
         true},
        {"edit a negative interval", EditSubscription{QUuid::createUuid(), std::nullopt, std::nullopt, -5.0},
         true},
        {"edit name and interval", EditSubscription{QUuid::createUuid(), QString("n"), std::nullopt, 3600.0},
         false},
        {"level debug", SetCoreLogLevel{"debug"}, false},
        {"level silent", SetCoreLogLevel{"silent"}, false},
        {"level verbose", SetCoreLogLevel{"verbose"}, true},
        {"level upper case", SetCoreLogLevel{"INFO"}, true},
        {"restart", RestartCore{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the presence of a refusal is compared, so the wording can change without touching
        // this table.
        EXPECT_EQ(refusalOf(c.command).has_value(), c.refused);
    }
}

} // namespace
} // namespace tarnwick::bridge
