// The statistics table's rows, texts, tones, filter, sort and saved column layout.
#include "common/bytes/ByteCountText.h"
#include "common/i18n/Localization.h"
#include "dashboard/shell/cells/TableCellDelegate.h"
#include "dashboard/shell/tables/ColumnHeader.h"
#include "dashboard/traffic/view/TrafficStatisticsTable.h"
#include "dashboard/traffic/widgets/TrafficIconSource.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard::traffic;
using tarnwick::dashboard::ColumnHeader;
using tarnwick::dashboard::TableCellDelegate;
using tarnwick::test::TempDir;

namespace {

// Puts a quarter of today's bytes in the first figure, the upload, and the rest in the second.
// Subtracting keeps the total exact where four does not divide it: 5 becomes 1 and 4. The month's
// bytes all go to the upload, and without a month that window stays unset.
TrafficItem item(const char* name, std::int64_t today, std::optional<std::int64_t> month = std::nullopt) {
    TrafficItem i;
    i.name = QString::fromUtf8(name);
    i.category = TrafficCategory::proxy;
    i.setWindow(TimeWindow::today, WindowTraffic{today / 4, today - today / 4});
    if (month)
        i.setWindow(TimeWindow::thisMonth, WindowTraffic{*month, 0});
    return i;
}

// The same number serves as model column, header section and index into the header menu's actions.
int col(TrafficTableColumn c) {
    return static_cast<int>(c);
}

// Gives the stored names in display order, not the cell texts: a row shown as "Direct" is still
// "DIRECT" here.
QStringList names(const TrafficTableModel& model) {
    QStringList out;
    for (const TrafficItem& i : model.displayedItems())
        out << i.name;
    return out;
}

// Both tables of a restart test use this one layout, so the second finds what the first saved. It
// is declared after dir, so it is destroyed, and writes its last changes, while the directory
// still exists. The language is fixed because cell texts and labels are compared literally.
class TableTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::setLanguage(QStringLiteral("en")); }
    TempDir dir;
    QSettings layout{dir.filePath(QStringLiteral("TarnwickDashboard.ini")), QSettings::IniFormat};
    BadgeTrafficIcons icons;
};

} // namespace

TEST_F(TableTest, TextsAndTonesFollowTheWindowTotal) {
    TrafficTableModel model(icons);
    // The limits are 100 × 1024² = 104857600 and 10 × 1024² = 10485760 bytes, and a total must
    // exceed one to get the higher tone: exactly 104857600 is still primary, one byte more is
    // strong. The totals run from large to small, as the default sort does, so row n holds
    // totals[n].
    const std::int64_t totals[] = {104857601, 104857600, 10485761, 10485760, 1};
    QList<TrafficItem> items;
    for (std::int64_t t : totals) {
        TrafficItem i;
        i.name = QString::number(t);
        i.setWindow(TimeWindow::today, WindowTraffic{t, 0});
        items << i;
    }
    model.update(items, {}, TrafficCategory::proxy);
    ASSERT_EQ(model.rowCount(), 5);
    const TrafficTone expected[] = {TrafficTone::strong, TrafficTone::primary, TrafficTone::primary,
                                    TrafficTone::secondary, TrafficTone::secondary};
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(
            model.data(model.index(row, col(TrafficTableColumn::today)), TrafficTableModel::ToneRole).toInt(),
            static_cast<int>(expected[row]))
            << totals[row];
    }
    // A window without rows.
    const QModelIndex missing = model.index(0, col(TrafficTableColumn::hours6));
    EXPECT_EQ(model.data(missing).toString(), QStringLiteral("↓0 KB  ↑0 KB"));
    EXPECT_EQ(model.data(missing, TrafficTableModel::ToneRole).toInt(), static_cast<int>(TrafficTone::faint));
    // A figure of zero is written in KB, but a single byte as a byte. The text puts the download
    // first, although WindowTraffic takes the upload first.
    EXPECT_EQ(model.data(model.index(4, col(TrafficTableColumn::today))).toString(),
              QStringLiteral("↓0 KB  ↑1 byte"));
    // KB has no decimals, MB one and GB two: 1536 bytes are 1.5 KB and round up to 2 KB.
    EXPECT_EQ(bytes::byteCountText(1536, bytes::ByteCountStyle::memory), QStringLiteral("2 KB"));
    EXPECT_EQ(bytes::byteCountText(104857601, bytes::ByteCountStyle::memory), QStringLiteral("100.0 MB"));
    EXPECT_EQ(bytes::byteCountText(3LL << 30, bytes::ByteCountStyle::memory), QStringLiteral("3.00 GB"));
}

