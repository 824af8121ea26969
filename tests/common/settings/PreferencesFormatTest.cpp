#include "common/settings/PreferencesFormat.h"
#include "common/files/AtomicFile.h"
#include "common/settings/IniText.h"
#include "tests/support/TempDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QUrl>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::settings;
using test::TempDir;

void PrintTo(const QVariant& value, std::ostream* os) {
    *os << value.metaType().name() << ' ' << value.toString().toStdString();
}

namespace {

// What QSettings holds after reading `file` in its own INI format: the reference. Read from a
// copy under a new name, since QSettings shares what it holds of a file between its objects.
QSettings::SettingsMap readByQt(const QString& file) {
    static int copies = 0;
    const QString copy = file + ".read-" + QString::number(++copies);
    EXPECT_TRUE(QFile::copy(file, copy));
    QSettings settings(copy, QSettings::IniFormat);
    QSettings::SettingsMap values;
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

void writeByQt(const QString& file, const QSettings::SettingsMap& values) {
    QSettings settings(file, QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);
}

// Values and keys that have tripped INI writers: quotes, commas, leading blanks, controls, text
// outside Latin-1 and the BMP, "@" at the start, binary bytes, lists of every size, Qt's typed
// forms, and keys with slashes, spaces and the reserved group name.
QSettings::SettingsMap awkwardValues() {
    QSettings::SettingsMap values;
    values.insert("plain", "text");
    values.insert("empty", "");
    values.insert("spaces", "  both ends  ");
    values.insert("punctuation", "a,b;c=d \"quoted\" back\\slash");
    values.insert("controls", QString("line\nbreak\ttab\r") + QChar(0) + "7 bell\a" + QChar(0x1f) + "f");
    values.insert("unicode", QString::fromUtf8("节点 A — \U0001F600 é"));
    values.insert("at", "@Variant(not really)");
    values.insert("atat", "@@x");
    values.insert("bool", true);
    values.insert("int", -42);
    values.insert("long", qint64(1) << 40);
    values.insert("double", 0.1);
    values.insert("bytes", QByteArray("\x00\x01\xff\x7f"
                                      "abc,;=\"\\",
                                      13));
    values.insert("list", QStringList{"a", " b ", "c,d", ""});
    values.insert("oneItemList", QStringList{"only"});
    values.insert("emptyList", QStringList{});
    values.insert("variantList", QVariantList{1, "two", true});
    values.insert("map", QVariantMap{{"inner", 1}, {"x", "y"}});
    values.insert("rect", QRect(1, 2, 3, 4));
    values.insert("size", QSize(5, 6));
    values.insert("point", QPoint(-7, 8));
    values.insert("dateTime", QDateTime(QDate(2026, 12, 15), QTime(20, 0), Qt::UTC));
    values.insert("url", QUrl("https://example.com/a?b=c"));
    values.insert("group/key", "in a group");
    values.insert("group/sub/deeper", 3);
    values.insert("General/key", "a group named General");
    values.insert("with space/and%percent", QString::fromUtf8("ключ"));
    values.insert(QString::fromUtf8("键/名"), "wide key");
    values.insert("shortcut.copyProxyCommand", "Ctrl+Shift+C");
    return values;
}

} // namespace

// The preferences stay readable both ways: what QSettings wrote reads the same through this
// format, and what this format writes reads the same through QSettings.
TEST(PreferencesFormat, ReadsAndWritesQtsOwnIniText) {
    TempDir tmp;
    const QSettings::SettingsMap values = awkwardValues();
    writeByQt(tmp.filePath("qt.conf"), values);
    const QSettings::SettingsMap reference = readByQt(tmp.filePath("qt.conf"));
    ASSERT_EQ(reference.size(), values.size());

    const QSettings::SettingsMap ours = parseIniText(TempDir::readFile(tmp.filePath("qt.conf")));
    TempDir::writeFile(tmp.filePath("ours.conf"), iniText(values));
    const QSettings::SettingsMap qtReadsOurs = readByQt(tmp.filePath("ours.conf"));
    for (auto it = reference.begin(); it != reference.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(ours.value(it.key()).metaType(), it.value().metaType());
        EXPECT_EQ(ours.value(it.key()), it.value());
        EXPECT_EQ(qtReadsOurs.value(it.key()).metaType(), it.value().metaType());
        EXPECT_EQ(qtReadsOurs.value(it.key()), it.value());
    }
    EXPECT_EQ(ours.keys(), reference.keys());
    EXPECT_EQ(qtReadsOurs.keys(), reference.keys());
}

// U+FEFF is text, not a byte-order mark, wherever it stands in a value.
TEST(PreferencesFormat, AZeroWidthNoBreakSpaceReadsBack) {
    const QString zeroWidth(QChar(0xFEFF));
    const QString texts[] = {zeroWidth + QStringLiteral("en"),
                             QStringLiteral("a") + QChar(QChar::Null) + zeroWidth + QStringLiteral("b"),
                             QStringLiteral("x\n") + zeroWidth + QStringLiteral("1")};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QSettings::SettingsMap values{{QStringLiteral("language"), text}};
        EXPECT_EQ(parseIniText(iniText(values)).value(QStringLiteral("language")), text);
    }
}

