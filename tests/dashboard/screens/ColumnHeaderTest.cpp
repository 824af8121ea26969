/*
 * Exercises a table header that keeps column widths within bounds, hides columns through a menu,
 * fills the width of the view and stores its layout in QSettings. Each test builds a Table, whose
 * constructor creates the header and restores the layout; a second Table over the same file plays
 * the part of a restart. Tests that leave the view unshown read widths as they were set, while the
 * filling tests show it and run the event loop first so that the layout has taken place. Bounds
 * are in points, and pixels() converts them for comparison with section sizes.
 */
#include "dashboard/screens/tables/ColumnHeader.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;

namespace {

// Title, minimum, maximum and starting width in points: the first column starts at 50 and stays
// between 40 and 60.
const QList<ColumnSpec> kColumns = {{"A", 40, 60, 50}, {"B", 60, 120, 80}, {"C", 150, 300, 200}};

// As the connections table: minimum widths, no maximum.
const QList<ColumnSpec> kOpenColumns = {
    {"Process", 60, 0, 130}, {"Host", 150, 0, 200}, {"Type", 60, 0, 0}, {"Rule", 60, 0, 130}};

struct Table {
    explicit Table(QSettings& settings, int rows = 2, const QList<ColumnSpec>& columns = kColumns)
        : model(rows, int(columns.size())) {
        header = new ColumnHeader(view, columns, &settings, QStringLiteral("Test.TableView"));
        // The model comes before the restore, since a header without a model has no sections to
        // size or hide.
        view.setModel(&model);
        header->restoreLayout();
        view.resize(600, 200);
    }
    // Declared before the model, so the view is destroyed after it. The header is a plain pointer
    // that this struct does not delete.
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
    // A size out of range ends at the nearer bound: 500 becomes the maximum of 60 points, and the
    // 10 further down the minimum of 150.
    h.resizeSection(0, 500);
    EXPECT_EQ(h.sectionSize(0), h.pixels(60));
    h.resizeSection(2, 10);
    EXPECT_EQ(h.sectionSize(2), h.pixels(150));
}

TEST(ColumnHeader, HiddenColumnsAndWidthsComeBackInANewTableAndItsMenu) {
    test::TempDir dir;
    const QString file = dir.filePath("layout.ini");
    {
        // The block ends the first table and its settings before the same file is opened again,
        // and the sync writes the layout out before that.
        QSettings settings(file, QSettings::IniFormat);
        Table table(settings);
        table.header->toggleColumn(1);
        // 250 lies between this column's bounds of 150 and 300, so the width is stored as given
        // and not cut.
        table.header->resizeSection(2, table.header->pixels(250));
        settings.sync();
    }
    QSettings settings(file, QSettings::IniFormat);
    Table table(settings);
    EXPECT_TRUE(table.header->isSectionHidden(1));
    EXPECT_EQ(table.header->sectionSize(2), table.header->pixels(250));
    const QList<QAction*> actions = table.header->columnMenu()->actions();
    // One action for each column, in column order, checked while the column is shown; triggering
    // it toggles the column.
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
    // One pixel more than the width set by Table, because a resize to the same size brings no new
    // layout. Qt derives a header's height from its visible sections, so with none left a fresh
    // layout is where the height could fall to 0 and leave nothing to open the menu on.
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
        // Stored under the key that Table reads, but for five sections with the last one hidden.
        // The header has to keep its own three columns, all shown.
        settings.setValue("Test.TableView", other.horizontalHeader()->saveState());
    }
    Table table(settings);
    EXPECT_EQ(table.header->count(), 3);
    EXPECT_EQ(table.header->hiddenSectionCount(), 0);
}

namespace {

// Leaves hidden sections out, so the sum is the room of the shown columns whatever size a hidden
// one reports.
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
        // The viewport is the measure, not the 900 of the view, because the frame and the vertical
        // header take their part of that.
        const int viewport = table.view.viewport()->width();
        EXPECT_EQ(shownWidth(h), viewport);
        h.toggleColumn(2);
        EXPECT_EQ(h.sectionSize(2), 0);
        EXPECT_EQ(shownWidth(h), viewport);
        // The next column starts where the one before the hidden one ends.
        EXPECT_EQ(h.sectionPosition(3), h.sectionPosition(1) + h.sectionSize(1));
        // Narrower and wider windows: still the whole width, every column within its bounds.
        for (const int width : {500, 1400}) {
            table.view.resize(width, 200);
            QCoreApplication::processEvents();
            EXPECT_EQ(shownWidth(h), table.view.viewport()->width()) << width;
            EXPECT_GE(h.sectionSize(1), h.pixels(150)) << width;
        }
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
    // length() is Qt's own total over the sections, so a hidden column that still took room would
    // show up here, though shownWidth skips it.
    EXPECT_EQ(table.header->length(), table.view.viewport()->width());
}

TEST(ColumnHeader, ColumnsWithMaximumsFillTheWidthUpToThem) {
    test::TempDir dir;
    QSettings settings(dir.filePath("layout.ini"), QSettings::IniFormat);
    Table table(settings);
    ColumnHeader& h = *table.header;
    // Room for more than every maximum: each column at its maximum.
    table.view.resize(h.pixels(60 + 120 + 300) + 300, 200);
    table.view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(h.sectionSize(0), h.pixels(60));
    EXPECT_EQ(h.sectionSize(1), h.pixels(120));
    EXPECT_EQ(h.sectionSize(2), h.pixels(300));
    // Less room: the whole width, shared by width within the bounds.
    table.view.resize(h.pixels(60 + 120 + 300) - 60, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownWidth(h), table.view.viewport()->width());
    for (int section = 0; section < 3; ++section) {
        EXPECT_GE(h.sectionSize(section), h.pixels(kColumns[section].minimumWidth)) << section;
        EXPECT_LE(h.sectionSize(section), h.pixels(kColumns[section].maximumWidth)) << section;
    }
}
