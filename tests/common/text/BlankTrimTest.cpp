/*
 * Runs the blank-trimming helpers over small tables of input and expected output. The first test
 * puts the same texts through the byte and the UTF-16 form, so the two cannot drift apart, and the
 * second splits bytes into trimmed lines and compares them one by one.
 */
#include "common/text/BlankTrim.h"

#include <QString>
#include <gtest/gtest.h>
#include <vector>

using tarnwick::text::trimSpacesAndTabs;

TEST(BlankTrim, OnlySpacesAndTabsAtTheEndsGo) {
    const struct {
        const char* what;
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"both ends", " \t a b \t ", "a b"},
        {"inner blanks stay", "a \t b", "a \t b"},
        {"line breaks stay", "\n a \r", "\n a \r"},
        {"all blank", " \t\t ", ""},
        {"empty", "", ""},
        {"nothing to trim", "x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(trimSpacesAndTabs(QByteArrayView(c.text)), QByteArrayView(c.trimmed));
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(trimSpacesAndTabs(QStringView(text)).toString(), QString::fromUtf8(c.trimmed));
    }
    // Other white space is text here (a no-break space in a name is part of the name).
    const QString noBreak = QStringLiteral("\u00A0a\u3000");
    // U+00A0 and U+3000 count as white space for `QString::trimmed()`, so replacing the helper
    // with it would fail here.
    EXPECT_EQ(trimSpacesAndTabs(QStringView(noBreak)), noBreak);
}

// Lines end at "\n" alone: "a\r\nb" gives "a\r" and "b", because the carriage return is neither a
// break nor a blank to trim.
TEST(BlankTrim, NonBlankLinesAreTrimmedAndBlankOnesLeftOut) {
    const struct {
        const char* what;
        const char* text;
        std::vector<const char*> lines;
    } cases[] = {
        {"one line", "a", {"a"}},
        {"trimmed, blank lines left out", " a \n\n\t\n b\t", {"a", "b"}},
        {"a carriage return is kept", "a\r\nb", {"a\r", "b"}},
        {"a last line without its break", "a\nb", {"a", "b"}},
        {"a last break adds nothing", "a\n", {"a"}},
        {"only blanks", " \n\t\n", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QList<QByteArrayView> lines = tarnwick::text::nonBlankLines(QByteArrayView(c.text));
        // The counts must agree before the loop indexes the expected lines.
        ASSERT_EQ(lines.size(), qsizetype(c.lines.size()));
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], QByteArrayView(c.lines[size_t(i)]));
    }
}
