/*
 * Checks the clean-up of a proxy exception list and the GVariant text in which such strings and
 * lists travel to and from gsettings. Strings and arrays are written and then parsed back, so
 * writer and parser are held to each other, while fixed literals hold both to the real notation.
 */
#include "platform/sysproxy/GVariantText.h"
#include "platform/sysproxy/ProxyExceptions.h"

#include <gtest/gtest.h>

using namespace tarnwick::platform;

TEST(ProxyExceptions, BlankEntriesAndDuplicatesAreDroppedOthersKeptAsGiven) {
    // Only spaces and tabs make an entry blank: " \t" goes, while "\n" stays as an entry. A repeat
    // is dropped in favour of its first place, and " pad " keeps its spaces.
    const QStringList cleaned =
        cleanProxyExceptions({"localhost", "   ", "", "*.local", "localhost", " \t", "\n", " pad "});
    EXPECT_EQ(cleaned, QStringList({"localhost", "*.local", "\n", " pad "}));
    EXPECT_TRUE(cleanProxyExceptions({" ", "\t", ""}).isEmpty());
}

TEST(GVariantText, StringsRoundTripWhateverTheyHold) {
    const QString samples[] = {"127.0.0.1", "it's", "back\\slash",  "line\nbreak",
                               "",          "中文", "'; mode 'none"};
    for (const QString& s : samples) {
        SCOPED_TRACE(s.toStdString());
        const QString quoted = gvariantString(s);
        EXPECT_TRUE(quoted.startsWith('\'') && quoted.endsWith('\''));
        // The quoted text has to stay on one line, so a newline must come out as an escape.
        EXPECT_FALSE(quoted.contains('\n'));
        EXPECT_EQ(parseGVariantString(quoted), s);
    }
    // A round trip would also pass if both sides shared one wrong escape, so the exact text is
    // fixed here.
    EXPECT_EQ(gvariantString("it's"), "'it\\'s'");
}

TEST(GVariantText, StringArraysInTheFormsGsettingsPrints) {
    struct Case {
        const char* name;
        QString text;
        std::optional<QStringList> expected;
    };
    // An empty list and unreadable text are different answers: "[]" gives a list without entries,
    // a missing bracket or comma gives nullopt.
    const Case cases[] = {
        {"typed empty", "@as []\n", QStringList{}},
        {"bare empty", "[]", QStringList{}},
        {"defaults", "['localhost', '127.0.0.0/8', '::1']\n", QStringList{"localhost", "127.0.0.0/8", "::1"}},
        {"double quoted with a quote", R"(["it's", 'b\\c'])", QStringList{"it's", "b\\c"}},
        {"unicode escape", R"(['\u4e2d'])", QStringList{"中"}},
        {"not a list", "'manual'", std::nullopt},
        {"unterminated", "['a', 'b'", std::nullopt},
        {"missing comma", "['a' 'b']", std::nullopt},
        {"trailing text", "['a'] x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseGVariantStringArray(c.text), c.expected);
    }
    // Without an element to show its type, an empty array needs the "@as" prefix.
    EXPECT_EQ(gvariantStringArray({}), "@as []");
    EXPECT_EQ(gvariantStringArray({"a", "b'c"}), "['a', 'b\\'c']");
    EXPECT_EQ(parseGVariantStringArray(gvariantStringArray({"x", "y z", "\t"})),
              QStringList({"x", "y z", "\t"}));
}
