#include "dashboard/shell/tables/ColumnHeader.h"
#include "dashboard/shell/cells/TableCellDelegate.h"
#include "tests/dashboard/shell/tables/HeaderDrag.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QImage>
#include <QMenu>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;

namespace {

const QList<ColumnSpec> kColumns = {{"A", 40, 60, 50}, {"B", 60, 120, 80}, {"C", 150, 300, 200}};

// As the connections table: minimum widths, no maximum.
const QList<ColumnSpec> kOpenColumns = {
    {"Process", 60, 0, 130}, {"Host", 150, 0, 200}, {"Type", 60, 0, 0}, {"Rule", 60, 0, 130}};

struct Table {
    explicit Table(QSettings& settings, int rows = 2, const QList<ColumnSpec>& columns = kColumns)
        : model(rows, int(columns.size())) {
        header = new ColumnHeader(view, columns, &settings, QStringLiteral("Test.TableView"));
        view.setModel(&model);
        header->restoreLayout();
        view.resize(600, 200);
    }
    QTableView view;
    QStandardItemModel model;
    ColumnHeader* header;
};

} // namespace

TEST(ColumnHeader, WidthsStayWithinEachColumnsBounds) {
    test::TempDir dir;
    QSettings settings(dir.filePath("layout.ini"), QSettings::IniFormat);
    Table table(settings);
    ColumnHeader& h = *table.header;
    EXPECT_GE(h.pixels(72), 72) << "points are at least pixels";
    EXPECT_EQ(h.sectionSize(0), h.pixels(50));
    EXPECT_EQ(h.sectionSize(2), h.pixels(200));
    h.resizeSection(0, 500);
    EXPECT_EQ(h.sectionSize(0), h.pixels(60));
    h.resizeSection(2, 10);
    EXPECT_EQ(h.sectionSize(2), h.pixels(150));
}

TEST(ColumnHeader, HiddenColumnsAndWidthsComeBackInANewTableAndItsMenu) {
    test::TempDir dir;
    const QString file = dir.filePath("layout.ini");
    {
        QSettings settings(file, QSettings::IniFormat);
        Table table(settings);
        table.header->toggleColumn(1);
        table.header->resizeSection(2, table.header->pixels(250));
        settings.sync();
    }
    QSettings settings(file, QSettings::IniFormat);
    Table table(settings);
    EXPECT_TRUE(table.header->isSectionHidden(1));
    EXPECT_EQ(table.header->sectionSize(2), table.header->pixels(250));
    const QList<QAction*> actions = table.header->columnMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_FALSE(actions[1]->isChecked());
    actions[1]->trigger();
    EXPECT_FALSE(table.header->isSectionHidden(1));
    EXPECT_TRUE(actions[1]->isChecked());
}

TEST(ColumnHeader, WithEveryColumnHiddenTheHeaderKeepsItsHeightAndMenu) {
    test::TempDir dir;
    QSettings settings(dir.filePath("layout.ini"), QSettings::IniFormat);
    Table table(settings);
    table.view.show();
    const int height = table.header->height();
    ASSERT_GT(height, 0);
    for (int section = 0; section < 3; ++section)
        table.header->toggleColumn(section);
    EXPECT_TRUE(table.header->allColumnsHidden());
    table.view.updateGeometry();
    table.view.resize(601, 200);
    QCoreApplication::processEvents();
    EXPECT_GT(table.header->height(), 0);
    EXPECT_GT(table.header->sizeHint().height(), 0);
    for (QAction* action : table.header->columnMenu()->actions())
        EXPECT_FALSE(action->isChecked());
    table.header->columnMenu()->actions()[2]->trigger();
    EXPECT_FALSE(table.header->isSectionHidden(2));
}

TEST(ColumnHeader, ALayoutOfAnotherColumnCountIsIgnored) {
    test::TempDir dir;
    QSettings settings(dir.filePath("layout.ini"), QSettings::IniFormat);
    {
        QTableView other;
        QStandardItemModel model(1, 5);
        other.setModel(&model);
        other.horizontalHeader()->hideSection(4);
        settings.setValue("Test.TableView", other.horizontalHeader()->saveState());
    }
    Table table(settings);
    EXPECT_EQ(table.header->count(), 3);
    EXPECT_EQ(table.header->hiddenSectionCount(), 0);
}

