// The room of the diagram's labels: between a node and the column to its left, never over it; and
// what a label cut to that room keeps so that the labels of one column can still be told apart.
#include "dashboard/topology/SankeyLabels.h"

#include <QSet>

#include <gtest/gtest.h>

namespace tarnwick::dashboard::topology {
namespace {

LayoutNode at(const QString& id, double x, double y) {
    return {id, id, x, y, 16, 20, {}};
}

// One point per UTF-16 unit: a flag is four points, "…" one.
double units(const QString& text) {
    return double(text.size());
}

TEST(SankeyLabels, EachLabelHasTheRoomBetweenItsNodeAndTheColumnBefore) {
    SankeyLayout layout;
    // Three columns at 80, 400 and 720; two nodes in the middle one, listed out of column order.
    layout.nodes = {at("proxy", 720, 10), at("app", 80, 10), at("rule-a", 400, 10), at("rule-b", 400, 50)};
    const QList<LabelSpace> spaces = labelSpaces(layout);
    ASSERT_EQ(spaces.size(), 4);
    struct Expected {
        double left;
        double right;
    };
    const Expected expected[] = {
        {400 + 16 + 6, 720 - 6}, {0, 80 - 6}, {80 + 16 + 6, 400 - 6}, {80 + 16 + 6, 400 - 6}};
    for (qsizetype i = 0; i < spaces.size(); ++i) {
        SCOPED_TRACE(layout.nodes.at(i).id.toStdString());
        EXPECT_EQ(spaces.at(i).left, expected[i].left);
        EXPECT_EQ(spaces.at(i).right, expected[i].right);
    }
    // Columns closer than two gaps leave no room rather than a negative one.
    layout.nodes = {at("a", 80, 10), at("b", 100, 10)};
    EXPECT_EQ(labelSpaces(layout).at(1).width(), 0);
}

TEST(SankeyLabels, WhereEachLabelDiffersFromTheMostAlikeOther) {
    struct Case {
        const char* what;
        QStringList labels;
        QList<qsizetype> expected;
    };
    const QList<Case> cases{
        {"rules of one kind",
         {"DomainSuffix: site35.example.org", "DomainSuffix: site36.example.org",
          "DomainSuffix: site350.example.org", "GeoIP: CN"},
         {20, 19, 20, 0}},
        {"one is the beginning of another", {"HK", "HK-01", "US"}, {2, 2, 0}},
        {"the same name twice", {"a", "a"}, {1, 1}},
        {"alone", {"anything"}, {0}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(differsAt(c.labels), c.expected);
    }
}

TEST(SankeyLabels, ACutLabelKeepsWhatTellsItApart) {
    const QString rule = "DomainSuffix: site35.example.org"; // 32 units; differs from site36 at 19
    const QString flags = QString::fromUtf8("🇭🇰🇭🇰🇭🇰 x");     // three flags of four units each
    struct Case {
        const char* what;
        QString label;
        qsizetype differs;
        double room;
        QString expected;
    };
    const QList<Case> cases{
        {"fits whole", rule, 19, 32, rule},
        {"the shared kind dropped, the value whole", rule, 19, 19, "…site35.example.org"},
        {"dropping the kind comes before cutting the end", rule, 19, 25, "…site35.example.org"},
        {"with both ends cut too", rule, 19, 16, "…site35.example…"},
        {"both ends cut, the difference in view", rule, 19, 12, "…site35.exa…"},
        {"as narrow as it can still tell", rule, 19, 8, "…site35…"},
        {"the difference early: the end cut", rule, 3, 10, "DomainSuf…"},
        {"nothing shared: the end cut", rule, 0, 10, "DomainSuf…"},
        {"one long word: a few characters before the difference", "abcdefghijklmnopqrstuvwxyz1", 26, 8,
         "…xyz1"},
        {"a label that begins another one keeps its end", "node HK", 7, 4, "…HK"},
        {"no cut inside a flag", flags, 0, 6, QString::fromUtf8("🇭🇰…")},
        {"no room for a character", flags, 0, 4, "…"},
        {"no room at all", rule, 19, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString fitted = fitLabel(c.label, c.differs, c.room, units);
        EXPECT_EQ(fitted, c.expected);
        EXPECT_LE(units(fitted), c.room);
    }
}

// Forty-five rules of one kind in a column too narrow for their whole text: every label fits its
// room and no two read the same, at every width down to eleven characters.
TEST(SankeyLabels, RulesOfOneColumnStayApartAtEveryWidth) {
    for (double columnX : {130.0, 140.0, 150.0, 170.0, 200.0, 260.0}) {
        SCOPED_TRACE(columnX);
        SankeyLayout layout;
        QStringList texts;
        layout.nodes.append(at("app", 80, 0));
        texts.append("app");
        for (int i = 1; i <= 45; ++i) {
            const QString label = QString("DomainSuffix: site%1.example.org").arg(i);
            layout.nodes.append(at(label, columnX, i * 20));
            texts.append(label);
        }
        // Two points a unit: the rules' room is (x − 6 − 102) / 2 units, 11 to 76.
        const QStringList fitted = fitLabels(layout, texts, [](const QString& t) { return 2.0 * t.size(); });
        ASSERT_EQ(fitted.size(), texts.size());
        const QList<LabelSpace> spaces = labelSpaces(layout);
        QSet<QString> seen;
        for (qsizetype i = 1; i < fitted.size(); ++i) {
            EXPECT_LE(2.0 * fitted.at(i).size(), spaces.at(i).width()) << fitted.at(i).toStdString();
            EXPECT_FALSE(seen.contains(fitted.at(i))) << fitted.at(i).toStdString();
            seen.insert(fitted.at(i));
        }
        EXPECT_EQ(fitted.at(0), "app");
    }
}

} // namespace
} // namespace tarnwick::dashboard::topology
