/*
 * Checks how shownName makes a name fit for display: control and direction characters become
 * visible <U+XXXX> marks, and names that are changed or not plain ASCII are wrapped in a Unicode
 * isolate. Each name is also passed through twice, since a name already in shown form must come
 * back unchanged.
 */
#include "common/names/ShownName.h"

#include <gtest/gtest.h>

using tarnwick::names::shownName;

namespace {

const QString kIsolate = QString(QChar(0x2068));
const QString kPop = QString(QChar(0x2069));

// Wraps the text between U+2068 (first strong isolate) and U+2069 (pop), which keeps its writing
// direction from reordering the text around it.
QString isolated(const QString& inner) {
    return kIsolate + inner + kPop;
}

} // namespace

TEST(ShownName, ControlsBecomeVisibleOnOneIsolatedLine) {
    const struct {
        const char* what;
        QString name;
        QString shown;
    } cases[] = {
        {"plain ASCII stays as it is", "sample-hk-01", "sample-hk-01"},
        {"an empty name", "", ""},
        {"a right-to-left override cannot reverse the name", QString(QChar(0x202E)) + "Proxy",
         isolated("<U+202E>Proxy")},
        {"line breaks and a tab stay on one line", "a\nb\r\tc", isolated("a<U+000A>b<U+000D><U+0009>c")},
        {"escape and delete", QString("x") + QChar(0x1B) + QChar(0x7F), isolated("x<U+001B><U+007F>")},
        {"C1 controls and separators", QString("a") + QChar(0x85) + QChar(0x2028) + "b",
         isolated("a<U+0085><U+2028>b")},
        {"isolates and marks of its own", QString(QChar(0x2067)) + "x" + QChar(0x2069) + QChar(0x200F),
         isolated("<U+2067>x<U+2069><U+200F>")},
        {"other scripts are kept, isolated", QString::fromUtf8("香港 01 שלום"),
         isolated(QString::fromUtf8("香港 01 שלום"))},
        {"emoji sequences are kept", QString::fromUtf8("🇭🇰 HK"), isolated(QString::fromUtf8("🇭🇰 HK"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shownName(c.name), c.shown);
        // The wrapping characters are themselves of the kind that gets escaped, so a second pass
        // has to recognise the shown form and leave it alone.
        EXPECT_EQ(shownName(shownName(c.name)), c.shown) << "shown twice, drawn the same";
    }
    // An isolate of the name's own that holds an override is no shown form.
    const QString forged = QString(QChar(0x2068)) + QChar(0x202E) + "x" + QChar(0x2069);
    // The name begins and ends like a shown form, but the raw override inside gives it away. Its
    // own isolate characters are therefore escaped too, and a fresh pair is put around the result.
    EXPECT_EQ(shownName(forged), isolated("<U+2068><U+202E>x<U+2069>"));
}