TEST(PreferencesFormat, ReadsHandWrittenLines) {
    const QByteArray text = "\xEF\xBB\xBF; a comment\n"
                            "[General]\n"
                            "  spaced = value with spaces   \n"
                            "quoted=\"  kept  \" ; trailing comment\n"
                            "list = a , b,c\n"
                            "continued=one\\\ntwo\n"
                            "noEquals\n"
                            "\n"
                            "[%General]\n"
                            "k=v\r\n"
                            "[a%20b]\n"
                            "hex=\\x41\\102\n";
    const QSettings::SettingsMap values = parseIniText(text);
    EXPECT_EQ(values.value("spaced"), QVariant("value with spaces"));
    EXPECT_EQ(values.value("quoted"), QVariant("  kept  "));
    EXPECT_EQ(values.value("list"), QVariant(QStringList{"a", "b", "c"}));
    EXPECT_EQ(values.value("continued"), QVariant("onetwo"));
    EXPECT_EQ(values.value("General/k"), QVariant("v"));
    EXPECT_EQ(values.value("a b/hex"), QVariant("AB"));
    EXPECT_FALSE(values.contains("noEquals"));
    EXPECT_EQ(values.size(), 6);
}

// On a full disk (a write or the sync failing), the preferences file keeps what it held, the
// failure shows in the status, and the change is saved once the disk has room again.
TEST(PreferencesFormat, AFailedSaveKeepsTheOldFile) {
    const struct {
        files::ScopedWriteFault::Step step;
        int error;
    } cases[] = {
        {files::ScopedWriteFault::Step::write, ENOSPC},
        {files::ScopedWriteFault::Step::sync, EIO},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const QString path = tmp.filePath("tarnwick/Tarnwick.conf");
        QSettings settings(path, preferencesFormat());
        settings.setValue("language", "en");
        settings.setValue("controller/secret", "kept");
        settings.sync();
        ASSERT_EQ(settings.status(), QSettings::NoError);
        const QByteArray before = TempDir::readFile(path);
        ASSERT_TRUE(before.contains("secret=kept")) << before.toStdString();

        settings.setValue("language", "zh-Hans");
        {
            files::ScopedWriteFault fault(c.step, c.error);
            settings.sync();
        }
        EXPECT_EQ(settings.status(), QSettings::AccessError);
        EXPECT_EQ(TempDir::readFile(path), before);
        EXPECT_EQ(QDir(tmp.filePath("tarnwick")).entryList(QDir::Files), QStringList{"Tarnwick.conf"})
            << "no temporary file left";

        // The change waits in QSettings and goes out with its next save (its status keeps the
        // first error, as QSettings' own formats do).
        settings.sync();
        EXPECT_EQ(readByQt(path).value("language"), QVariant("zh-Hans"));
        EXPECT_EQ(readByQt(path).value("controller/secret"), QVariant("kept"));
    }
}