namespace {

int shownWidth(const ColumnHeader& header) {
    int sum = 0;
    for (int section = 0; section < header.count(); ++section)
        sum += header.isSectionHidden(section) ? 0 : header.sectionSize(section);
    return sum;
}

} // namespace

TEST(ColumnHeader, AHiddenColumnLeavesNoGapAndTheShownOnesFillTheWidth) {
    test::TempDir dir;
    const QString file = dir.filePath("layout.ini");
    {
        QSettings settings(file, QSettings::IniFormat);
        Table table(settings, 2, kOpenColumns);
        table.view.resize(900, 200);
        table.view.show();
        QCoreApplication::processEvents();
        ColumnHeader& h = *table.header;
        const int viewport = table.view.viewport()->width();
        EXPECT_EQ(shownWidth(h), viewport);
        h.toggleColumn(2);
        EXPECT_EQ(h.sectionSize(2), 0);
        EXPECT_EQ(shownWidth(h), viewport);
        // The next column starts where the one before the hidden one ends.
        EXPECT_EQ(h.sectionPosition(3), h.sectionPosition(1) + h.sectionSize(1));
        // A wider window: still the whole width. A narrower one than the columns' starting widths:
        // they keep them, and the table scrolls sideways.
        table.view.resize(1400, 200);
        QCoreApplication::processEvents();
        EXPECT_EQ(shownWidth(h), table.view.viewport()->width());
        table.view.resize(500, 200);
        QCoreApplication::processEvents();
        EXPECT_GT(shownWidth(h), table.view.viewport()->width());
        EXPECT_EQ(h.sectionSize(1), h.pixels(200));
        table.view.resize(1400, 200);
        QCoreApplication::processEvents();
        // A column dragged wider takes its room from the others.
        h.resizeSection(0, h.sectionSize(0) + 40);
        EXPECT_EQ(shownWidth(h), table.view.viewport()->width());
        settings.sync();
    }
    // After a restart: the column is still hidden and still takes no room.
    QSettings settings(file, QSettings::IniFormat);
    Table table(settings, 2, kOpenColumns);
    table.view.resize(900, 200);
    table.view.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(table.header->isSectionHidden(2));
    EXPECT_EQ(shownWidth(*table.header), table.view.viewport()->width());
    EXPECT_EQ(table.header->length(), table.view.viewport()->width());
}

TEST(ColumnHeader, ColumnsWithMaximumsFillTheWidthUpToThemThenPastThem) {
    test::TempDir dir;
    QSettings settings(dir.filePath("layout.ini"), QSettings::IniFormat);
    Table table(settings);
    ColumnHeader& h = *table.header;
    // Less room than the maximums: the whole width, shared by width within the bounds.
    table.view.resize(h.pixels(60 + 120 + 300) - 60, 200);
    table.view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(shownWidth(h), table.view.viewport()->width());
    for (int section = 0; section < 3; ++section) {
        EXPECT_GE(h.sectionSize(section), h.pixels(kColumns[section].minimumWidth)) << section;
        EXPECT_LE(h.sectionSize(section), h.pixels(kColumns[section].maximumWidth)) << section;
    }
    // Room for more than every maximum: no blank band, each column at least at its maximum.
    table.view.resize(h.pixels(60 + 120 + 300) + 300, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownWidth(h), table.view.viewport()->width());
    for (int section = 0; section < 3; ++section)
        EXPECT_GE(h.sectionSize(section), h.pixels(kColumns[section].maximumWidth)) << section;
}

