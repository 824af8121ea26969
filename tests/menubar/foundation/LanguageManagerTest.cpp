/*
 * Checks how the language choice is stored, announced and turned into the language of the
 * displayed texts. Managers are built over a shared settings file, a replaceable list of preferred
 * languages and a notification bus. A choice is read at construction, changed through the setter,
 * which stores and announces it, and put into effect by the launch step, which announces nothing.
 * The text language is global to the process, so the fixture has to put it back after each test.
 */
#include "menubar/foundation/LanguageManager.h"
#include "common/i18n/Localization.h"
#include "menubar/foundation/AppSettings.h"
#include "tests/support/TempDir.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

using namespace tarnwick;
using Language = LanguageManager::Language;
using tarnwick::test::TempDir;

namespace {

struct LanguageFixture : ::testing::Test {
    TempDir tmp;
    // An INI file in the temporary folder keeps the tests away from the real user settings.
    QSettings settings{tmp.filePath("Tarnwick.conf"), QSettings::IniFormat};
    QStringList preferred{"en-US"};
    QStringList logged;
    // Captured before the test body runs, so the destructor can restore it even when an assertion
    // ends the test early.
    QString languageBefore = i18n::currentLanguage();
    bus::NotificationBus bus;

    ~LanguageFixture() override { i18n::setLanguage(languageBefore); }

    // The callback returns the fixture's list as it is when called, so a test can alter preferred
    // before asking. The manager gets plain pointers to settings and bus, which outlive it because
    // it is local to the test body.
    std::unique_ptr<LanguageManager> makeManager() {
        return std::make_unique<LanguageManager>(
            &settings, [this] { return preferred; }, [this](const QString& m) { logged << m; }, &bus);
    }
};

} // namespace

TEST(LanguageCodes, MapBothWays) {
    EXPECT_EQ(LanguageManager::codeOf(Language::system), "system");
    EXPECT_EQ(LanguageManager::codeOf(Language::chinese), "zh-Hans");
    EXPECT_EQ(LanguageManager::codeOf(Language::english), "en");
    for (const Language l : {Language::system, Language::chinese, Language::english})
        EXPECT_EQ(LanguageManager::languageFromCode(LanguageManager::codeOf(l)), l);
    // An unknown code gives no value here, and case matters. Falling back to system is left to the
    // manager when it reads the stored choice.
    EXPECT_FALSE(LanguageManager::languageFromCode("fr").has_value());
    EXPECT_FALSE(LanguageManager::languageFromCode("EN").has_value());
}

TEST_F(LanguageFixture, StoredCodeBecomesTheInitialChoice) {
    const struct {
        const char* name;
        QVariant stored; // invalid: nothing stored
        Language expected;
    } cases[] = {
        {"nothing stored", QVariant(), Language::system},
        {"chinese", QString("zh-Hans"), Language::chinese},
        {"english", QString("en"), Language::english},
        {"french reads as system", QString("fr"), Language::system},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one settings file, so the previous code must go before the "nothing
        // stored" state or the next value is set up.
        settings.clear();
        if (c.stored.isValid())
            settings.setValue("app_language", c.stored);
        auto manager = makeManager();
        EXPECT_EQ(manager->selectedLanguage(), c.expected);
        // Constructing writes nothing.
        EXPECT_FALSE(settings.contains("AppleLanguages"));
    }
}

TEST_F(LanguageFixture, ChoosingALanguageStoresItAndAnnouncesItOnce) {
    auto manager = makeManager();
    // Both spies must exist before the first change, as they record only signals emitted after
    // they are attached.
    QSignalSpy changed(manager.get(), &LanguageManager::languageDidChange);
    QSignalSpy posted(&bus, &bus::NotificationBus::posted);

    manager->setSelectedLanguage(Language::english);
    EXPECT_EQ(settings.value("app_language").toString(), "en");
    // The chosen language goes first and the other one follows, so the list is reordered rather
    // than cut to one entry.
    EXPECT_EQ(settings.value("AppleLanguages").toStringList(), (QStringList{"en", "zh-Hans"}));
    EXPECT_EQ(changed.count(), 1);

    manager->setSelectedLanguage(Language::chinese);
    EXPECT_EQ(settings.value("app_language").toString(), "zh-Hans");
    EXPECT_EQ(settings.value("AppleLanguages").toStringList(), (QStringList{"zh-Hans", "en"}));
    EXPECT_EQ(changed.count(), 2);

    manager->setSelectedLanguage(Language::system);
    EXPECT_EQ(settings.value("app_language").toString(), "system");
    // Going back to system removes the list instead of emptying it, so no override from the
    // earlier choice remains.
    EXPECT_FALSE(settings.contains("AppleLanguages"));
    EXPECT_EQ(changed.count(), 3);

    // The same choice again writes nothing and announces nothing.
    settings.remove("app_language");
    manager->setSelectedLanguage(Language::system);
    EXPECT_FALSE(settings.contains("app_language"));
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(logged.isEmpty());
    ASSERT_EQ(posted.count(), 3);
    // The first signal argument is the notification name and the second its payload, which is
    // empty: listeners have to ask for the new language themselves.
    EXPECT_EQ(posted[0][0].toString(), "languageDidChange");
    EXPECT_TRUE(posted[0][1].toMap().isEmpty());

    // Stored for the next start.
    manager->setSelectedLanguage(Language::english);
    EXPECT_EQ(makeManager()->selectedLanguage(), Language::english);
}