TEST_F(TableTest, FilterIgnoresCaseAndMatchesTheStoredNameNotItsLabel) {
    TrafficTableModel model(icons);
    const QList<TrafficItem> items = {item("DIRECT", 5), item("hk-01", 9), item("Redirect-Node", 1)};
    model.update(items, QStringLiteral("DiReCt"), TrafficCategory::proxy);
    // The search text may match anywhere in the name, so "Redirect-Node" is found too. It comes
    // second because its total today is 1 against 5.
    EXPECT_EQ(names(model), (QStringList{QStringLiteral("DIRECT"), QStringLiteral("Redirect-Node")}));
    EXPECT_EQ(model.data(model.index(0, 0)).toString(),
              i18n::localized(QStringLiteral("overview.traffic.direct")));
    i18n::setLanguage(QStringLiteral("zh-Hans"));
    // The label shown for "DIRECT" in this language is used as the search text, and it occurs in
    // none of the stored names.
    model.update(items, i18n::localized(QStringLiteral("overview.traffic.direct")), TrafficCategory::proxy);
    EXPECT_EQ(model.rowCount(), 0);
    model.update(items, QStringLiteral("HK"), TrafficCategory::proxy);
    EXPECT_EQ(names(model), (QStringList{QStringLiteral("hk-01")}));
    model.update({}, {}, TrafficCategory::proxy);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(TableTest, SortingIsStableAndStartsWithTodayLargestFirst) {
    TrafficTableModel model(icons);
    const QList<TrafficItem> items = {item("b", 10, 7), item("a", 30, 7), item("DIRECT", 10, 1),
                                      item("c", 20, 7)};
    model.update(items, {}, TrafficCategory::proxy);
    // "b" and "DIRECT" both have 10 today and keep the order they were given in.
    EXPECT_EQ(names(model), (QStringList{"a", "c", "b", "DIRECT"}));
    // Equal month totals keep the order shown until then.
    model.sort(col(TrafficTableColumn::month), Qt::DescendingOrder);
    EXPECT_EQ(names(model), (QStringList{"a", "c", "b", "DIRECT"}));
    // Changing direction must not simply turn the list round. That would give DIRECT, b, c, a; the
    // three rows with a month total of 7 instead stay a, c, b behind the row with 1.
    model.sort(col(TrafficTableColumn::month), Qt::AscendingOrder);
    EXPECT_EQ(names(model), (QStringList{"DIRECT", "a", "c", "b"}));
    // By name, "DIRECT" sorts as its label "Direct": between "c" and nothing lower-case before it.
    model.sort(col(TrafficTableColumn::name), Qt::AscendingOrder);
    // The comparison heeds case: the capital of "Direct" puts it before "a", where ignoring case
    // would put it after "c".
    EXPECT_EQ(names(model), (QStringList{"DIRECT", "a", "b", "c"}));
    // The next update keeps the chosen column.
    model.update(items, {}, TrafficCategory::proxy);
    EXPECT_EQ(names(model), (QStringList{"DIRECT", "a", "b", "c"}));
}

TEST_F(TableTest, IconsFollowTheTablesCategoryNotTheRows) {
    TrafficTableModel model(icons);
    model.update({item("curl", 1)}, {}, TrafficCategory::proxy);
    const QIcon proxy = model.data(model.index(0, 0), Qt::DecorationRole).value<QIcon>();
    // item() marks its row as proxy, yet the icon must now be the hostname one, because the
    // category passed to update() decides.
    model.update({item("curl", 1)}, {}, TrafficCategory::hostname);
    const QIcon host = model.data(model.index(0, 0), Qt::DecorationRole).value<QIcon>();
    // QIcon has no equality operator; equal cache keys show that both are the same icon.
    EXPECT_EQ(proxy.cacheKey(), icons.proxyIcon().cacheKey());
    EXPECT_EQ(host.cacheKey(), icons.hostnameIcon().cacheKey());
    // A name with path parts still gets an icon. isPlainIconName() turns such names down, while a
    // hyphen is allowed.
    EXPECT_FALSE(icons.iconForProcessName(QStringLiteral("../../etc/passwd")).isNull());
    EXPECT_FALSE(BadgeTrafficIcons::isPlainIconName(QStringLiteral("../x")));
    EXPECT_FALSE(BadgeTrafficIcons::isPlainIconName(QStringLiteral("a/b")));
    EXPECT_TRUE(BadgeTrafficIcons::isPlainIconName(QStringLiteral("firefox-esr")));
    // A name that looks like markup is escaped in its tooltip.
    model.update({item("<b>x</b>", 1)}, {}, TrafficCategory::proxy);
    // Qt shows a tooltip that looks like rich text as formatted text, so without escaping the user
    // would see a bold x instead of the name.
    EXPECT_EQ(model.data(model.index(0, 0), Qt::ToolTipRole).toString(),
              QStringLiteral("&lt;b&gt;x&lt;/b&gt;"));
}

TEST_F(TableTest, AHiddenColumnStaysHiddenInANewTable) {
    const int hidden = col(TrafficTableColumn::minutes15);
    {
        // The inner block destroys this table before the next one is built, which stands for
        // closing and opening the window.
        TrafficStatisticsTable table(icons, layout);
        EXPECT_EQ(table.horizontalHeader()->sortIndicatorSection(), col(TrafficTableColumn::today));
        EXPECT_EQ(table.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
        // A new layout starts with every column shown, so the trigger below hides its column.
        for (QAction* action : table.headerMenu()->actions())
            EXPECT_TRUE(action->isChecked());
        table.headerMenu()->actions().at(hidden)->trigger();
        EXPECT_TRUE(table.isColumnHidden(hidden));
        // A first click on another column sorts it largest first.
        table.horizontalHeader()->setSortIndicator(col(TrafficTableColumn::hours6), Qt::AscendingOrder);
        // Ascending was asked for, and the table turned it round.
        EXPECT_EQ(table.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    }
    // Writes the pending layout changes to the ini file.
    layout.sync();
    TrafficStatisticsTable again(icons, layout);
    EXPECT_TRUE(again.isColumnHidden(hidden));
    EXPECT_FALSE(again.headerMenu()->actions().at(hidden)->isChecked());
    EXPECT_TRUE(again.headerMenu()->actions().at(0)->isChecked());
    // The sort column is restored along with the hidden ones.
    EXPECT_EQ(again.horizontalHeader()->sortIndicatorSection(), col(TrafficTableColumn::hours6));
    // Every column, the name column too, can be hidden and shown again.
    again.toggleColumn(0);
    EXPECT_TRUE(again.isColumnHidden(0));
    again.toggleColumn(0);
    EXPECT_FALSE(again.isColumnHidden(0));
}

TEST_F(TableTest, WithEveryColumnHiddenTheHeaderAndItsMenuStayAlsoAfterARestart) {
    {
        TrafficStatisticsTable table(icons, layout);
        table.resize(900, 300);
        table.show();
        // No column is hidden yet, so one toggle for each hides them all.
        for (int section = 0; section < kTrafficTableColumnCount; ++section)
            table.toggleColumn(section);
        EXPECT_TRUE(table.columnHeader().allColumnsHidden());
        test::saveScreenshot(table.grab(), QStringLiteral("traffic-table-all-hidden.png"));
    }
    layout.sync();
    TrafficStatisticsTable again(icons, layout);
    again.resize(900, 300);
    again.show();
    // Lets the pending layout run, so that the header's height is the one it settles on.
    QCoreApplication::processEvents();
    EXPECT_TRUE(again.columnHeader().allColumnsHidden());
    // The header keeps its height, so it can still be right-clicked for its menu.
    EXPECT_GT(again.horizontalHeader()->height(), 0);
    ASSERT_NE(again.headerMenu(), nullptr);
    for (QAction* action : again.headerMenu()->actions())
        EXPECT_FALSE(action->isChecked());
    // The menu is the way back from a table without columns, so showing a column through it has to
    // work after the restart too.
    again.headerMenu()->actions().at(0)->trigger();
    EXPECT_FALSE(again.isColumnHidden(0));
    // The one shown column takes the whole width.
    EXPECT_EQ(again.horizontalHeader()->sectionSize(0), again.viewport()->width());
}

TEST_F(TableTest, CellsAreTheSharedTableCell) {
    TrafficStatisticsTable table(icons, layout);
    // Both casts also accept a derived class, so the table may specialise the shared delegate and
    // header but not replace them.
    EXPECT_NE(qobject_cast<TableCellDelegate*>(table.itemDelegate()), nullptr);
    EXPECT_NE(dynamic_cast<ColumnHeader*>(table.horizontalHeader()), nullptr);
}

TEST_F(TableTest, EveryWindowCellShowsBothFiguresWholeAtBothWindowSizes) {
    TrafficStatisticsTable table(icons, layout);
    // Both figures just under a unit's end in every window.
    TrafficItem busy;
    busy.name = QStringLiteral("HK-01 Premium");
    // The figures are 16 MiB below 10 GiB and 1 MiB below 1 GiB, about 9.98 GiB and 1023 MiB, so
    // their texts have nearly as many digits as their units allow.
    for (int w = 0; w < kTimeWindowCount; ++w)
        busy.setWindow(static_cast<TimeWindow>(w),
                       WindowTraffic{(10LL << 30) - (1LL << 24), (1LL << 30) - (1LL << 20)});
    table.update({busy}, {}, TrafficCategory::proxy);
    const QStringList usual = TrafficTableModel::usualTrafficTexts();
    // With an empty list the loop over the usual texts below would pass without checking anything.
    ASSERT_FALSE(usual.isEmpty());
    EXPECT_TRUE(usual.first().contains(QStringLiteral("↑")));
    // The table's width in the default 1100 and the 1600 pixel windows.
    for (const int width : {880, 1380}) {
        table.resize(width, 260);
        table.show();
        QCoreApplication::processEvents();
        // Starts at today to leave out the name column, which holds no figures.
        for (int section = col(TrafficTableColumn::today); section < kTrafficTableColumnCount; ++section) {
            const int size = table.horizontalHeader()->sectionSize(section);
            for (const QString& text : usual)
                EXPECT_TRUE(TableCellDelegate::showsWhole(text, size)) << width << " " << text.toStdString();
            // The usual texts are samples; this also checks the text the busy row really shows.
            const QString shown = table.model()->index(0, section).data().toString();
            EXPECT_TRUE(TableCellDelegate::showsWhole(shown, size)) << width << " " << shown.toStdString();
        }
    }
}

TEST_F(TableTest, TheCopyShortcutCopiesTheCurrentCell) {
    TrafficStatisticsTable table(icons, layout);
    table.update({item("hk-01", 4096)}, {}, TrafficCategory::proxy);
    table.setCurrentIndex(table.model()->index(0, col(TrafficTableColumn::today)));
    // Emptied first, so that the text found afterwards can only come from the key press.
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(&table, QKeySequence::Copy);
    // item() splits 4096 into 1024 up and 3072 down, hence 1 KB and 3 KB.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("↓3 KB  ↑1 KB"));
}

// Offscreen, every row the table is given is a row of the view, and drawn.
TEST_F(TableTest, RendersEveryRowOffscreen) {
    TrafficStatisticsTable table(icons, layout);
    table.resize(1100, 260);
    table.show();
    QCoreApplication::processEvents();
    // The picture without rows, taken at the same size, so that a difference later comes from what
    // update() brought in.
    const QImage empty = table.grab().toImage();
    QList<TrafficItem> items;
    const char* names[] = {"DIRECT", "HK-01 Premium", "JP-Tokyo-02", "US-West", "REJECT"};
    // The last row has no traffic at all and must still be listed.
    const std::int64_t sizes[] = {250LL << 20, 40LL << 20, 3LL << 20, 900, 0};
    for (int i = 0; i < 5; ++i) {
        TrafficItem it = item(names[i], sizes[i], sizes[i] * 20);
        it.setWindow(TimeWindow::hours24, WindowTraffic{sizes[i] / 3, sizes[i]});
        // Every second row gets this window, so the column holds both figures and cells without
        // data.
        if (i % 2 == 0)
            it.setWindow(TimeWindow::minutes5, WindowTraffic{sizes[i] / 100, sizes[i] / 50});
        items << it;
    }
    table.update(items, {}, TrafficCategory::proxy);
    QCoreApplication::processEvents();
    QStringList shown;
    for (int row = 0; row < table.model()->rowCount(); ++row)
        shown << table.model()->index(row, 0).data().toString();
    // Only the set of rows matters here, so the table's own order is taken out of the comparison.
    // "DIRECT" appears under its label, "REJECT" as stored.
    shown.sort();
    EXPECT_EQ(shown, QStringList({"Direct", "HK-01 Premium", "JP-Tokyo-02", "REJECT", "US-West"}));
    const QImage image = table.grab().toImage();
    EXPECT_NE(image, empty);
    EXPECT_TRUE(test::saveScreenshot(image, QStringLiteral("traffic-table.png")));
}

// In the 1100 and 1600 pixel windows the nine figure columns alone are wider than the table: it
// scrolls sideways, and the names, which squeezing could no longer save from the scroll, keep
// their column's whole room.
TEST_F(TableTest, ATableThatScrollsSidewaysKeepsItsNamesRoom) {
    TrafficStatisticsTable table(icons, layout);
    QList<TrafficItem> items;
    // Flags and Chinese or Japanese characters make wide names, and totals in the gigabytes make
    // wide figures.
    for (const char* name : {"🇭🇰 香港 HK-0000 IPLC", "🇯🇵 日本 JP-0001 BGP", "DIRECT"})
        items << item(name, 3LL << 30, 90LL << 30);
    table.update(items, {}, TrafficCategory::proxy);
    ColumnHeader& header = table.columnHeader();
    for (const int width : {880, 1380}) {
        SCOPED_TRACE(width);
        table.resize(width, 260);
        table.show();
        QCoreApplication::processEvents();
        int shown = 0;
        // No column is hidden in this new layout, so the sum is the full width of the content.
        // Above the viewport's width the table scrolls; otherwise the columns must fill the
        // viewport exactly.
        for (int section = 0; section < kTrafficTableColumnCount; ++section)
            shown += header.sectionSize(section);
        // Where the cells' font is narrow enough for all to fit, nothing scrolls.
        if (shown > table.viewport()->width()) {
            EXPECT_EQ(header.sectionSize(col(TrafficTableColumn::name)), header.pixels(180));
        } else {
            EXPECT_EQ(shown, table.viewport()->width());
        }
        if (width == 1380) {
            EXPECT_TRUE(
                test::saveScreenshot(table.grab().toImage(), QStringLiteral("traffic-table-1600.png")));
        }
    }
}