TEST(ColumnHeader, ValueColumnsHoldTheirUsualValuesAndTextColumnsGiveAndTakeFirst) {
    test::TempDir dir;
    QSettings settings(dir.filePath("layout.ini"), QSettings::IniFormat);
    const QString speed = QStringLiteral("1023.9 KB/s");
    const QString type = QStringLiteral("DOMAIN-KEYWORD");
    // Spec minimums and maximums far below the values: the values decide.
    const QList<ColumnSpec> columns = {{"Host", 60, 0, 200},
                                       {"Speed", 20, 0, 30, {speed, QStringLiteral("1.2 KB/s")}},
                                       {"Type", 20, 40, 30, {type}},
                                       {"Chain", 60, 0, 160}};
    Table table(settings, 2, columns);
    ColumnHeader& h = *table.header;
    const auto valuesWhole = [&](const char* when) {
        EXPECT_TRUE(TableCellDelegate::showsWhole(speed, h.sectionSize(1)))
            << when << " " << h.sectionSize(1);
        EXPECT_TRUE(TableCellDelegate::showsWhole(type, h.sectionSize(2))) << when << " " << h.sectionSize(2);
    };
    valuesWhole("before it is shown");
    table.view.resize(1400, 200);
    table.view.show();
    QCoreApplication::processEvents();
    valuesWhole("wide");
    // The room beyond the values went to the text columns alone.
    EXPECT_EQ(h.sectionSize(1), TableCellDelegate::wholeWidth(speed));
    EXPECT_EQ(h.sectionSize(2), TableCellDelegate::wholeWidth(type));
    EXPECT_EQ(shownWidth(h), table.view.viewport()->width());

    // Narrower: the text columns give way down to the widths they start with, the values stay
    // whole.
    const int textStarts = h.pixels(200) + h.pixels(160);
    const int values = h.sectionSize(1) + h.sectionSize(2);
    table.view.resize(table.view.width() - table.view.viewport()->width() + textStarts + values + 10, 200);
    QCoreApplication::processEvents();
    valuesWhole("narrow");
    EXPECT_EQ(h.sectionSize(0) + h.sectionSize(3), textStarts + 10);
    EXPECT_EQ(shownWidth(h), table.view.viewport()->width());
    // Narrower than that: the table scrolls sideways, every value still whole.
    table.view.resize(200, 200);
    QCoreApplication::processEvents();
    valuesWhole("too narrow");
    EXPECT_GT(shownWidth(h), table.view.viewport()->width());
    // A value column dragged narrower stops at its value.
    h.resizeSection(1, 10);
    valuesWhole("dragged");
}