TEST_F(LanguageFixture, EffectiveLanguageFollowsTheChoiceOrTheFirstPreferredLanguage) {
    // Only the first preferred entry counts: German followed by Chinese gives "en". Any Chinese
    // variant listed here, traditional included, gives "zh-Hans", and an empty list gives "en". An
    // explicit choice ignores the list altogether.
    const struct {
        const char* name;
        Language choice;
        QStringList preferred;
        const char* expected;
    } cases[] = {
        {"system, simplified chinese", Language::system, {"zh-Hans-CN", "en"}, "zh-Hans"},
        {"system, traditional chinese", Language::system, {"zh-Hant-TW"}, "zh-Hans"},
        {"system, german", Language::system, {"de-DE", "zh-Hans"}, "en"},
        {"system, nothing preferred", Language::system, {}, "en"},
        {"chinese whatever the system", Language::chinese, {"de-DE"}, "zh-Hans"},
        {"english whatever the system", Language::english, {"zh-CN"}, "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setValue("app_language", LanguageManager::codeOf(c.choice));
        preferred = c.preferred;
        EXPECT_EQ(makeManager()->effectiveLanguageCode(), c.expected);
    }
}

TEST_F(LanguageFixture, LaunchWritesTheChosenListAndPicksTheTexts) {
    // System choice: the list is left alone, the texts follow the system.
    settings.setValue("AppleLanguages", QStringList{"en", "zh-Hans"});
    preferred = {"zh-Hans-CN"};
    makeManager()->applyAtLaunch();
    EXPECT_EQ(settings.value("AppleLanguages").toStringList(), (QStringList{"en", "zh-Hans"}));
    // The callback prefers Chinese, yet English is expected: a language list already in the
    // settings wins over it. Once that list is removed below, the same callback yields "zh-Hans".
    EXPECT_EQ(i18n::currentLanguage(), "en");

    settings.remove("AppleLanguages");
    makeManager()->applyAtLaunch();
    EXPECT_FALSE(settings.contains("AppleLanguages"));
    EXPECT_EQ(i18n::currentLanguage(), "zh-Hans");

    // Stored choice and preferred language now disagree, so Chinese texts can only come from the
    // choice.
    settings.setValue("app_language", "zh-Hans");
    preferred = {"en-GB"};
    auto manager = makeManager();
    QSignalSpy changed(manager.get(), &LanguageManager::languageDidChange);
    manager->applyAtLaunch();
    EXPECT_EQ(settings.value("AppleLanguages").toStringList(), (QStringList{"zh-Hans", "en"}));
    EXPECT_EQ(i18n::currentLanguage(), "zh-Hans");
    // Looks up a real text to show that the switch reaches the translations and not just the
    // reported code.
    EXPECT_EQ(i18n::localized(proxyModeDisplayNameKey(ProxyMode::rule)), QString::fromUtf8("规则"));
    // Launch applies a choice that was already made, so listeners must not be told of a change.
    EXPECT_EQ(changed.count(), 0);
}

// Keys the code builds at run time, which the source scan cannot see.
TEST(LocalizedKeysBuiltAtRunTime, ExistInEveryShippedLanguage) {
    // The modes are listed by hand, so a new one has to be added here or its missing translation
    // goes unnoticed. Languages come from the shipped list and are covered automatically.
    for (const ProxyMode mode : {ProxyMode::rule, ProxyMode::direct, ProxyMode::global}) {
        for (const QString& language : i18n::shippedLanguages()) {
            EXPECT_TRUE(i18n::hasKey(language, proxyModeDisplayNameKey(mode)))
                << proxyModeDisplayNameKey(mode).toStdString() << " " << language.toStdString();
        }
    }
}
