/*
 * Checks the language tables and the C++ sources that rely on them. One scan uses regular
 * expressions to collect literal keys from calls in the source tree and looks each up in the
 * shipped languages; another walks the sources character by character to find CJK text left in
 * literals. Both scanners are first-class test subjects too, fed small snippets with known
 * answers. The remaining tests cover lookup, fallback and the filling of arguments. The current
 * language is shared state, so tests that change it use LanguageFixture.
 */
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
    // Read while the fixture is built, before the test body can call setLanguage; gtest builds a
    // new fixture for each test.
    QString before = i18n::currentLanguage();
    ~LanguageFixture() override { i18n::setLanguage(before); }
};

// A key and the place it was found, as a path relative to the source root, a colon and the line of
// the call.
struct KeyUse {
    QString key;
    QString where;
};

// Every literal key passed to localized("…") or localizedIn(…, "…") in `text`.
QStringList keysCalledIn(const QString& text, QList<int>* lines = nullptr) {
    // The quote must follow the parenthesis directly, or after QStringLiteral( or u, so
    // localized(dynamicKey) is passed over. The name must be followed by a parenthesis, which
    // keeps localizedIn out of this pattern. The key is captured as written, with escapes left
    // undecoded.
    static const QRegularExpression call(
        R"re(\b(?:localized|phrase|phraseOf)\s*\(\s*(?:QStringLiteral\s*\(\s*|u)?"((?:[^"\\]|\\.)+)")re");
    // Skips a first argument holding at most one pair of parentheses, such as manager.code(), and
    // then needs a literal after the comma.
    static const QRegularExpression callIn(
        R"re(\blocalizedIn\s*\([^,;()]*(?:\([^()]*\))?[^,;()]*,\s*(?:QStringLiteral\s*\(\s*|u)?"((?:[^"\\]|\\.)+)")re");
    QStringList keys;
    // Keys come out grouped by pattern, not in text order. `lines` grows in step with them, so
    // equal indexes belong together.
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

// Reads the sources under four top folders; the tests folder is not among them, so the invented
// keys in the snippets below are never looked up in the tables.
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
    // With a wrong root the scan would find no keys and the loop below would pass without checking
    // anything.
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
    // Nine calls, seven keys: the two that pass a variable as the key yield nothing.
    const QString text = R"cpp(
        label->setText(i18n::localized("menu.quit"));
        tr = localized( QStringLiteral("menu.open") );
        x = localized(u"menu.u16");
        y = i18n::localizedIn(QStringLiteral("en"), "menu.in");
        z = localizedIn(manager.code(), "menu.in_call");
        w = localized(dynamicKey);
        v = localizedIn("en", key);
        e = i18n::phrase(QStringLiteral("error.a"), {code});
        f = phraseOf("error.b");
    )cpp";
    QStringList keys = keysCalledIn(text);
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"error.a", "error.b", "menu.in", "menu.in_call", "menu.open", "menu.quit",
                                 "menu.u16"}));
}

TEST(LocalizationTables, ShippedTablesHoldTheSameKeysWithNonEmptyTexts) {
    const QStringList english = i18n::keysOf("en");
    const QStringList chinese = i18n::keysOf("zh-Hans");
    // Two empty lists would compare equal, so the comparison below needs this first. It also
    // depends on order, so keysOf has to list both languages alike.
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
    // An unknown code gives the key itself here, whereas setLanguage with an unshipped language
    // such as "de" makes localized show English.
    EXPECT_EQ(i18n::localizedIn("fr", "proxy_mode.rule"), "proxy_mode.rule");
    EXPECT_FALSE(i18n::hasKey("fr", "proxy_mode.rule"));
}

namespace {

// The ranges take in CJK punctuation, kana, ideographs and the full-width forms, so a lone
// full-width colon counts as well.
bool isCjk(char32_t c) {
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool containsCjk(const QString& text) {
    // Converting to UCS-4 joins surrogate pairs, so each test sees a whole code point.
    for (const char32_t c : text.toUcs4())
        if (isCjk(c))
            return true;
    return false;
}

// The 1-based lines of the string and character literals in C++ `source` that hold CJK text.
// Comments are skipped; raw strings and escapes are followed so a quote inside a literal does
// not end it.
QList<int> cjkLiteralLines(const QString& source) {
    QList<int> found;
    int line = 1;
    const qsizetype n = source.size();
    // Steps one character and keeps `line` right; a branch that moves `i` by itself has to account
    // for the newlines it passes.
    auto advance = [&](qsizetype& i) {
        if (source.at(i) == QLatin1Char('\n'))
            ++line;
        ++i;
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = source.at(i);
        const QChar next = i + 1 < n ? source.at(i + 1) : QChar();
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            // Stops on the newline rather than after it, so that advance counts it in the next
            // round.
            while (i < n && source.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            i += 2;
            while (i < n &&
                   !(source.at(i) == QLatin1Char('*') && i + 1 < n && source.at(i + 1) == QLatin1Char('/')))
                advance(i);
            i += 2;
        } else if (c == QLatin1Char('R') && next == QLatin1Char('"') &&
                   (i == 0 ||
                    !(source.at(i - 1).isLetterOrNumber() || source.at(i - 1) == QLatin1Char('_')) ||
                    source.at(i - 1) == QLatin1Char('u') || source.at(i - 1) == QLatin1Char('8') ||
                    source.at(i - 1) == QLatin1Char('L') || source.at(i - 1) == QLatin1Char('U'))) {
            // Whatever stands between the quote and the parenthesis is the delimiter: R"x( is
            // closed by )x" and nothing shorter, so a )" inside the body doesn't end it. The
            // condition above rejects an R that ends a longer identifier but accepts the encoding
            // prefixes.
            const qsizetype open = source.indexOf(QLatin1Char('('), i + 2);
            if (open < 0)
                break;
            const QString closing = QLatin1Char(')') + source.mid(i + 2, open - i - 2) + QLatin1Char('"');
            qsizetype end = source.indexOf(closing, open);
            if (end < 0)
                end = n;
            // The literal is reported at the line where it opens, even if its CJK text comes
            // later. The body's newlines are added to `line` here because `i` jumps over them.
            const int startLine = line;
            const QString body = source.mid(open + 1, end - open - 1);
            line += int(body.count(QLatin1Char('\n')));
            if (containsCjk(body))
                found.append(startLine);
            i = end + closing.size();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // A digit separator (1'000) is not a character literal.
            if (c == QLatin1Char('\'') && i > 0 && source.at(i - 1).isDigit() && next.isDigit()) {
                // Taken as an opening quote, the separator would start a literal running to the
                // next quote or the end of the line, and a comment after the number would count as
                // literal text.
                ++i;
                continue;
            }
            const int startLine = line;
            qsizetype j = i + 1;
            // Ends at the same kind of quote that opened the literal, so an apostrophe inside a
            // string is plain text. A backslash takes the next character with it: in a\" the quote
            // is stepped over. The newline limit keeps a stray quote from swallowing the rest of
            // the source.
            while (j < n && source.at(j) != c && source.at(j) != QLatin1Char('\n')) {
                if (source.at(j) == QLatin1Char('\\'))
                    ++j;
                ++j;
            }
            if (containsCjk(source.mid(i + 1, j - i - 1)))
                found.append(startLine);
            i = j + 1;
        } else {
            advance(i);
        }
    }
    return found;
}

} // namespace

TEST(InterfaceTexts, LiteralScanFindsCjkOnlyInsideLiterals) {
    struct Case {
        const char* name;
        const char* source;
        QList<int> lines;
    };
    // The non-ASCII characters are spelled as UTF-8 bytes and decoded by fromUtf8 below. An empty
    // list means that nothing may be reported.
    const Case cases[] = {
        {"plain literal", "a = \"\xe7\xab\xaf\xe5\x8f\xa3\";", {1}},
        {"QStringLiteral on the third line", "x;\ny;\nz = QStringLiteral(\"\xe7\xab\xaf\");", {3}},
        {"line comment", "// \xe7\xab\xaf\xe5\x8f\xa3\nint a;", {}},
        {"block comment over lines", "/* \"\xe7\xab\xaf\"\n \xe7\xab\xaf */ s = \"ok\";", {}},
        {"escaped quote keeps the literal open", "s = \"a\\\" \xe7\xab\xaf\";", {1}},
        {"raw string with a delimiter", "s = R\"x(line\n\")\" \xe7\xab\xaf)x\";", {1}},
        {"character literal", "c = u'\xe7\xab\xaf';", {1}},
        {"digit separator", "n = 1'000; s = \"\xe7\xab\xaf\";", {1}},
        {"ascii only", "s = \"port %1 in use\"; c = '\\'';", {}},
        {"full-width punctuation", "s = \"a\xef\xbc\x9a\";", {1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cjkLiteralLines(QString::fromUtf8(c.source)), c.lines) << c.name;
}

// Every text a user sees comes from the language tables, and log lines are English: Chinese
// text belongs in resources/i18n. The files listed hold data, not interface texts.
TEST(InterfaceTexts, NoChineseLiteralsOutsideTheLanguageTables) {
    const QString root = QStringLiteral(TARNWICK_SOURCE_DIR);
    // Entries are relative to the source root with forward slashes, and must match `relative`
    // exactly.
    const QSet<QString> allowed{
        // Chinese names of cities and map labels: translation tables of their own.
        QStringLiteral("dashboard/shell/state/CityTable.cpp"),
        QStringLiteral("dashboard/routemap/MapNames.cpp"),
        // Section headings the release notes are written with, matched when parsing them.
        QStringLiteral("menubar/dialogs/update/ReleaseNotes.cpp"),
        // Placeholder names users give subscriptions, recognised when naming one.
        QStringLiteral("menubar/profiles/subscriptions/SubscriptionDownloader.cpp"),
    };
    int scanned = 0;
    QStringList offenders;
    for (const char* folder : {"common", "menubar", "dashboard", "platform", "helper", "tools"}) {
        QDirIterator it(root + "/" + folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(root.size() + 1);
            if (relative.contains(QStringLiteral("/node_modules/")))
                continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
            // Counted before the allowed list is consulted, so exempt files add to the total too.
            ++scanned;
            if (allowed.contains(relative))
                continue;
            for (const int line : cjkLiteralLines(QString::fromUtf8(file.readAll())))
                offenders.append(relative + ":" + QString::number(line));
        }
    }
    // A wrong root gives no files and hence no offenders, which would look like success; the
    // minimum count rules that out.
    EXPECT_GT(scanned, 100) << "the source tree was not found under " << root.toStdString();
    // An entry whose file was moved or deleted has to be updated here, or the exemption would
    // linger for a path nobody uses.
    for (const QString& entry : std::as_const(allowed))
        EXPECT_TRUE(QFile::exists(root + "/" + entry)) << "allowed file is gone: " << entry.toStdString();
    EXPECT_TRUE(offenders.isEmpty()) << "Chinese literals outside the language tables:\n"
                                     << offenders.join('\n').toStdString();
}

// The errors users see are translated and logged in English.
TEST_F(LanguageFixture, PhrasesGiveTheCurrentLanguageAndEnglish) {
    i18n::setLanguage(QStringLiteral("zh-Hans"));
    // One call yields both texts: `shown` follows the current language, while `english` stays
    // English even with Chinese set. The argument 502 replaces the marker in both.
    const i18n::Phrase chinese = i18n::phrase(QStringLiteral("error.api.http"), {QStringLiteral("502")});
    EXPECT_EQ(chinese.shown, QStringLiteral("HTTP 错误: 502"));
    EXPECT_EQ(chinese.english, QStringLiteral("HTTP error: 502"));
    i18n::setLanguage(QStringLiteral("en"));
    const i18n::Phrase english = i18n::phrase(QStringLiteral("error.api.http"), {QStringLiteral("502")});
    EXPECT_EQ(english.shown, english.english);
}

// Replacing markers one argument after another would let the second argument rewrite a %2 that
// arrived inside the first. In one pass, "path %1" with "/tmp/%2 x" keeps that %2. A marker
// without an argument, such as %3 with one given, stays as it is, and so does a percent sign with
// no number after it.
TEST(Localization, ArgumentsAreFilledInOnePass) {
    struct Case {
        QString pattern;
        QStringList arguments;
        QString expected;
    };
    const Case cases[] = {
        {"Port %1 of %2", {"80", "web"}, "Port 80 of web"},
        {"%2 before %1", {"a", "b"}, "b before a"},
        {"path %1", {"/tmp/%2 x"}, "path /tmp/%2 x"}, // an argument's own marker stays
        {"missing %3 stays, 100% kept", {"a"}, "missing %3 stays, 100% kept"},
        {"trailing %", {}, "trailing %"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(i18n::withArguments(c.pattern, c.arguments), c.expected) << c.pattern.toStdString();
}