// As the traffic table: a name column that starts 180 wide and nine columns of figures. Where the
// figures and that room do not fit, the names keep it and the table scrolls; where they fit,
// nothing scrolls.
TEST(ColumnHeader, ATableThatScrollsSidewaysAnywayKeepsItsNamesWhole) {
    test::TempDir dir;
    QSettings settings(dir.filePath("layout.ini"), QSettings::IniFormat);
    const QString figures = QStringLiteral("\u2193 1023.8 MB  \u2191 1023.8 MB");
    QList<ColumnSpec> columns = {{"Name", 120, 0, 180}};
    for (int i = 0; i < 9; ++i)
        columns.append({QString("W%1").arg(i), 100, 150, 0, {figures}});
    Table table(settings, 2, columns);
    ColumnHeader& h = *table.header;
    table.view.show();
    const int figuresWide = h.sectionSize(1);
    ASSERT_TRUE(TableCellDelegate::showsWhole(figures, figuresWide));
    const int frame = table.view.width() - table.view.viewport()->width();

    struct Case {
        const char* what;
        int viewport;
        bool scrolls;
    };
    const QList<Case> cases{
        {"figures alone wider than the table", 9 * figuresWide + h.pixels(60), true},
        {"room for the names' minimum only", 9 * figuresWide + h.pixels(120) + 4, true},
        {"just too narrow for the names' starting width", 9 * figuresWide + h.pixels(180) - 1, true},
        {"room for the names' starting width", 9 * figuresWide + h.pixels(180) + 4, false},
        {"room for more", 9 * figuresWide + h.pixels(260), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        table.view.resize(frame + c.viewport, 200);
        QCoreApplication::processEvents();
        ASSERT_EQ(table.view.viewport()->width(), c.viewport);
        for (int section = 1; section < 10; ++section)
            EXPECT_TRUE(TableCellDelegate::showsWhole(figures, h.sectionSize(section))) << section;
        if (c.scrolls) {
            EXPECT_EQ(h.sectionSize(0), h.pixels(180));
            EXPECT_GT(shownWidth(h), c.viewport);
        } else {
            EXPECT_GE(h.sectionSize(0), h.pixels(180));
            EXPECT_EQ(shownWidth(h), c.viewport);
        }
    }
}

// Taking room back: figures wider than their widest usual value give it up before any name does;
// a name the user dragged narrower stays so; a name an older build's kept layout squeezed comes
// back to the width it starts with.
TEST(ColumnHeader, FiguresGiveWayBeforeNamesAndOnlyTheUserNarrowsAName) {
    test::TempDir dir;
    const QString file = dir.filePath("layout.ini");
    const QString figure = QStringLiteral("1023.9 KB/s");
    const QList<ColumnSpec> columns = {
        {"Host", 60, 250, 200}, {"Speed", 20, 300, 0, {figure}}, {"Chain", 60, 200, 160}};
    {
        QSettings settings(file, QSettings::IniFormat);
        Table table(settings, 2, columns);
        ColumnHeader& h = *table.header;
        const int frame = table.view.width() - table.view.viewport()->width();
        const int figureWide = TableCellDelegate::wholeWidth(figure);
        table.view.show();
        // Room for everything at its maximum and more.
        table.view.resize(frame + h.pixels(250 + 200) + h.pixels(300) + 100, 200);
        QCoreApplication::processEvents();
        ASSERT_EQ(h.sectionSize(1), h.pixels(300));
        // Narrower by less than the figures' spare room: only the figures give way.
        const int names = h.sectionSize(0) + h.sectionSize(2);
        table.view.resize(table.view.width() - (h.pixels(300) - figureWide) / 2, 200);
        QCoreApplication::processEvents();
        EXPECT_EQ(h.sectionSize(0) + h.sectionSize(2), names);
        EXPECT_LT(h.sectionSize(1), h.pixels(300));
        EXPECT_EQ(shownWidth(h), table.view.viewport()->width());
        // The user narrows the host column below its start: later fitting keeps it there.
        test::dragColumnEdge(h, 0, h.pixels(100) - h.sectionSize(0));
        ASSERT_EQ(h.sectionSize(0), h.pixels(100));
        table.view.resize(frame + h.pixels(100) + figureWide + h.pixels(160) - 20, 200);
        QCoreApplication::processEvents();
        EXPECT_EQ(h.sectionSize(0), h.pixels(100));
        EXPECT_EQ(h.sectionSize(2), h.pixels(160));
        settings.sync();
    }
    // What an older build kept: every name squeezed to its minimum.
    {
        QSettings settings(file, QSettings::IniFormat);
        QTableView other;
        QStandardItemModel model(1, 3);
        other.setModel(&model);
        const qreal perPoint = std::max<qreal>(1.0, other.logicalDpiX() / 72.0);
        other.horizontalHeader()->resizeSection(0, qRound(60 * perPoint));
        other.horizontalHeader()->resizeSection(2, qRound(60 * perPoint));
        settings.setValue("Test.TableView", other.horizontalHeader()->saveState());
        // It knew nothing of columns the user sized.
        settings.remove("Test.TableView.UserSizedColumns");
    }
    QSettings settings(file, QSettings::IniFormat);
    Table table(settings, 2, columns);
    table.view.resize(400, 200);
    table.view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(table.header->sectionSize(0), table.header->pixels(200));
    EXPECT_EQ(table.header->sectionSize(2), table.header->pixels(160));
}

// A width the user dragged, wider or narrower, stays: through a wider and a narrower table, and
// in a new table over the kept settings (a page visited again, the dashboard started again). The
// columns the user left alone still fill the width around it; widths set by the code are not the
// user's.
TEST(ColumnHeader, AWidthTheUserDraggedStaysThroughResizesANewTableAndARestart) {
    struct Case {
        const char* what;
        int points;
    };
    for (const Case& c : {Case{"wider", 400}, Case{"narrower than it starts", 160}}) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const QString file = dir.filePath("layout.ini");
        int dragged = 0;
        {
            QSettings settings(file, QSettings::IniFormat);
            Table table(settings, 2, kOpenColumns);
            ColumnHeader& h = *table.header;
            table.view.show();
            QCoreApplication::processEvents();
            const int frame = table.view.width() - table.view.viewport()->width();
            table.view.resize(frame + 900, 200);
            QCoreApplication::processEvents();
            ASSERT_EQ(table.view.viewport()->width(), 900);
            dragged = h.pixels(c.points);
            test::dragColumnEdge(h, 1, dragged - h.sectionSize(1));
            ASSERT_EQ(h.sectionSize(1), dragged);
            EXPECT_TRUE(h.isUserSized(1));
            EXPECT_FALSE(h.isUserSized(0)) << "made room by the code, not by the user";
            EXPECT_GE(shownWidth(h), table.view.viewport()->width()) << "no blank band";
            for (const int viewport : {1400, 500, 900}) {
                table.view.resize(frame + viewport, 200);
                QCoreApplication::processEvents();
                ASSERT_EQ(table.view.viewport()->width(), viewport);
                EXPECT_EQ(h.sectionSize(1), dragged) << viewport;
                EXPECT_GE(shownWidth(h), viewport) << viewport;
            }
            table.view.resize(frame + 1400, 200);
            QCoreApplication::processEvents();
            EXPECT_EQ(shownWidth(h), 1400) << "the others fill the rest";
            settings.sync();
        }
        QSettings settings(file, QSettings::IniFormat);
        Table table(settings, 2, kOpenColumns);
        ColumnHeader& h = *table.header;
        table.view.resize(table.view.width() - table.view.viewport()->width() + 1200, 200);
        table.view.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(h.sectionSize(1), dragged);
        EXPECT_TRUE(h.isUserSized(1));
        EXPECT_EQ(shownWidth(h), table.view.viewport()->width());
        // Set by the code, a width is fitted as before.
        h.resizeSection(0, h.sectionSize(0) + 30);
        EXPECT_FALSE(h.isUserSized(0));
    }
}

