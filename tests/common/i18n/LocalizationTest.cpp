#include "common/i18n/Localization.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// Restores the language a test changed, so the order of tests does not matter.
struct LanguageFixture : ::testing::Test {
    QString before = i18n::currentLanguage();
    ~LanguageFixture() override { i18n::setLanguage(before); }
};

struct KeyUse {
    QString key;
    QString where;
};

// Every literal key passed to localized("…") or localizedIn(…, "…") in `text`.
QStringList keysCalledIn(const QString& text, QList<int>* lines = nullptr) {
    static const QRegularExpression call(
        R"re(\blocalized\s*\(\s*(?:QStringLiteral\s*\(\s*|u)?"((?:[^"\\]|\\.)+)")re");
    static const QRegularExpression callIn(
        R"re(\blocalizedIn\s*\([^,;()]*(?:\([^()]*\))?[^,;()]*,\s*(?:QStringLiteral\s*\(\s*|u)?"((?:[^"\\]|\\.)+)")re");
    QStringList keys;
    for (const auto* re : {&call, &callIn}) {
        auto matches = re->globalMatch(text);
        while (matches.hasNext()) {
            const auto m = matches.next();
            keys.append(m.captured(1));
            if (lines)
                lines->append(int(text.left(m.capturedStart()).count('\n')) + 1);
        }
    }
    return keys;
}

QList<KeyUse> keysUsedInSources() {
    QList<KeyUse> uses;
    const QString root = QStringLiteral(TARNWICK_SOURCE_DIR);
    for (const char* folder : {"menubar", "dashboard", "common", "platform"}) {
        QDirIterator it(root + "/" + folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QList<int> lines;
            const QStringList keys = keysCalledIn(QString::fromUtf8(file.readAll()), &lines);
            for (qsizetype i = 0; i < keys.size(); ++i)
                uses.append({keys[i], path.mid(root.size() + 1) + ":" + QString::number(lines[i])});
        }
    }
    return uses;
}

} // namespace

TEST(LocalizationTables, EveryKeyUsedInTheSourcesExistsInEveryShippedLanguage) {
    ASSERT_TRUE(QFile::exists(QStringLiteral(TARNWICK_SOURCE_DIR) + "/common/i18n/Localization.h"));
    const QList<KeyUse> uses = keysUsedInSources();
    for (const KeyUse& use : uses) {
        for (const QString& language : i18n::shippedLanguages()) {
            EXPECT_TRUE(i18n::hasKey(language, use.key))
                << use.where.toStdString() << ": \"" << use.key.toStdString() << "\" is missing in "
                << language.toStdString();
        }
    }
}

TEST(LocalizationTables, SourceScanFindsLiteralKeysInEveryCallForm) {
    const QString text = R"cpp(
        label->setText(i18n::localized("menu.quit"));
        tr = localized( QStringLiteral("menu.open") );
        x = localized(u"menu.u16");
        y = i18n::localizedIn(QStringLiteral("en"), "menu.in");
        z = localizedIn(manager.code(), "menu.in_call");
        w = localized(dynamicKey);
        v = localizedIn("en", key);
    )cpp";
    QStringList keys = keysCalledIn(text);
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"menu.in", "menu.in_call", "menu.open", "menu.quit", "menu.u16"}));
}

TEST(LocalizationTables, ShippedTablesHoldTheSameKeysWithNonEmptyTexts) {
    const QStringList english = i18n::keysOf("en");
    const QStringList chinese = i18n::keysOf("zh-Hans");
    ASSERT_FALSE(english.isEmpty());
    EXPECT_EQ(english, chinese);
    for (const QString& language : i18n::shippedLanguages()) {
        for (const QString& key : i18n::keysOf(language)) {
            EXPECT_FALSE(i18n::localizedIn(language, key).trimmed().isEmpty())
                << language.toStdString() << " " << key.toStdString();
        }
    }
}

TEST_F(LanguageFixture, LooksUpTheCurrentLanguageAndFallsBackToTheKey) {
    const struct {
        const char* name;
        const char* setTo;
        const char* key;
        QString expected;
    } cases[] = {
        {"english", "en", "proxy_mode.rule", "Rule"},
        {"chinese", "zh-Hans", "proxy_mode.global", QString::fromUtf8("全局")},
        {"traditional chinese shows simplified", "zh-Hant", "proxy_mode.direct", QString::fromUtf8("直连")},
        {"other languages show english", "de", "proxy_mode.direct", "Direct"},
        {"missing key shows the key", "en", "no.such.key", "no.such.key"},
        {"missing key in chinese shows the key", "zh-Hans", "no.such.key", "no.such.key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        i18n::setLanguage(c.setTo);
        EXPECT_EQ(i18n::localized(c.key), c.expected);
    }
}

TEST(Localization, LocalizedInIgnoresTheCurrentLanguageAndUnknownCodes) {
    EXPECT_EQ(i18n::localizedIn("en", "proxy_mode.global"), "Global");
    EXPECT_EQ(i18n::localizedIn("zh-Hans", "proxy_mode.rule"), QString::fromUtf8("规则"));
    EXPECT_EQ(i18n::localizedIn("fr", "proxy_mode.rule"), "proxy_mode.rule");
    EXPECT_FALSE(i18n::hasKey("fr", "proxy_mode.rule"));
}