// A column narrower than its title (a column of dashes that gave way) shows the title cut with an
// ellipsis inside its margins, not a middle piece clipped at both edges; the tip holds it whole.
TEST(ColumnHeader, ATitleWiderThanItsColumnIsCutWithAnEllipsisAndWholeInTheTip) {
    test::TempDir dir;
    QSettings settings(dir.filePath("layout.ini"), QSettings::IniFormat);
    const QList<ColumnSpec> columns = {
        {"Host", 150, 0, 200}, {"Sniff Host", 24, 0, 24}, {"Source", 60, 0, 100}};
    Table table(settings, 2, columns);
    table.model.setHorizontalHeaderLabels(
        {QStringLiteral("Host"), QStringLiteral("Sniff Host"), QStringLiteral("Source")});
    ColumnHeader& h = *table.header;
    // Just as wide as the minimums: every column at its own, all in view.
    table.view.show();
    QCoreApplication::processEvents();
    const int minimums = h.pixels(150) + h.pixels(24) + h.pixels(60);
    table.view.resize(table.view.width() - table.view.viewport()->width() + minimums, 200);
    QCoreApplication::processEvents();
    ASSERT_EQ(h.sectionSize(1), h.pixels(24));
    ASSERT_LT(h.sectionSize(1), h.fontMetrics().horizontalAdvance(QStringLiteral("Sniff Host")));

    EXPECT_EQ(h.shownTitle(0), QStringLiteral("Host"));
    const QString cut = h.shownTitle(1);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    EXPECT_LE(h.fontMetrics().horizontalAdvance(cut), h.sectionSize(1));

    // What is drawn is that cut title, as if it were the title itself.
    const QRect section(h.sectionViewportPosition(1), 0, h.sectionSize(1), h.height());
    const QImage drawn = h.grab(section).toImage();
    table.model.setHeaderData(1, Qt::Horizontal, cut);
    EXPECT_EQ(drawn, h.grab(section).toImage());
    table.model.setHeaderData(1, Qt::Horizontal, QStringLiteral("Sniff Host"));

    const auto tipAt = [&](int column) {
        const QPoint at(h.sectionViewportPosition(column) + h.sectionSize(column) / 2, h.height() / 2);
        QHelpEvent help(QEvent::ToolTip, at, h.viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(h.viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(0), QString());
    EXPECT_EQ(tipAt(1), QStringLiteral("Sniff Host"));
}
